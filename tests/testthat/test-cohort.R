# Covers sim-cohort.R, run-cohort.R, result-outcomes.R (new_cohort()).
#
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

test_that("the common form, set up directly, is the general route's cohort to the bit", {
  m <- sick_sicker()$usual$transition_matrix
  three <- matrix(c(0.7, 0.2, 0.1, 0, 0.6, 0.4, 0, 0, 1), 3, 3, byrow = TRUE,
                  dimnames = list(c("1", "-3", "07"), c("1", "-3", "07")))
  signed <- m
  signed[3L, 1L] <- -0
  labels <- c("H", "S1", "S2", "D")
  named <- m
  dimnames(named) <- list(from = labels, to = labels)
  dead_end <- matrix(c(0.9, 0, 0.1, 0.2, 0.7, 0.1, 0, 0, 1), 3, 3, byrow = TRUE,
                     dimnames = list(c("H", "S1", "Gone"), c("H", "S1", "Gone")))
  # start, steps, strategies, discount, timing, check_matrices
  cases <- list(
    sick_sicker = list(1L, 30, sick_sicker(), 0.03, "every_step", TRUE),
    one_strategy = list(c(1, 2, 2, 3), 12, sick_sicker()$treatment, 0, "half_cycle", TRUE),
    # Strategies over different states, one with no values and one whose
    # values skip states; codes spelt oddly and below 0.
    other_states = list(c(1L, 1L), 5L, list(
      a = strategy(three, list(cost = c("07" = 2, "-3" = 1))),
      b = strategy(m, list(qaly = c("2" = 0.5, "4" = 0), cost = c("1" = 10))),
      c = strategy(three)), 0.1, "end", TRUE),
    shared_matrix = list(2L, 3, list(x = strategy(signed, list(v = c("1" = 1))),
                                      y = strategy(signed, list(v = c("2" = 3)))),
                         0.5, "average_middle", TRUE),
    no_check = list(1L, 1, sick_sicker(), 0.03, "start", FALSE),
    no_values = list(3L, 2, strategy(m), 0, "average_start", TRUE),
    # States named by labels, in another order in the second strategy, and
    # a state only one of them has.
    labelled = list(c("H", "S1", "H"), 8, list(
      a = strategy(named, list(cost = c(S2 = 9, H = 1))),
      b = strategy(named[4:1, 4:1], list(cost = c(S1 = 2), qaly = c(H = 1, S1 = 0.5))),
      c = strategy(dead_end, list(qaly = c(H = 1)))), 0.03, "every_step", TRUE)
  )
  old <- options(mervak.quick_cohort = FALSE)
  on.exit(options(old))
  for (name in names(cases)) {
    a <- cases[[name]]
    plain <- mervak:::plain_cohort(a[[1]], a[[2]], a[[3]], a[[4]], a[[5]], a[[6]])
    direct <- mervak:::new_cohort(plain$setup, plain$results)
    general <- cohort_outcomes(a[[1]], a[[2]], a[[3]], discount = a[[4]], timing = a[[5]],
                               check_matrices = a[[6]])
    expect_identical(direct, general, label = name)
  }
})

test_that("the cohort draws no random numbers: the caller's generator is left alone", {
  if (!exists(".Random.seed", envir = globalenv())) runif(1)
  saved <- .Random.seed
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  rm(".Random.seed", envir = globalenv())
  cohort_outcomes(1L, 5, sick_sicker(), discount = 0.03)
  old <- options(mervak.quick_cohort = FALSE)
  cohort_outcomes(c(1L, 2L), 5, sick_sicker())
  options(old)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(3)
  seeded <- .Random.seed
  cohort_outcomes(1L, 5, sick_sicker(), timing = "half_cycle")
  expect_identical(.Random.seed, seeded)
})

test_that("input off the common form takes the general route, with its warnings and errors", {
  m <- sick_sicker()$usual$transition_matrix
  named <- m
  dimnames(named) <- list(c("H", "S1", "S2", "D"), c("H", "S1", "S2", "D"))
  off <- m
  off[1L, 1L] <- off[1L, 1L] + 1e-6
  cases <- list(
    no_row = list(start = c(1L, 9L)),
    not_whole = list(start = 1.5),
    bad_steps = list(steps = -1),
    bad_discount = list(discount = 1),
    bad_timing = list(timing = "middle"),
    partial_timing = list(timing = "half"),
    rows_off = list(strategies = strategy(off)),
    # The second strategy's matrix is refused even unchecked.
    halved = list(strategies = list(a = strategy(m), b = strategy(m * 0.5)),
                  check_matrices = FALSE),
    value_no_state = list(strategies = strategy(m, list(cost = c("7" = 1)))),
    # Labelled states: a start label or a value label that names no state,
    # and codes where the matrix has labels.
    label_no_state = list(start = "Sick", strategies = strategy(named)),
    value_label_no_state = list(start = "H", strategies = strategy(named, list(cost = c(X = 1)))),
    codes_for_labels = list(start = 1L, strategies = strategy(named))
  )
  for (name in names(cases)) {
    args <- utils::modifyList(list(start = 1L, steps = 3, strategies = sick_sicker()),
                              cases[[name]])
    caught <- function(condition) list(class(condition), conditionMessage(condition))
    quick <- tryCatch(do.call(cohort_outcomes, args), condition = caught)
    old <- options(mervak.quick_cohort = FALSE)
    general <- tryCatch(do.call(cohort_outcomes, args), condition = caught)
    options(old)
    expect_identical(quick, general, label = name)
    if (name != "partial_timing") expect_type(quick[[2]], "character")
  }
})

test_that("sick_sicker() makes the strategies strategy() makes of its numbers", {
  for (args in list(list(), list(c_trt = 0, u_trt = 0.5, p_hs1 = 0.3, rr_s2 = 0),
                    list(c_h = 2000L, p_hs1 = c(a = 0.2), u_trt = c(b = 0.9)))) {
    made <- do.call(sick_sicker, args)
    m <- made$usual$transition_matrix
    expect_identical(made$usual, strategy(m, made$usual$values))
    expect_identical(made$treatment, strategy(m, made$treatment$values))
  }
})

# ---- The cohort under the simulation's rules ------------------------------------

# Models of features that meet in one run, each with its population: the
# cohort is the expectation of the simulation, whatever the mix.
feature_cases <- function() {
  aged <- aged_strategies()
  population <- aged_population(3000L)
  norms <- clock_table(at = c(0, 45, 60), values = c(1, 0.97, 0.9), clock = "age")
  early <- clock_table(at = c(0, 3), values = c(1.5, 1), clock = "time")
  plain <- health_transitions
  codes <- c("1" = 1, "2" = 0.7, "3" = 0.4)
  recovery <- clock_table(at = c(0, 1, 3), values = c(0.6, 0.3, 0.1), clock = "time_in_state")
  sick_rates <- transition_rates(rate("H", "S", 0.3), rate("S", "H", recovery),
                                 rate("S", "D", 0.1), rate("H", "D", 0.02))
  list(
    `rates by group, values by group` = list(
      start = rep("H", 3000), strategies = list(a = strategy(sick_rates, list(
        cost = list(x = c(H = 1, S = 50), y = c(H = 2, S = 80))))),
      groups = rep(c("x", "y"), 1500)),
    `rates beside a matrix` = list(
      start = rep("H", 3000), covariates = population,
      strategies = c(aged["usual"], list(matrix = strategy(
        matrix(c(0.8, 0.1, 0, 0.1, 0.1, 0.7, 0.1, 0.1, 0, 0, 0.8, 0.2, 0, 0, 0, 1), 4, 4,
               byrow = TRUE, dimnames = rep(list(c("H", "S1", "S2", "D")), 2)),
        list(cost = c(H = 2000, S1 = 4000, S2 = 15000), qaly = c(H = 1, S1 = 0.75, S2 = 0.5)),
        value_multipliers = list(qaly = norms))))),
    `values by age on a matrix` = list(
      start = rep(1:3, 1000), covariates = data.frame(age = rep(c(40, 50, 65), 1000)),
      strategies = strategy(plain, list(qaly = codes), value_multipliers = list(qaly = norms))),
    `values by duration times a table by time` = list(
      start = rep(1:2, 1500),
      strategies = strategy(plain, list(cost = by_duration(c("2" = 900, "3" = 2000),
                                                           c("2" = 300, "3" = 1000))),
                            value_multipliers = list(cost = early))),
    `rates by time in state from several starts` = list(
      start = rep(c("H", "S", "S"), 1000),
      strategies = strategy(sick_rates, list(cost = c(H = 10, S = 300)))),
    `patterns over a thousand` = list(
      start = rep("H", 3000), strategies = aged,
      covariates = data.frame(age = 25 + seq_len(3000) / 100, sex = rep(c("F", "M"), 1500)))
  )
}

test_that("the cohort is the simulation's expectation for every mix of features", {
  for (name in names(feature_cases())) {
    case <- feature_cases()[[name]]
    model <- do.call(simulation_model, case)
    set.seed(31)
    run <- simulate_outcomes(model, steps = 12, discount = 0.03)
    cohort <- cohort_outcomes(model, steps = 12, discount = 0.03)
    z <- (run$mean - cohort$mean) / run$se
    expect_true(all(abs(z) < 4), label = paste(name, paste(format(z, digits = 3), collapse = " ")))
    # The trace is one distribution at every step.
    expect_equal(as.vector(colSums(cohort$trace)), rep(1, length(cohort$trace[1, , ])),
                 label = name)
  }
})

test_that("the cohort refuses what the simulation refuses, with the same message", {
  table_40 <- life_table(data.frame(age = 40:100, qx = 0.01), qx = "qx")
  table_0 <- life_table(data.frame(age = 0:100, qx = 0.01), qx = "qx")
  deaths <- function(table) strategy(transition_rates(rate("H", "D", table), rate("H", "S", 0.1)))
  heavy <- transition_rates(rate("H", "S", 1), rate("H", "D", 1), conversion = "independent")
  cases <- list(
    `age below the table's first row` = list(
      start = c("H", "H"), strategies = deaths(table_40), covariates = data.frame(age = c(50, 20))),
    `negative age against a table from 0` = list(
      start = "H", strategies = deaths(table_0), covariates = data.frame(age = -0.5)),
    `value table below its first age` = list(
      start = 1:2, covariates = data.frame(age = c(30, 45)),
      strategies = strategy(health_transitions, list(qaly = c("1" = 1)),
                            value_multipliers = list(qaly = clock_table(c(40, 60), c(1, 0.9))))),
    `independent risks over 1` = list(start = c("S", "H"), strategies = strategy(heavy))
  )
  for (name in names(cases)) {
    model <- do.call(simulation_model, cases[[name]])
    simulated <- tryCatch(simulate_outcomes(model, steps = 2), error = conditionMessage)
    expected <- tryCatch(cohort_outcomes(model, steps = 2), error = conditionMessage)
    expect_type(simulated, "character")
    expect_identical(expected, simulated, label = name)
  }
})

test_that("a cohort of 0 steps is the values at the start, for every form", {
  for (name in names(feature_cases())) {
    case <- feature_cases()[[name]]
    model <- do.call(simulation_model, case)
    cohort <- cohort_outcomes(model, steps = 0)
    one <- cohort_outcomes(model, steps = 1, timing = "start")
    expect_equal(cohort$mean, one$mean, tolerance = 1e-12, label = name)
    expect_equal(cohort$trace[, "0", ], one$trace[, "0", ], label = name)
  }
})

test_that("no units give the same answer in both engines, whatever the tables", {
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  by_sex <- strategy(transition_rates(rate("H", "D", deaths), rate("H", "S", 0.1)),
                     list(cost = c(H = 1, S = 2)))
  models <- list(
    matrices = simulation_model(integer(), sick_sicker()),
    `a life table by sex` = simulation_model(character(), by_sex, covariates = data.frame(
      age = numeric(), sex = character())))
  for (name in names(models)) {
    simulated <- simulate_outcomes(models[[name]], 3, discount = 0.03)
    cohort <- cohort_outcomes(models[[name]], 3, discount = 0.03)
    expect_identical(cohort$mean, simulated$mean, label = name)
    expect_true(all(is.na(cohort$mean)), label = name)
    expect_equal(cohort$occupancy, simulated$occupancy, label = name)
    expect_identical(cohort$units, 0L, label = name)
  }
})

test_that("a time limit stops a long cohort of rates at once", {
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  rates <- transition_rates(rate("H", "S", 0.1), rate("S", "H", 0.2), rate("H", "D", deaths))
  people <- data.frame(age = seq(0, 99.9, length.out = 1000), sex = rep(c("F", "M"), 500))
  model <- simulation_model(rep("H", 1000), strategy(rates, list(cost = c(H = 1, S = 2))),
                            covariates = people)
  # Some seconds of work, stopped after a tenth of one.
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.1, transient = TRUE)
  result <- tryCatch(cohort_outcomes(model, 50000), error = function(e) e)
  setTimeLimit()
  expect_match(conditionMessage(result), "time limit")
  expect_lt(proc.time()[["elapsed"]] - started, 2)
})
