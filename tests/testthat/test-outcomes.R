# Covers sim-outcomes.R, model-values.R, result-outcomes.R,
# result-economics.R, run-chunks.R, base-moments.R, base-format.R.
#
# A 2-state chain that moves 1 -> 2 at step 1 and stays in 2: every total
# can be written down by hand.
two_states <- function(...) {
  m <- matrix(c(0, 1, 0, 1), 2, 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  strategy(m, values = list(cost = c("1" = 10, "2" = 20)),
           transition_values = list(cost = matrix(c(0, 5, 0, 0), 2, 2, byrow = TRUE,
                                                  dimnames = list(1:2, 1:2))), ...)
}

test_that("each timing sums the values it documents, on a case done by hand", {
  # Path 1, 2, 2, 2 over 3 steps; discount 10 %; the move 1 -> 2 is worth 5 at step 1.
  move <- 5 / 1.1
  cases <- list(
    every_step = 10 + 20 / 1.1 + 20 / 1.1^2 + 20 / 1.1^3 + move,
    start = 10 + 20 / 1.1 + 20 / 1.1^2 + move,
    end = 20 / 1.1 + 20 / 1.1^2 + 20 / 1.1^3 + move,
    half_cycle = 10 / 2 + 20 / 1.1 + 20 / 1.1^2 + 20 / 1.1^3 / 2 + move,
    # Cycles of mean (10 + 20) / 2, then 20 and 20, at the discount of their
    # start or their middle.
    average_start = 15 + 20 / 1.1 + 20 / 1.1^2 + move,
    average_middle = 15 / 1.1^0.5 + 20 / 1.1^1.5 + 20 / 1.1^2.5 + move
  )
  for (timing in names(cases)) {
    sim <- simulate_outcomes(c(1L, 1L), 3, two_states(), discount = 0.1, timing = timing)
    expect_equal(sim$totals$strategy[, "cost"], rep(cases[[timing]], 2),
                 tolerance = 1e-14, label = timing)
    expect_equal(sim$se[, "cost"], 0)
    cohort <- cohort_outcomes(1L, 3, two_states(), discount = 0.1, timing = timing)
    expect_equal(cohort$mean[1, "cost"], cases[[timing]], tolerance = 1e-14, label = timing)
    # The by-step table adds up to the total.
    by_step <- as.data.frame(sim)
    expect_equal(sum(by_step$discounted), cases[[timing]], tolerance = 1e-14)
    expect_equal(by_step$value, c(10, 25, 20, 20))
  }
  # No cycle: only "every_step" counts the start.
  zero <- vapply(names(cases), function(timing) {
    cohort_outcomes(1L, 0, two_states(), timing = timing)$mean[1, "cost"]
  }, numeric(1))
  expect_equal(unname(zero), c(10, 0, 0, 0, 0, 0))
})

test_that("rates per outcome, values by step and by group follow their tables", {
  m <- matrix(c(0, 1, 0, 1), 2, 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  by_step <- matrix(c(1, 2, 3, 4, 5, 6), 2, 3, byrow = TRUE, dimnames = list(1:2, NULL))
  stay <- diag(2)
  dimnames(stay) <- list(1:2, 1:2)
  s <- strategy(list(a = m, b = stay),
                values = list(time = by_step,
                              cost = list(a = c("1" = 1, "2" = 2), b = c("2" = 7))))
  groups <- factor(c("a", "b", "b"))
  run <- simulate_outcomes(c(1L, 1L, 2L), 2, s, groups = groups,
                           discount = c(cost = 0, time = 0.25))
  # Group a: path 1, 2, 2; group b stays where it starts.
  expect_equal(run$totals$strategy[, "time"],
               c(1 + 5 / 1.25 + 6 / 1.25^2, 1 + 2 / 1.25 + 3 / 1.25^2, 4 + 5 / 1.25 + 6 / 1.25^2))
  expect_equal(run$totals$strategy[, "cost"], c(1 + 2 + 2, 0, 21))
  cohort <- cohort_outcomes(c(1L, 1L, 2L), 2, s, groups = groups,
                            discount = c(time = 0.25, cost = 0))
  expect_equal(cohort$mean, run$mean, tolerance = 1e-14)
  expect_equal(cohort$occupancy, run$occupancy, tolerance = 1e-14)
  expect_equal(cohort$transitions, run$transitions, tolerance = 1e-14)
})

test_that("a transition value is counted once, at the step the move happens", {
  cycle <- matrix(c(0, 1, 0, 0, 0, 1, 1, 0, 0), 3, 3, byrow = TRUE,
                  dimnames = list(1:3, 1:3))
  onset <- matrix(0, 3, 3, dimnames = list(1:3, 1:3))
  onset["1", "2"] <- 1
  s <- strategy(cycle, transition_values = list(onsets = onset))
  for (timing in c("every_step", "start", "end", "half_cycle")) {
    # Units starting in 1, 2 and 3 move from 1 to 2 at steps 1, 3 and 2.
    run <- simulate_outcomes(1:3, 3, s, discount = 0.1, timing = timing)
    expect_equal(run$totals$strategy[, "onsets"], 1 / 1.1^c(1, 3, 2))
    expect_equal(as.vector(run$transition_values), c(0, 1, 1, 1) / 3)
    expect_equal(run$transitions["1", "2", , 1], c("1" = 1, "2" = 1, "3" = 1))
  }
})

test_that("values by group of many shapes go to their own groups", {
  # A group per unit; values given by group as vectors over two different
  # sets of states (in different orders), as matrices by step, and values
  # of transitions over two sets of states: each group must get its own.
  set.seed(12)
  codes <- c(2L, 5L, 7L)
  steps <- 3
  n <- 40
  groups <- factor(sprintf("u%02d", seq_len(n)))
  matrices <- lapply(seq_len(n), function(i) {
    m <- matrix(runif(9), 3, 3, dimnames = list(codes, codes))
    m / rowSums(m)
  })
  names(matrices) <- levels(groups)
  by_vector <- lapply(seq_len(n), function(i) {
    if (i %% 3 == 0) c("7" = i, "2" = -i) else c("2" = i / 10, "5" = i, "7" = 100 + i)
  })
  by_step <- lapply(seq_len(n), function(i) {
    if (i %% 4 == 0) return(c("5" = i))
    matrix(i + seq_len(2 * (steps + 1)), 2, steps + 1, dimnames = list(c(7, 2), NULL))
  })
  moves <- lapply(seq_len(n), function(i) {
    if (i %% 2 == 0) return(matrix(i, 1, 2, dimnames = list(5, c(7, 2))))
    matrix(i * (1:9), 3, 3, dimnames = list(codes, codes))
  })
  names(by_vector) <- names(by_step) <- names(moves) <- levels(groups)
  s <- strategy(matrices, values = list(vector = by_vector, by_step = by_step),
                transition_values = list(moves = moves))
  start <- sample(codes, n, replace = TRUE)
  discount <- c(vector = 0.03, by_step = 0, moves = 0.1)
  run <- simulate_outcomes(start, steps, s, groups = groups, discount = discount,
                           keep = "trajectories")
  expect_identical(run$totals$strategy,
                   oracle_totals(run$trajectories$strategy, s, run$outcomes, discount,
                                 "every_step", groups))
  # A group given values for a state no matrix has is named in the error.
  by_vector$u17 <- c("3" = 1)
  expect_error(
    simulate_outcomes(start, steps, strategy(matrices, values = list(vector = by_vector)),
                      groups = groups),
    "`values$vector` of strategy \"strategy\" (group \"u17\") gives a value for the state(s) 3",
    fixed = TRUE)
})

test_that("the accumulation equals a unit-by-unit loop over the trajectories", {
  set.seed(11)
  codes <- c(2L, 5L, 7L)
  named <- function(m) `dimnames<-`(m, list(codes, codes))
  steps <- 4
  a_steps <- lapply(1:steps, function(s) {
    m <- matrix(runif(9) * (runif(9) < 0.7), 3, 3)
    named(m / pmax(rowSums(m), 1e-12))
  })
  b <- named(matrix(c(0.5, 0.5, 0, 0, 0.2, 0.8, 0.1, 0, 0.9), 3, 3, byrow = TRUE))
  events <- named(matrix(round(runif(9), 2), 3, 3))
  s <- strategy(
    list(a = a_steps, b = b),
    values = list(
      cost = c("2" = 3.5, "7" = 11),
      qaly = matrix(runif(2 * (steps + 1)), 2, steps + 1, dimnames = list(c(5, 7), NULL)),
      by_group = list(a = c("5" = 2), b = c("2" = -1, "7" = 4))
    ),
    transition_values = list(cost = events, events = list(a = events, b = t(events)))
  )
  groups <- factor(sample(c("a", "b"), 60, replace = TRUE))
  start <- sample(c(codes, 9L), 60, replace = TRUE)  # 9 has no row: -1 after one step
  discount <- c(cost = 0.035, qaly = 0.015, by_group = 0, events = 0.2)
  for (timing in c("every_step", "half_cycle")) {
    run <- suppressWarnings(
      simulate_outcomes(start, steps, list(x = s), groups = groups, discount = discount,
                        timing = timing, keep = "trajectories", check_matrices = FALSE)
    )
    paths <- run$trajectories$x
    expect_identical(run$totals$x,
                     oracle_totals(paths, s, run$outcomes, discount, timing, groups))
    states <- run$states
    expect_identical(unname(run$transitions[, , , "x"]),
                     oracle_transitions(paths, states))
    occupancy <- state_occupancy(paths, states = states)
    expect_identical(as.vector(run$occupancy[, , "x"]), as.numeric(occupancy$count))
  }
})

test_that("the compiled sinks equal the R accumulation over the same trajectories", {
  set.seed(12)
  codes <- c(1L, 3L, 4L, 8L)
  named <- function(m) `dimnames<-`(m, list(codes, codes))
  random_rows <- function() {
    m <- matrix(runif(16) * (runif(16) < 0.6), 4, 4)
    diag(m) <- diag(m) + 0.1
    named(m / rowSums(m))
  }
  steps <- 7
  events <- named(matrix(round(runif(16), 2), 4, 4))
  make <- function() {
    strategy(
      list(a = lapply(1:steps, function(s) random_rows()), b = random_rows()),
      values = list(cost = c("1" = 3.5, "8" = 11, "4" = 1e-3),
                    qaly = matrix(runif(2 * (steps + 1)), 2, steps + 1,
                                  dimnames = list(c(3, 4), NULL)),
                    by_group = list(a = c("3" = 2), b = c("1" = -1, "8" = 4))),
      transition_values = list(cost = events, events = list(a = events, b = t(events)))
    )
  }
  strategies <- list(x = make(), y = make(), z = make())
  groups <- factor(sample(c("a", "b"), 300, replace = TRUE))
  start <- sample(c(codes, NA), 300, replace = TRUE)
  discount <- c(cost = 0.035, qaly = 0.015, by_group = 0, events = 0.2)
  setup <- suppressWarnings(mervak:::model_setup(
    mervak:::as_model(start, strategies = strategies, groups = groups), steps, discount, "half_cycle"
  ))
  run <- suppressWarnings(simulate_outcomes(
    start, steps, strategies, groups = groups, discount = discount,
    timing = "half_cycle", keep = "trajectories"
  ))
  for (k in seq_along(strategies)) {
    oracle <- r_accumulate_outcomes(run$trajectories[[k]], setup, setup$tables[[k]])
    expect_identical(run$totals[[k]], oracle$totals)
    expect_identical(run$occupancy[, , k], oracle$occupancy, ignore_attr = TRUE)
    expect_identical(run$transitions[, , , k], oracle$transitions, ignore_attr = TRUE)
    expect_equal(run$state_values[, , k], oracle$state_values, tolerance = 1e-13)
    expect_equal(run$transition_values[, , k], oracle$transition_values, tolerance = 1e-13)
  }
  # Without trajectories: the same outcomes from the same generator state.
  set.seed(3)
  kept <- suppressWarnings(simulate_outcomes(start, steps, strategies, groups = groups,
                                             discount = discount, timing = "half_cycle",
                                             keep = "trajectories"))
  set.seed(3)
  lean <- suppressWarnings(simulate_outcomes(start, steps, strategies, groups = groups,
                                             discount = discount, timing = "half_cycle"))
  kept["trajectories"] <- list(NULL)
  expect_identical(lean, kept)
})

test_that("strategies with identical inputs give identical trajectories", {
  model <- sick_sicker()
  same <- list(first = model$usual, second = model$usual, treated = model$treatment)
  set.seed(5)
  run <- simulate_outcomes(rep(1L, 300), 20, same, keep = "trajectories")
  after <- .Random.seed
  expect_identical(run$trajectories$first, run$trajectories$second)
  expect_identical(run$trajectories$first, run$trajectories$treated)
  expect_identical(run$totals$first, run$totals$second)
  # The run of one strategy alone, and the generator where it leaves it.
  set.seed(5)
  alone <- simulate_trajectories(rep(1L, 300), 20, model$usual$transition_matrix)
  expect_identical(run$trajectories$first, alone)
  expect_identical(after, .Random.seed)
  # Identical paths: the paired difference has no error.
  expect_equal(summary(run)$increments$se[1:2], c(0, 0))
})

test_that("the cohort model equals a plain loop of matrix products", {
  model <- sick_sicker()
  m <- model$usual$transition_matrix
  for (timing in c("every_step", "start", "end", "half_cycle")) {
    cohort <- cohort_outcomes(1L, 30, model, discount = 0.03, timing = timing)
    for (name in names(model)) {
      for (outcome in c("cost", "qaly")) {
        hand <- plain_cohort(c(1, 0, 0, 0), function(t) m, 30,
                             c(model[[name]]$values[[outcome]], 0), 0.03, timing)
        expect_equal(cohort$mean[name, outcome], hand$total, tolerance = 1e-10)
      }
      expect_equal(unname(t(cohort$trace[c("1", "2", "3", "4"), , name])), unname(hand$trace),
                   tolerance = 1e-10)
    }
  }
  # Groups with their own start shares and matrices by step, and a
  # transition value: the cohort is the share-weighted sum of the groups.
  deaths <- matrix(0, 4, 4, dimnames = list(1:4, 1:4))
  deaths[1:3, 4] <- 1
  older <- lapply(1:10, function(s) sick_sicker(p_hd = 0.01 * s)$usual$transition_matrix)
  s <- strategy(list(young = m, old = older), values = model$usual$values,
                transition_values = list(deaths = deaths))
  start <- c(1L, 1L, 2L, 1L, 3L)
  groups <- c("young", "young", "young", "old", "old")
  cohort <- cohort_outcomes(start, 10, s, groups = groups, discount = 0.05)
  young <- plain_cohort(c(2, 1, 0, 0) / 3, function(t) m, 10,
                        c(model$usual$values$cost, 0), 0.05, "every_step")
  old <- plain_cohort(c(1, 0, 1, 0) / 2, function(t) older[[t]], 10,
                      c(model$usual$values$cost, 0), 0.05, "every_step")
  expect_equal(cohort$mean[1, "cost"], 3 / 5 * young$total + 2 / 5 * old$total,
               tolerance = 1e-10)
  young <- plain_cohort(c(2, 1, 0, 0) / 3, function(t) m, 10, 0, 0.05, "every_step",
                        transition_values = deaths)
  old <- plain_cohort(c(1, 0, 1, 0) / 2, function(t) older[[t]], 10, 0, 0.05,
                      "every_step", transition_values = deaths)
  expect_equal(cohort$mean[1, "deaths"], 3 / 5 * young$total + 2 / 5 * old$total,
               tolerance = 1e-10)
})

test_that("simulated means agree with the cohort within 4 Monte Carlo errors", {
  model <- sick_sicker()
  set.seed(2018)
  for (timing in c("every_step", "start", "end", "half_cycle")) {
    run <- simulate_outcomes(rep(1L, 3000), 30, model, discount = 0.03, timing = timing)
    cohort <- cohort_outcomes(1L, 30, model, discount = 0.03, timing = timing)
    z <- (run$mean - cohort$mean) / run$se
    expect_true(all(abs(z) < 4), label = paste(timing, paste(round(z, 2), collapse = " ")))
    increments <- summary(run)$increments
    exact <- summary(cohort)$increments
    z <- (increments$difference - exact$difference) / increments$se
    expect_true(all(abs(z) < 4), label = paste(timing, paste(round(z, 2), collapse = " ")))
  }
})

test_that("summary compares with a reference and states dominance in words", {
  set.seed(3)
  model <- sick_sicker()
  model$cheap <- sick_sicker(c_trt = -1000)$treatment
  run <- simulate_outcomes(rep(1L, 200), 10, model, discount = 0.03)
  result <- summary(run)
  expect_identical(result$outcomes$strategy, rep(c("usual", "treatment", "cheap"), 2))
  expect_identical(result$increments$reference, rep("usual", 4))
  paired <- run$totals$treatment[, "cost"] - run$totals$usual[, "cost"]
  expect_equal(result$increments$se[1], sd(paired) / sqrt(200))
  expect_match(result$icer$comparison[1], "per unit of effect gained")
  expect_identical(result$icer$comparison[2], "dominant")
  against <- summary(run, reference = "cheap")
  expect_identical(against$icer$comparison[against$icer$strategy == "usual"], "dominated")
  expect_null(summary(run, cost = NULL)$icer)
  expect_output(print(result), "Incremental cost-effectiveness \\(cost per qaly\\)")
  expect_output(print(run), "Monte Carlo standard error")
  expect_error(summary(run, reference = "none"), "`reference` must be the name")
  expect_error(summary(run, effect = "life"), "`effect` names \"life\"")
})

test_that("the ICER and its words cover every quadrant", {
  cases <- data.frame(
    cost = c(100, -100, 100, -100, 0, 100, -5, 0, NA),
    effect = c(2, 1, -1, -2, 1, 0, 0, 0, 1),
    ratio = c(50, NA, NA, 50, NA, NA, NA, NA, NA),
    label = c("50 per unit of effect gained", "dominant", "dominated",
              "50 saved per unit of effect lost", "dominant", "dominated",
              "dominant", "no difference", NA)
  )
  expect_identical(mervak:::icer(cases$cost, cases$effect), cases$ratio)
  expect_identical(mervak:::icer_label(cases$cost, cases$effect), cases$label)
  expect_equal(net_benefit(c(a = 10, b = 30), c(1, 2), c(0, 100)),
               matrix(c(-10, -30, 90, 170), 2, dimnames = list(c("a", "b"), c("0", "100"))))
})

test_that("the long tables and plots cover every strategy and step", {
  set.seed(4)
  run <- simulate_outcomes(rep(1L, 50), 5, sick_sicker())
  cohort <- cohort_outcomes(1L, 5, sick_sicker())
  for (x in list(run, cohort)) {
    by_step <- as.data.frame(x)
    expect_identical(nrow(by_step), 2L * 2L * 6L)
    sums <- tapply(by_step$discounted, list(by_step$strategy, by_step$outcome), sum)
    expect_equal(sums[rownames(x$mean), colnames(x$mean)], x$mean, ignore_attr = TRUE)
    occupancy <- as.data.frame(x, what = "occupancy")
    expect_equal(tapply(occupancy$share, occupancy[c("strategy", "step")], sum),
                 matrix(1, 2, 6), ignore_attr = TRUE)
    moves <- as.data.frame(x, what = "transitions")
    expect_setequal(unique(moves$step), 1:5)
    grDevices::pdf(NULL)
    expect_identical(plot(x), x)
    expect_identical(plot(x, what = "occupancy", labels = c("1" = "H")), x)
    grDevices::dev.off()
  }
  units <- as.data.frame(run, what = "units")
  expect_identical(units$total[units$strategy == "usual" & units$outcome == "qaly"],
                   unname(run$totals$usual[, "qaly"]))
  expect_error(as.data.frame(cohort, what = "units"), "no units")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(run), "ggplot")
  expect_s3_class(ggplot2::autoplot(cohort, what = "occupancy"), "ggplot")
})

test_that("bad input is a clear error naming the argument, before any draw", {
  m <- sick_sicker()$usual$transition_matrix
  ok <- strategy(m, values = list(cost = c("1" = 1)))
  cases <- list(
    list(quote(strategy(m, values = c(cost = 1))), "`values` must be a list"),
    list(quote(strategy(m, values = list(c("1" = 1)))), "`values` must be named"),
    list(quote(strategy(m, values = list(cost = c(1, 2)))), "`values\\$cost` has no names"),
    list(quote(strategy(m, values = list(cost = c("1" = NA_real_)))), "NA, NaN or infinite"),
    list(quote(strategy(m, values = list(cost = c(a = 1)))), "not integer codes: \"a\""),
    list(quote(strategy(m, values = list(cost = c("-1" = 1)))), "the code -1"),
    list(quote(strategy(m, transition_values = list(cost = 1))), "must be a numeric matrix"),
    list(quote(strategy("m")), "`transition_matrix` must be a matrix"),
    list(quote(simulate_outcomes(1L, 2, strategy(m, values = list(cost = c("9" = 1))))),
         "`values\\$cost` of strategy \"strategy\" gives a value for the state\\(s\\) 9"),
    list(quote(simulate_outcomes(1L, 2, strategy(m, values = list(cost = matrix(1, 4, 2, dimnames = list(1:4, NULL)))))),
         "has 2 columns; a matrix of values needs one per step from 0 to 2 \\(3\\)"),
    list(quote(simulate_outcomes(1L, 2, strategy(m, values = list(cost = list(a = c("1" = 1)))))),
         "is given by group, but the run has no `groups`"),
    list(quote(simulate_outcomes(1:2, 2, strategy(list(a = m, b = m), values = list(cost = list(a = c("1" = 1)))),
                                 groups = c("a", "b"))), "has no element for the group\\(s\\) \"b\""),
    list(quote(simulate_outcomes(1L, 2, list(ok, ok))), "`strategies` must be named"),
    list(quote(simulate_outcomes(1L, 2, list(a = m))), "`strategies` must be a strategy"),
    list(quote(simulate_outcomes(1L, 2, ok, discount = -0.1)), "`discount` must be a rate"),
    list(quote(simulate_outcomes(1L, 2, ok, discount = 3)), "`discount` is 3: rates are fractions per step \\(0.03 for 3%\\)"),
    list(quote(cohort_outcomes(1L, 2, ok, discount = c(cost = 1, qaly = 0.03))), "`discount` is 1: rates are fractions"),
    list(quote(simulate_outcomes(1L, 2, ok, discount = c(qaly = 0.1))), "missing: cost; not an outcome: qaly"),
    list(quote(simulate_outcomes(1L, 2, ok, timing = "middle")), "'arg' should be one of"),
    list(quote(simulate_outcomes(1L, 2.5, ok)), "`steps` must be a single whole number"),
    list(quote(simulate_outcomes(matrix(1L), 2, ok)), "`start` must be a vector"),
    list(quote(simulate_outcomes(1L, 2, list(a = strategy(list(m, m, m))))),
         "In strategy \"a\": The transition matrix must be a matrix or a list of 2 matrices"),
    list(quote(simulate_outcomes(1L, 2, list(half = strategy(m * 0.5)))),
         "In strategy \"half\": `transition_matrix` has 4 problems"),
    list(quote(cohort_outcomes(1L, 2, strategy(m * 0.5), check_matrices = FALSE)), "In strategy \"strategy\": The cohort model needs matrices of probabilities"),
    list(quote(strategy(m, values = list(cost = c(" 1" = 1, "+1" = 2)))),
         "gives the code 1 twice in its names"),
    list(quote(strategy(m, values = list(cost = c("1" = 1, "2147483648" = 2)))),
         "not integer codes: \"2147483648\"\\.$"),
    list(quote(sick_sicker(p_hs1 = NA)), "^`p_hs1` must be a single finite number.$"),
    list(quote(sick_sicker(c_h = c(1, 2))), "^`c_h` must be a single finite number.$"),
    list(quote(sick_sicker(u_h = TRUE)), "^`u_h` must be a single finite number.$"),
    list(quote(sick_sicker(u_s2 = "1")), "^`u_s2` must be a single finite number.$"),
    list(quote(sick_sicker(c_s1 = 1L, p_s1h = 1.5)), "^`p_s1h` must be a probability"),
    list(quote(sick_sicker(p_hd = 1, rr_s1 = -1)), "^`p_hd` must be less than 1.$"),
    list(quote(sick_sicker(p_hd = 1)), "^`p_hd` must be less than 1.$"),
    list(quote(sick_sicker(u_trt = NA_real_)), "^`u_trt` must be a single finite number.$"),
    list(quote(sick_sicker(c_h = -Inf)), "^`c_h` must be a single finite number.$"),
    list(quote(sick_sicker(rr_s1 = numeric())), "^`rr_s1` must be a single finite number.$"),
    list(quote(sick_sicker(rr_s2 = -1)), "^`rr_s2` must be 0 or more.$"),
    list(quote(sick_sicker(c_s1 = 1e308, c_trt = 1e308)), "NA, NaN or infinite")
  )
  set.seed(9)
  before <- .Random.seed
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
  expect_identical(.Random.seed, before)
  expect_warning(simulate_outcomes(c(1L, 9L), 2, ok), "1 unit starts in a state with no row")
})

test_that("outcomes through replications equal the runs of their chunks", {
  model <- sick_sicker()
  start <- rep(1:2, length.out = 10500)  # two chunks of units
  runs <- simulate_replications(start, 6, model, replications = 2, seed = 7,
                                discount = 0.03, timing = "half_cycle")
  expect_s3_class(runs, "mervak_outcome_replications")
  tasks <- mervak:::replication_tasks(mervak:::base_stream_seed(7), 2L, length(start))
  saved <- mervak:::save_rng()
  on.exit(mervak:::restore_rng(saved))
  chunk <- function(task) {
    assign(".Random.seed", task$seed, envir = globalenv())
    simulate_outcomes(start[task$first:task$last], 6, model, discount = 0.03,
                      timing = "half_cycle")
  }
  parts <- lapply(tasks, chunk)
  second <- runs$runs[[2]]
  for (s in names(model)) {
    totals <- rbind(parts[[1]]$totals[[s]], parts[[2]]$totals[[s]])
    expect_equal(second$mean[s, ], colMeans(totals), tolerance = 1e-12)
    expect_equal(second$se[s, ], apply(totals, 2, sd) / sqrt(10500), tolerance = 1e-10)
    expect_equal(second$occupancy[, , s],
                 parts[[1]]$occupancy[, , s] + parts[[2]]$occupancy[, , s])
  }
  paired <- rbind(parts[[1]]$totals$treatment - parts[[1]]$totals$usual,
                  parts[[2]]$totals$treatment - parts[[2]]$totals$usual)
  expect_equal(summary(second)$increments$se, unname(apply(paired, 2, sd)) / sqrt(10500),
               tolerance = 1e-10)
  # A replication run alone is the same as inside the full run.
  alone <- simulate_replications(start, 6, model, replications = 2, which = 2, seed = 7,
                                 discount = 0.03, timing = "half_cycle")
  expect_identical(alone$runs[[1]], second)
  across <- summary(runs)$across
  expect_identical(across$what, rep(c("mean", "increment"), c(4, 2)))
  expect_output(print(runs), "2 replications of 10,500 units")
  expect_error(simulate_replications(start, 6, model, 2, keep = "trajectories"),
               "`keep` must name what simulate_replications() with strategies can keep: \"outcomes\", \"occupancy\", \"transitions\" (not \"trajectories\").", fixed = TRUE)
})

test_that("a pass without counts gives the same totals and sums, and no counts", {
  # Values of states and of transitions, strategies of a shared matrix and
  # of one of their own; the outcome sink then counts the units by state
  # itself.
  ss <- sick_sicker()
  faster <- ss$usual$transition_matrix
  faster[1, ] <- c(0.5, 0.45, 0, 0.05)
  dead <- matrix(0, 4, 4, dimnames = dimnames(faster))
  dead[, 4] <- c(100, 200, 300, 0)
  strategies <- list(usual = ss$usual, treatment = ss$treatment,
                     faster = strategy(faster, values = ss$usual$values,
                                       transition_values = list(cost = dead)))
  model <- mervak:::as_model(rep(1:3, length.out = 500), strategies = strategies)
  setup <- mervak:::model_setup(model, 7, 0.03, "half_cycle")
  set.seed(3)
  counted <- mervak:::outcome_pass(setup, FALSE)
  set.seed(3)
  alone <- mervak:::outcome_pass(setup, FALSE, counts = FALSE)
  for (k in seq_along(counted)) {
    for (element in c("totals", "state_values", "transition_values")) {
      expect_identical(alone[[k]][[element]], counted[[k]][[element]], label = element)
    }
    expect_null(alone[[k]]$occupancy)
    expect_null(alone[[k]]$transitions)
  }
})

test_that("column moments are colMeans() and the centred colSums() to the bit, paired or not", {
  set.seed(8)
  x <- cbind(a = rnorm(1001, 1e6, 3), b = c(runif(1000), Inf), c = c(NaN, 1:1000),
             d = c(rexp(1000), NA), e = -rexp(1001) * 1e-300)
  y <- x[rev(seq_len(nrow(x))), ]
  y[, "b"] <- 1
  cases <- list(alone = list(x, NULL), paired = list(x, y), itself = list(x, x),
                one_row = list(x[1, , drop = FALSE], NULL), no_rows = list(x[0, ], NULL))
  for (name in names(cases)) {
    a <- cases[[name]][[1]]
    b <- cases[[name]][[2]]
    d <- if (is.null(b)) a else a - b
    centre <- colMeans(d)
    found <- mervak:::column_moments(a, b)
    expect_identical(found$mean, unname(centre), label = name)
    expect_identical(found$m2, unname(colSums((d - rep(centre, each = nrow(d)))^2)),
                     label = name)
  }
  expect_error(mervak:::column_moments(x, y[, 1:2]), "same shape")
})

test_that("the native run refuses outcome tables it would read past the end of", {
  m <- matrix(c(0.5, 0.5, 0, 1), 2, 2, byrow = TRUE)
  plan <- list(matrices = list(m), from_codes = list(1:2), to_codes = list(1:2),
               table_index = matrix(1L, 1, 2))
  states <- c(-1L, 1L, 2L, NA)
  table <- list(state = array(1, c(1, 4, 3)), transition = array(2, c(1, 4, 4)))
  weights <- matrix(1, 3, 1)
  call <- function(...) {
    args <- list(start_codes = c(1L, 2L), groups = integer(), strategies = list(plan),
                 steps = 2L, states = states, values = list(list(table)),
                 state_weights = weights, transition_weights = weights)
    args[names(list(...))] <- list(...)
    values <- if (length(args$values) > 0L) args$values[[1]] else list()
    strategies <- lapply(args$strategies, function(s) c(s, list(values = values)))
    run <- c(args[c("start_codes", "groups", "steps", "states", "state_weights",
                    "transition_weights")],
             list(strategies = strategies, keep = c("outcomes", "occupancy")))
    .Call("_mervak_run_model", run, PACKAGE = "mervak")$strategies
  }
  expect_identical(call()[[1]]$totals, matrix(c(7, 7), 2, 1))
  cases <- list(
    list(list(states = c(1L, 2L, NA)), "not over the states of the run"),
    list(list(states = c(-1L, 1L, 3L, NA)), "not over the states of the run"),
    list(list(values = list(list(list(state = array(1, c(1, 4, 2)))))), "double array of 12 elements"),
    list(list(values = list(list(list(state = array(1L, c(1, 4, 3)))))), "double array of 12 elements"),
    list(list(values = list(list(list(state = table$state, transition = array(1, c(1, 4, 3)))))), "double array of 16 elements"),
    list(list(values = list(list(list(transition = table$transition)))), "its state and transition values"),
    list(list(values = list(list(list(state = table$state, durations = 0L)))), "one time in state or more"),
    list(list(values = list(list(list(state = table$state, state_groups = 2L)))), "one row of groups or one per group"),
    list(list(values = list(list(list(state = table$state, factors = 1)))), "double array of 8 elements"),
    list(list(values = list(list())), "a value table for every outcome"),
    list(list(values = list()), "a value table for every outcome"),
    list(list(state_weights = matrix(1, 2, 1)), "steps x outcomes"),
    list(list(transition_weights = matrix(1, 3, 2)), "steps x outcomes"),
    list(list(state_weights = NULL), "has no `state_weights`"),
    list(list(strategies = list(plan[1:3])), "has no `table_index`"),
    list(list(groups = 1L), "`groups` must give one group for each unit.")
  )
  for (case in cases) {
    set.seed(8)
    expect_error(do.call(call, case[[1]]), case[[2]], label = case[[2]])
    after <- .Random.seed
    set.seed(8)
    expect_identical(after, .Random.seed)
  }
})

test_that("strategies in lockstep give what each gives alone, with shared, partly shared and different matrices, groups and time in state", {
  # Every state has a row in every matrix, so that every unit draws one
  # number at every step under every strategy, alone or in lockstep.
  set.seed(5)
  random_rows <- function(k) {
    m <- matrix(stats::runif(k * k), k, k, dimnames = list(1:k, 1:k))
    m / rowSums(m)
  }
  m <- random_rows(6)
  other <- random_rows(6)
  steps <- 8
  start <- sample.int(6L, 400, replace = TRUE)
  groups <- rep_len(c("a", "b"), 400)
  cases <- list(
    plain = list(
      same = m, also_same = m,
      # The same matrix for three steps, then another: the units part.
      parted = c(rep(list(m), 3), rep(list(other), steps - 3)),
      different = other),
    # All alike for three steps (one strategy moved, the others copied),
    # then one parts and later draws from the same matrix again.
    shared_then_parted = list(
      same = m, also_same = m,
      parted = c(rep(list(m), 3), list(other), rep(list(m), steps - 4))),
    grouped = list(
      same = list(a = m, b = other), also_same = list(a = m, b = other),
      swapped = list(a = other, b = m)),
    timed = list(
      same = by_duration(list(m, other)), also_same = by_duration(list(m, other)),
      plain = m)
  )
  for (name in names(cases)) {
    matrices <- cases[[name]]
    group_of <- if (name == "grouped") groups
    spells <- if (name == "timed") list(1:2)
    # Each strategy its own values: two outcomes of states, one of them
    # with values of transitions too.
    strategies <- Map(function(x, k) {
      strategy(x, values = list(cost = setNames(k * 1:6, 1:6), qaly = setNames(k / (1:6), 1:6)),
               transition_values = list(cost = matrix(k * (1:36), 6, 6, dimnames = list(1:6, 1:6))))
    }, matrices, seq_along(matrices))
    set.seed(9)
    run <- simulate_outcomes(start, steps, strategies, groups = group_of, spells = spells,
                             keep = "trajectories", discount = 0.03)
    after <- .Random.seed
    for (k in names(matrices)) {
      set.seed(9)
      alone <- simulate_trajectories(start, steps, matrices[[k]], groups = group_of,
                                     spells = spells)
      expect_identical(run$trajectories[[k]], alone, label = paste(name, k))
      expect_identical(.Random.seed, after, label = paste(name, k))
      # What the run adds up for the strategy: the same as its run alone.
      set.seed(9)
      one <- simulate_outcomes(start, steps, strategies[k], groups = group_of, spells = spells,
                               discount = 0.03)
      expect_identical(run$totals[[k]], one$totals[[k]], label = paste(name, k))
      for (part in c("state_values", "transition_values", "occupancy")) {
        expect_identical(run[[part]][, , k], one[[part]][, , k], label = paste(name, k, part))
      }
      expect_identical(c(run$transitions[, , , k]), c(one$transitions[, , , k]),
                       label = paste(name, k, "transitions"))
    }
    # Strategies of the same matrices move their units alike.
    expect_identical(run$trajectories$same, run$trajectories$also_same, label = name)
  }
})

test_that("a step's value of states, read by state alone, adds the units in each state times its value", {
  # Over the states in the order of the run's states, from the counts of
  # units in them: the same at the start and after every step, and for
  # every outcome whether it goes through the units alone or with others.
  set.seed(2)
  m <- matrix(stats::runif(16), 4, dimnames = list(1:4, 1:4))
  m <- m / rowSums(m)
  v <- setNames(stats::runif(4) * 1000 / 3, 1:4)
  for (outcomes in 1:5) {
    values <- setNames(lapply(seq_len(outcomes), function(o) v / o), paste0("o", seq_len(outcomes)))
    set.seed(1)
    run <- simulate_outcomes(sample(1:4, 333, TRUE), 5, list(a = strategy(m, values = values)))
    occupancy <- run$occupancy[, , 1]
    for (o in seq_len(outcomes)) {
      value <- v / o
      expect_identical(run$states, 1:4)
      expected <- apply(occupancy, 2, function(n) Reduce(`+`, (n * value)[n > 0], 0)) / 333
      expect_identical(unname(run$state_values[, o, 1]), unname(expected), info = paste(outcomes, o))
    }
  }
})

test_that("discount rates are per unit of the model's time, for any cycle length", {
  # One state that stays, worth 1 at every step: the total is the sum of the
  # weights, 1 / 1.035^(t / 12) for monthly steps of a yearly rate.
  stay <- strategy(matrix(1, 1, 1, dimnames = list(1, 1)), list(qaly = c("1" = 1)))
  hand <- function(cycle, timing = "every_step") {
    t <- 0:24
    w <- 1 / 1.035^(t * cycle)
    if (timing == "half_cycle") w[c(1, 25)] <- w[c(1, 25)] / 2
    if (timing == "average_middle") w <- c(1 / 1.035^((0:23 + 0.5) * cycle), 0) / 2 +
      c(0, 1 / 1.035^((0:23 + 0.5) * cycle)) / 2
    sum(w)
  }
  for (timing in c("every_step", "half_cycle", "average_middle")) {
    for (cycle in c(1, 1 / 12)) {
      model <- simulation_model(rep(1L, 3), stay, cycle_length = cycle)
      cohort <- cohort_outcomes(model, steps = 24, discount = 0.035, timing = timing)
      expect_equal(unname(cohort$mean[1, "qaly"]), hand(cycle, timing),
                   label = paste(timing, cycle))
      simulated <- simulate_outcomes(model, steps = 24, discount = 0.035, timing = timing)
      expect_equal(simulated$mean, cohort$mean)
    }
  }
})

test_that("Simpson's rule and weights given per step weigh the values of states", {
  expect_identical(mervak:::simpson_weights(0L), 0)
  expect_identical(mervak:::simpson_weights(1L), c(0.5, 0.5))
  expect_equal(mervak:::simpson_weights(4L), c(1, 4, 2, 4, 1) / 3)
  expect_equal(mervak:::simpson_weights(3L), c(3, 9, 9, 3) / 8)
  expect_equal(mervak:::simpson_weights(5L), c(1 / 3, 4 / 3, 1 / 3 + 3 / 8, 9 / 8, 9 / 8, 3 / 8))
  # The rule integrates a cubic exactly over the steps.
  for (steps in 2:7) {
    expect_equal(sum(mervak:::simpson_weights(steps) * (0:steps)^3), steps^4 / 4,
                 label = steps)
  }
  # A cohort with its trace by hand: state values v at step t, Simpson's
  # weights times the discount, as the DARTH tutorials compute them; the
  # transition values count at the discount of the step of the move.
  m <- matrix(c(0.8, 0.2, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  arm <- strategy(m, list(cost = c("1" = 100, "2" = 30)),
                  transition_values = list(cost = matrix(c(0, 50, 0, 0), 2, byrow = TRUE,
                                                         dimnames = list(1:2, 1:2))))
  steps <- 6L
  trace <- t(sapply(0:steps, function(t) c(1, 0) %*% (diag(2) %*% Reduce(`%*%`, rep(list(m), t), diag(2)))))
  discount <- 1 / 1.03^(0:steps)
  moves <- c(0, trace[-(steps + 1L), 1] * 0.2 * 50)
  cases <- list(simpson = mervak:::simpson_weights(steps),
                given = c(0.5, 1, 1, 1, 1, 1, 0.25))
  for (name in names(cases)) {
    timing <- if (name == "given") cases$given else name
    cohort <- cohort_outcomes(rep(1L, 4), steps, arm, discount = 0.03, timing = timing)
    hand <- sum(trace %*% c(100, 30) * cases[[name]] * discount) + sum(moves * discount)
    expect_equal(unname(cohort$mean[1, "cost"]), hand, label = name)
    set.seed(1)
    simulated <- simulate_outcomes(rep(1L, 50), steps, arm, discount = 0.03, timing = timing)
    set.seed(1)
    every <- simulate_outcomes(rep(1L, 50), steps, arm, discount = 0.03, timing = "every_step")
    # Same draws, the same values by step; only their weights differ.
    expect_identical(simulated$state_values, every$state_values)
    expect_equal(unname(simulated$weights$state[, "cost"]), cases[[name]] * discount)
    expect_equal(unname(simulated$mean[1, "cost"]),
                 sum(simulated$state_values[, "cost", 1] * simulated$weights$state[, "cost"]) +
                   sum(simulated$transition_values[, "cost", 1] *
                         simulated$weights$transition[, "cost"]), label = name)
  }
  expect_error(cohort_outcomes(1L, 3, arm, timing = c(1, 1)), "gives 2 weights for 3 steps")
  expect_error(cohort_outcomes(1L, 3, arm, timing = c(1, -1, 1, 1)), "finite numbers of 0 or more")
  expect_error(cohort_outcomes(1L, 3, arm, timing = "simpsons"), "should be one of")
  expect_output(print(summary(cohort_outcomes(1L, 2, arm, timing = c(1, 1, 1)))),
                "timing by weights given")
})
