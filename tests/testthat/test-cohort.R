# The cohort model with time in state (shares carried over clocks) and with
# value multipliers (mean factors of the units sharing a distribution).

test_that("the cohort by time in state equals the model expanded into tunnel states", {
  # Starts in H, S1 and S2 (time sick 0); a tunnel shorter than the run,
  # so that its last time stands for longer ones, and one longer than it.
  cases <- expand.grid(timing = c("every_step", "start", "end", "half_cycle"),
                       longest = c(4L, 30L, 40L), stringsAsFactors = FALSE)
  start <- c(1L, 1L, 2L, 3L)
  for (i in seq_len(nrow(cases))) {
    longest <- cases$longest[i]
    label <- paste(cases$timing[i], longest)
    by_time <- cohort_outcomes(start, 30, extended_strategies(longest), discount = 0.03,
                               timing = cases$timing[i], spells = list(sick = 2:3),
                               covariates = data.frame(X = rep(1, 4)))
    tunnel <- cohort_outcomes(c(1L, 2L, 3L + longest)[start], 30,
                              tunnel_sick_sicker(longest), discount = 0.03,
                              timing = cases$timing[i])
    expect_equal(by_time$mean, tunnel$mean, tolerance = 1e-10, label = label)
    # The tunnel's shares and moves, added up over its times sick.
    four <- tunnel_state(tunnel$states, longest)
    kept <- !is.na(four)
    trace <- rowsum(tunnel$trace[kept, , "treatment"], four[kept])
    expect_equal(unname(by_time$trace[c("1", "2", "3", "4"), , "treatment"]), unname(trace),
                 tolerance = 1e-10, label = label)
    moves <- apply(tunnel$transitions[kept, kept, , "usual"], 3, function(m) {
      t(rowsum(t(rowsum(m, four[kept])), four[kept]))
    })
    expect_equal(as.vector(by_time$transitions[c("1", "2", "3", "4"), c("1", "2", "3", "4"), ,
                                               "usual"]),
                 as.vector(moves), tolerance = 1e-10, label = label)
  }
})

# A small model where the clock matters a lot: a spell {2, 3} whose cost
# falls with time in it and whose exit rises with it, values of a shorter
# list than the matrices, a transition value, two groups (one by time, one
# not) and starts in several states.
clock_model <- function() {
  codes <- list(1:4, 1:4)
  at <- function(d) {
    m <- matrix(c(0.80, 0.15, 0.00, 0.05,
                  0.10, 0.60, 0.25, 0.05,
                  0.00, 0.10, 0.80, 0.10,
                  0.00, 0.00, 0.00, 1.00), 4, 4, byrow = TRUE, dimnames = codes)
    m[3, 4] <- 0.1 + 0.15 * d
    m[3, 3] <- 1 - sum(m[3, -3])
    m
  }
  entry <- matrix(0, 4, 4, dimnames = codes)
  entry[1, 2] <- 500
  strategy(list(a = by_duration(lapply(0:4, at)), b = at(1)),
           values = list(cost = by_duration(c("2" = 3000, "3" = 6000),
                                            c("2" = 1000, "3" = 2000),
                                            c("2" = 100, "3" = 200)),
                         life = c("1" = 1, "2" = 1, "3" = 1)),
           transition_values = list(cost = entry))
}

test_that("simulated means by time in state agree with the cohort within 4 Monte Carlo errors", {
  units <- 4000L
  start <- rep(c(1L, 2L, 3L, 1L), units / 4)
  groups <- rep(c("a", "a", "a", "b"), units / 4)
  for (spells in list(list(2:3), NULL)) {
    set.seed(21)
    run <- simulate_outcomes(start, 12, clock_model(), groups = groups, discount = 0.03,
                             spells = spells)
    cohort <- cohort_outcomes(start, 12, clock_model(), groups = groups, discount = 0.03,
                              spells = spells)
    z <- (run$mean - cohort$mean) / run$se
    expect_true(all(abs(z) < 4), label = paste(format(z, digits = 3), collapse = " "))
  }
})

test_that("value multipliers count the mean factor of the units sharing a start", {
  m <- sick_sicker()$usual$transition_matrix
  base <- sick_sicker()$usual$values
  s <- strategy(list(a = m, b = m), values = base,
                value_multipliers = list(cost = c("2" = "w", "3" = "w"), qaly = c("1" = "u")))
  # Group a starts healthy; in group b the sick start with twice the factors
  # of the healthy, so that its mean factor alone would be wrong.
  start <- rep(c(1L, 1L, 1L, 2L), 1000)
  groups <- rep(c("a", "b", "b", "b"), 1000)
  w <- ifelse(start == 2L, 2, 1) * rep(c(0.5, 1.5, 0.8, 1.2, 1, 1, 0.7, 1.3), 500)
  u <- rep(c(0.9, 1.1, 1, 0.95, 1.05), 800)
  covariates <- data.frame(w = w, u = u)
  cohort <- cohort_outcomes(start, 20, s, groups = groups, discount = 0.03,
                            covariates = covariates)
  cells <- interaction(groups, start, drop = TRUE)
  hand <- c(cost = 0, qaly = 0)
  for (cell in levels(cells)) {
    units <- cells == cell
    p0 <- tabulate(start[units][1], 4)
    cost <- c(base$cost, 0) * c(1, mean(w[units]), mean(w[units]), 1)
    qaly <- c(base$qaly, 0) * c(mean(u[units]), 1, 1, 1)
    share <- mean(units)
    hand["cost"] <- hand["cost"] + share * plain_cohort(p0, function(t) m, 20, cost, 0.03,
                                                        "every_step")$total
    hand["qaly"] <- hand["qaly"] + share * plain_cohort(p0, function(t) m, 20, qaly, 0.03,
                                                        "every_step")$total
  }
  expect_equal(cohort$mean[1, names(hand)], hand, tolerance = 1e-10)
  # Multipliers change values, not moves.
  plain <- cohort_outcomes(start, 20, strategy(list(a = m, b = m), values = base),
                           groups = groups)
  expect_equal(cohort$trace, plain$trace, tolerance = 1e-14)
  set.seed(5)
  run <- simulate_outcomes(start, 20, s, groups = groups, discount = 0.03,
                           covariates = covariates)
  z <- (run$mean - cohort$mean) / run$se
  expect_true(all(abs(z) < 4), label = paste(format(z, digits = 3), collapse = " "))
  expect_error(cohort_outcomes(start, 20, s, groups = groups), "`covariates` does not have",
               fixed = TRUE)
})
