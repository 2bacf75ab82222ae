# Covers input-rates.R (and src/rates.cpp, src/run_rates.cpp).
#
# Transitions by rates: the rows made natively at every step equal rows
# made in R by a per-step function with the same clocks and conversion, unit
# by unit with the same seed; values by a clock equal a sum over the kept
# trajectories; the cohort per covariate pattern agrees with the simulation.

# A population of `units` with ages that are not whole, both sexes and a
# numeric covariate.
rate_population <- function(units) {
  data.frame(age = 30 + (seq_len(units) * 0.37) %% 50,
             sex = rep(c("F", "M"), length.out = units),
             x = sin(seq_len(units)))
}

# The cases: the rates of one model each, and the clock they exercise.
rate_cases <- function() {
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  recovery <- clock_table(at = c(0, 1, 3), values = c(0.6, 0.3, 0.1), clock = "time_in_state")
  waning <- clock_table(at = c(0, 2, 4.5), values = c(0.5, 0.8, 1), clock = "time")
  list(
    age = list(rate("H", "S", 0.1), rate("S", "H", 0.3), rate("H", "D", deaths),
               rate("S", "D", deaths, multiplier = 3)),
    time = list(rate("H", "S", 0.4), rate("S", "H", 0.3), rate("S", "D", 0.2),
                ratios = list("H->S" = waning)),
    time_in_state = list(rate("H", "S", 0.3), rate("S", "H", recovery), rate("S", "D", 0.1)),
    coefficients = list(rate("H", "S", 0.1, coefficients = c(x = 0.5, age = -0.01)),
                        rate("S", "H", 0.3), rate("S", "D", 0.05),
                        rate("S", "D", deaths), ratios = list("S->D" = 1.5))
  )
}

# The value of a table at every unit's clock, by the documented rule.
table_at <- function(table, clock, covariates) {
  column <- if (is.null(table$by)) 1L else match(as.character(covariates[[table$by]]), table$levels)
  table$values[cbind(findInterval(clock, table$at), column)]
}

# The per-step R function that makes the same rows as the native path:
# rates summed by destination in the order of the terms, then converted.
oracle_risks <- function(terms, ratios, states, conversion, cycle_length, first = "D") {
  function(codes, time_in_state, step, covariates) {
    n <- length(codes)
    time <- (step - 1) * cycle_length
    clocks <- list(age = covariates$age + time, time = rep(time, n),
                   time_in_state = time_in_state * cycle_length)
    from <- match(codes, states)
    rates <- matrix(0, n, length(states))
    for (term in terms) {
      value <- function(x) {
        if (inherits(x, "mervak_clock_table")) table_at(x, clocks[[x$clock]], covariates) else
          rep(x, n)
      }
      r <- value(term$base) * term$multiplier
      if (!is.null(term$coefficients)) {
        predictor <- numeric(n)
        for (name in names(term$coefficients)) {
          predictor <- predictor + term$coefficients[[name]] * covariates[[name]]
        }
        r <- r * exp(predictor)
      }
      ratio <- ratios[[paste0(term$from, "->", term$to)]]
      r <- r * value(if (is.null(ratio)) 1 else ratio)
      on <- from == match(term$from, states)
      to <- match(term$to, states)
      rates[on, to] <- rates[on, to] + r[on]
    }
    moving <- outer(from, seq_along(states), `!=`)
    total <- numeric(n)
    for (c in seq_along(states)) total <- total + ifelse(moving[, c], rates[, c], 0)
    rows <- matrix(0, n, length(states), dimnames = list(NULL, states))
    if (conversion == "competing") {
      change <- expm1(-total * cycle_length)
      per_rate <- ifelse(total == 0, 0, -change / total)
      rows[moving] <- (rates * per_rate)[moving]
      rows[cbind(seq_len(n), from)] <- ifelse(total == 0, 1, 1 + change)
    } else if (conversion == "conditional") {
      # Exits to `first` compete among themselves; every other move is a
      # risk alone among the units that did not leave by them.
      firsts <- moving & matrix(states %in% first, n, length(states), byrow = TRUE)
      first_total <- numeric(n)
      for (c in seq_along(states)) first_total <- first_total + ifelse(firsts[, c], rates[, c], 0)
      change <- expm1(-first_total * cycle_length)
      rows[firsts] <- (rates * ifelse(first_total == 0, 0, -change / first_total))[firsts]
      survive <- ifelse(first_total == 0, 1, 1 + change)
      others <- moving & !firsts
      alone <- -expm1(-rates * cycle_length)
      rows[others] <- (survive * alone)[others]
      stay <- rep(1, n)
      for (c in seq_along(states)) stay <- stay - ifelse(others[, c], alone[, c], 0)
      rows[cbind(seq_len(n), from)] <- survive * stay
    } else {
      rows[moving] <- -expm1(-rates * cycle_length)[moving]
      stay <- rep(1, n)
      for (c in seq_along(states)) stay <- stay - ifelse(moving[, c], rows[, c], 0)
      rows[cbind(seq_len(n), from)] <- stay
    }
    rows
  }
}

test_that("native rows equal rows made by a per-step R function, unit by unit", {
  units <- 300L
  states <- c("H", "S", "D")
  identity <- diag(3)
  dimnames(identity) <- list(states, states)
  # Units each with covariates of their own, every conversion and cycle
  # length; and units sharing 60 patterns of covariates (rows made once per
  # pattern and state), one conversion and cycle length each.
  populations <- list(distinct = rate_population(units),
                      patterns = rate_population(60L)[rep_len(1:60, units), ])
  start <- rep(c("H", "S"), length.out = units)
  for (case in names(rate_cases())) for (kind in names(populations)) {
    population <- populations[[kind]]
    conversions <- if (kind == "distinct") c("competing", "independent", "conditional") else
      if (case %in% c("age", "time")) "competing" else "independent"
    for (conversion in conversions) {
      for (cycle_length in if (kind == "distinct") c(1, 0.5) else 0.5) {
        given <- rate_cases()[[case]]
        ratios <- if (is.null(given$ratios)) list() else given$ratios
        terms <- if (is.null(names(given))) given else given[names(given) != "ratios"]
        rates <- do.call(transition_rates, c(unname(terms), list(
          states = states, conversion = conversion,
          first = if (conversion == "conditional") "D")))
        native <- simulation_model(start, strategy(rates, hazard_ratios = ratios),
                                   covariates = population, cycle_length = cycle_length)
        oracle <- simulation_model(
          start, strategy(identity, unit_risks = oracle_risks(terms, ratios, states,
                                                              conversion, cycle_length)),
          covariates = population, cycle_length = cycle_length)
        label <- sprintf("%s, %s units, %s, cycle %s", case, kind, conversion, cycle_length)
        set.seed(11)
        made <- simulate_trajectories(native, steps = 12)
        set.seed(11)
        expected <- simulate_trajectories(oracle, steps = 12)
        expect_identical(unclass(made), unclass(expected), label = label)
        expect_true(length(unique(made[, 13])) == 3L, label = label)
      }
    }
  }
})

test_that("rates beside a matrix in one run draw as the per-step R function does", {
  # A strategy of rates next to one of a matrix: the run's general loop.
  states <- c("H", "S", "D")
  terms <- rate_cases()$age
  rates <- do.call(transition_rates, unname(terms))
  fixed <- matrix(c(0.8, 0.15, 0.05, 0.2, 0.7, 0.1, 0, 0, 1), 3, byrow = TRUE,
                  dimnames = list(states, states))
  identity <- diag(3)
  dimnames(identity) <- list(states, states)
  oracle <- strategy(identity, unit_risks = oracle_risks(terms, list(), states, "competing", 1))
  for (units in c(300L, 40L)) {
    population <- rate_population(40L)[rep_len(1:40, units), ]
    start <- rep(c("H", "S"), length.out = units)
    set.seed(3)
    made <- simulate_outcomes(simulation_model(start, list(a = strategy(rates), b = strategy(fixed)),
                                               covariates = population),
                              steps = 10, keep = "trajectories")
    set.seed(3)
    expected <- simulate_outcomes(simulation_model(start, list(a = oracle, b = strategy(fixed)),
                                                   covariates = population),
                                  steps = 10, keep = "trajectories")
    expect_identical(made$trajectories, expected$trajectories, label = paste(units, "units"))
  }
})

test_that("a run that goes on keeps counting ages and time from its start", {
  population <- rate_population(200L)
  rates <- do.call(transition_rates, unname(rate_cases()$age))
  model <- simulation_model(rep("H", 200), strategy(rates), covariates = population)
  set.seed(4)
  whole <- simulate_trajectories(model, steps = 8)
  set.seed(4)
  first <- simulate_trajectories(model, steps = 3)
  rest <- simulate_trajectories(first, steps = 5, rates, covariates = population)
  expect_identical(unclass(rest)[, -1], unclass(whole)[, 5:9], ignore_attr = TRUE)
})

test_that("values by a clock equal a sum over the kept trajectories", {
  units <- 500L
  population <- aged_population(units)
  model <- simulation_model(rep("H", units), aged_strategies(), covariates = population,
                            cycle_length = 0.5)
  set.seed(2)
  run <- simulate_outcomes(model, steps = 20, discount = 0.03,
                           keep = c("outcomes", "trajectories"))
  norms <- model$strategies$usual$value_multipliers$qaly
  qaly <- c(H = 1, S1 = 0.75, S2 = 0.5, D = 0)
  for (name in names(model$strategies)) {
    states <- unclass(run$trajectories[[name]])
    ages <- outer(population$age, (0:20) * 0.5, `+`)
    factor <- matrix(norms$values[findInterval(ages, norms$at)], units)
    # Half-year steps of a yearly discount rate.
    weights <- 1 / 1.03^((0:20) * 0.5)
    by_hand <- rowSums(sweep(matrix(qaly[states], units) * factor, 2L, weights, `*`))
    expect_equal(run$totals[[name]][, "qaly"], by_hand, tolerance = 1e-12,
                 label = name)
  }
})

test_that("the cohort is exact per pattern of start state and covariates", {
  units <- 6000L
  population <- aged_population(units)
  model <- simulation_model(rep("H", units), aged_strategies(), covariates = population)
  set.seed(9)
  run <- simulate_outcomes(model, steps = 25, discount = 0.03)
  cohort <- cohort_outcomes(model, steps = 25, discount = 0.03)
  expect_true(all(abs(run$mean - cohort$mean) < 4 * run$se))
  # A pattern's cohort is the cohort of a population of that pattern alone,
  # and the whole is the mean of the patterns weighed by their units.
  one <- function(rows) {
    alone <- simulation_model(rep("H", length(rows)), aged_strategies(),
                              covariates = population[rows, ])
    cohort_outcomes(alone, steps = 25, discount = 0.03)$mean
  }
  first <- which(population$age == 25 & population$sex == "F")
  second <- which(population$age == 40 & population$sex == "M")
  both <- cohort_outcomes(simulation_model(
    rep("H", 3), aged_strategies(), covariates = population[c(first[1], second[1:2]), ]),
    steps = 25, discount = 0.03)$mean
  expect_equal(both, (one(first[1]) + 2 * one(second[1])) / 3, tolerance = 1e-12)
})

test_that("rates by time in state give the cohort of the same rows by duration", {
  # S -> H recovers more slowly the longer a unit has been sick; the rows
  # by time in state, written out in R by the competing-risks rule, are a
  # model by duration whose cohort is exact through tunnels.
  recovery <- clock_table(at = c(0, 1, 3), values = c(0.6, 0.3, 0.1), clock = "time_in_state")
  rates <- transition_rates(rate("H", "S", 0.3), rate("S", "H", recovery), rate("S", "D", 0.1))
  values <- list(cost = c(H = 10, S = 300), life = c(H = 1, S = 1))
  row_at <- function(d) {
    recover <- recovery$values[findInterval(d, recovery$at), 1L]
    out_h <- c(H = exp(-0.3), S = -expm1(-0.3), D = 0)
    total <- recover + 0.1
    out_s <- c(H = recover, S = 0, D = 0.1) * -expm1(-total) / total
    out_s["S"] <- exp(-total)
    rbind(H = out_h, S = out_s, D = c(0, 0, 1))
  }
  steps <- 12L
  by_steps <- strategy(by_duration(lapply(0:steps, row_at)), values)
  expected <- cohort_outcomes(rep(c("H", "S"), c(3, 1)), steps, by_steps, discount = 0.03)
  found <- cohort_outcomes(rep(c("H", "S"), c(3, 1)), steps, strategy(rates, values),
                           discount = 0.03)
  expect_equal(found$mean, expected$mean, tolerance = 1e-12)
  expect_equal(found$trace, expected$trace, tolerance = 1e-12)
})

test_that("a life table is read by its rule: rows hold until the next age", {
  table <- life_table(data.frame(age = c(50, 60, 61), qx = c(0.01, 0.5, 1)), qx = "qx")
  expect_equal(table$values[, 1], -log1p(-c(0.01, 0.5, 1)))
  # H -> D alone with independent risks: the probability of dying in a step
  # is the table's q at the age at the start of the step.
  rates <- transition_rates(rate("H", "D", table), conversion = "independent")
  ages <- c(50, 59.99, 60, 60.5, 61, 90)
  model <- simulation_model(rep("H", 6), strategy(rates), covariates = data.frame(age = ages))
  trace <- cohort_outcomes(model, steps = 1)$trace
  expect_equal(trace["D", "1", 1], mean(c(0.01, 0.01, 0.5, 0.5, 1, 1)))
  # A multiplier of 0 removes even a certain death (q = 1 past age 61).
  spared <- transition_rates(rate("H", "D", table, multiplier = 0), rate("H", "S", 0.1))
  spared <- simulation_model(c("H", "H"), strategy(spared), covariates = data.frame(age = c(61, 90)))
  expect_equal(unname(cohort_outcomes(spared, steps = 1)$trace[c("H", "S", "D"), "1", 1]),
               c(exp(-0.1), -expm1(-0.1), 0))
  young <- simulation_model("H", strategy(rates), covariates = data.frame(age = 49.5))
  expect_error(simulate_trajectories(young, steps = 1),
               "starts at age 50, but a unit is aged 49.5")
})

test_that("bad tables, rates and names are refused with what is wrong", {
  table <- data.frame(age = rep(0:2, 2), sex = rep(c("F", "M"), each = 3),
                      qx = c(0.1, 0.2, 0.3, 0.1, 0.2, 0.3))
  cases <- list(
    list(function() life_table(table[-5, ], qx = "qx", by = "sex"),
         "no row for age 1 for sex \"M\""),
    list(function() life_table(transform(table, qx = c(0.1, 1.2, 0.3, 0.1, 0.2, 0.3)),
                               qx = "qx", by = "sex"),
         "probability 1.2 at 1 \\(F\\); probabilities must be within \\[0, 1\\]"),
    list(function() life_table(transform(table, mx = -qx), mx = "mx", by = "sex"),
         "rate -0.1 at 0 \\(F\\)"),
    list(function() life_table(table, qx = "q", by = "sex"), "no column \"q\""),
    list(function() life_table(rbind(table, table[1, ]), qx = "qx", by = "sex"),
         "age 0 twice for sex \"F\""),
    list(function() clock_table(c(1, 2), c(0.5, 1), clock = "time"), "must start at 0"),
    list(function() clock_table(c(0, 0), c(0.5, 1)), "increasing"),
    list(function() rate("H", "H", 0.1), "the same"),
    list(function() rate("H", "S", -1), "finite number of 0 or more"),
    list(function() strategy(diag(2), hazard_ratios = list("1->2" = 0.5)), "act on rates")
  )
  for (case in cases) expect_error(case[[1]](), case[[2]])
  deaths <- life_table(table, qx = "qx", by = "sex")
  rates <- transition_rates(rate("H", "D", deaths),
                            rate("H", "S", 0.1, coefficients = c(bmi = 0.1, age = 0.01)))
  problems <- tryCatch(
    simulation_model(c("H", "H"), strategy(rates, hazard_ratios = list("S->D" = 2)),
                     covariates = data.frame(age = c("40", "50"), sex = c("F", "X"))),
    mervak_model_problems = function(e) e$problems)
  expect_match(problems, "Tables by age read the covariate \"age\", which is text", all = FALSE)
  expect_match(problems, "no column for the level \"X\"", all = FALSE)
  expect_match(problems, "name the covariate \"bmi\", which `covariates` does not have",
               all = FALSE)
  expect_match(problems, "`hazard_ratios` names the transition \"S->D\", which has no rate",
               all = FALSE)
  expect_error(simulation_model("H", strategy(rates)), "covariate \"age\"")
  heavy <- transition_rates(rate("H", "S", 1), rate("H", "D", 1), conversion = "independent")
  expect_error(simulate_trajectories(simulation_model(c("S", "H"), strategy(heavy)), steps = 2),
               "out of state \"H\" give unit 2 at step 1 .*sum to more than 1 \\(independent risks\\)")
})

test_that("the native rates entry refuses what it cannot read, never crashing", {
  routine <- asNamespace("mervak")[["_mervak_rate_matrices"]]
  table <- list(clock = 0L, at = c(0, 50), values = matrix(c(0.01, 0.1), 2, 1),
                unit_columns = integer())
  term <- list(from = 1L, to = 2L, base_table = 1L, factor_column = 0L, ratio_table = 0L,
               base = 1, multiplier = 1, ratio = 1)
  good <- list(terms = term,
               tables = list(table), unit_factors = matrix(0, 0, 0), start_age = c(40, 60),
               cycle_length = 1, conversion = "competing", units = 2L)
  made <- .Call(routine, good, c(2L, 2L, 1L))
  expect_equal(made[, 2], c(exp(-0.1), 0, -expm1(-0.1), 1))
  broken <- list(
    `term to a column that is not there` = list(terms = modifyList(term, list(to = 3L))),
    `term from and to one column` = list(terms = modifyList(term, list(to = 1L))),
    `term from NA` = list(terms = modifyList(term, list(from = NA_integer_))),
    `table that is not there` = list(terms = modifyList(term, list(base_table = 2L))),
    `factor column that is not there` = list(terms = modifyList(term, list(factor_column = 1L))),
    `numbers of the wrong length` = list(terms = modifyList(term, list(ratio = c(1, 1)))),
    `positions as doubles` = list(terms = modifyList(term, list(to = 2))),
    `terms not a list` = list(terms = 1:8),
    `ages of too few units` = list(start_age = 40),
    `ages as integers` = list(start_age = c(40L, 60L)),
    `no cycle length` = list(cycle_length = NULL),
    `cycle length of 0` = list(cycle_length = 0),
    `conversion as NA` = list(conversion = NA_character_),
    `conversion unknown` = list(conversion = "other"),
    `conditional without first exits` = list(conversion = "conditional"),
    `first exits not one per column` = list(conversion = "conditional", first_exits = TRUE),
    `table of unknown clock` = list(tables = list(modifyList(table, list(clock = 7L)))),
    `table rows not increasing` = list(tables = list(modifyList(table, list(at = c(50, 0))))),
    `table of fewer points than rows` = list(tables = list(modifyList(table, list(at = 0)))),
    `unit column out of range` = list(tables = list(modifyList(table, list(
      unit_columns = c(1L, 2L))))),
    `tables not a list` = list(tables = 1),
    `state names not one per column` = list(state_names = "H"),
    `state names not text` = list(state_names = 1:2)
  )
  for (name in names(broken)) {
    bad <- good
    bad[names(broken[[name]])] <- broken[[name]]
    expect_error(.Call(routine, bad, c(2L, 2L, 1L)), label = name)
  }
  expect_error(.Call(routine, good, c(2L, 2L)), "columns, units and steps")
})

test_that("a cohort PSA of rates is the cohort of each set's rates", {
  population <- aged_population(60L)
  sets <- data.frame(hr = c(0.5, 0.8, 1))
  model <- function(p) {
    strategies <- aged_strategies()
    strategies$treatment$hazard_ratios <- list("S1->S2" = p$hr)
    simulation_model(rep("H", 60), strategies, covariates = population)
  }
  psa <- cohort_psa(sets, model, steps = 10, discount = 0.03)
  for (k in 1:3) {
    expect_equal(psa$mean[k, , ], cohort_outcomes(model(sets[k, , drop = FALSE]), 10,
                                                  discount = 0.03)$mean,
                 ignore_attr = TRUE, tolerance = 1e-12)
  }
  expect_gt(psa$mean[3, "treatment", "cost"], psa$mean[1, "treatment", "cost"])
})

test_that("values by time in state from a table equal values by duration", {
  costs <- c("1" = 100, "2" = 4000, "3" = 8000)
  first_year <- clock_table(at = c(0, 1), values = c(2, 1), clock = "time_in_state")
  by_table <- strategy(health_transitions, values = list(cost = costs),
                       value_multipliers = list(cost = first_year))
  by_steps <- strategy(health_transitions,
                       values = list(cost = by_duration(costs * 2, costs)))
  set.seed(8)
  a <- simulate_outcomes(rep(1:3, 100), 15, list(x = by_table), discount = 0.03)
  set.seed(8)
  b <- simulate_outcomes(rep(1:3, 100), 15, list(x = by_steps), discount = 0.03)
  expect_equal(a$totals$x, b$totals$x, tolerance = 1e-12)
  expect_equal(cohort_outcomes(rep(1:3, 100), 15, list(x = by_table), discount = 0.03)$mean,
               cohort_outcomes(rep(1:3, 100), 15, list(x = by_steps), discount = 0.03)$mean,
               tolerance = 1e-12)
})

test_that("the conditional convention takes the first exits first, as the hand formula", {
  # Probabilities as the DARTH tutorials give them: death from a table, the
  # other moves conditional on surviving.
  p_death <- 0.02
  p_sick <- 0.15
  p_recover <- 0.5
  p_worse <- 0.1
  rate_of <- function(p) -log(1 - p)
  rates <- transition_rates(
    rate("H", "S", rate_of(p_sick)), rate("H", "D", rate_of(p_death)),
    rate("S", "H", rate_of(p_recover)), rate("S", "W", rate_of(p_worse)),
    rate("S", "D", rate_of(p_death)), rate("W", "D", rate_of(p_death)),
    conversion = "conditional", first = "D")
  expect_output(print(rates), "conditional risks \\(exits to \"D\" first\\)")
  survive <- 1 - p_death
  by_hand <- matrix(c(survive * (1 - p_sick), survive * p_sick, 0, p_death,
                      survive * p_recover, survive * (1 - p_recover - p_worse),
                      survive * p_worse, p_death,
                      0, 0, survive, p_death,
                      0, 0, 0, 1), 4, byrow = TRUE,
                    dimnames = list(c("H", "S", "W", "D"), c("H", "S", "W", "D")))
  values <- list(qaly = c(H = 1, S = 0.7, W = 0.4))
  exact <- cohort_outcomes(rep("H", 3), 10, strategy(rates, values))
  matrices <- cohort_outcomes(rep("H", 3), 10, strategy(by_hand, values))
  states <- c("H", "S", "W", "D")
  expect_equal(exact$trace[states, , 1], matrices$trace[states, , 1], tolerance = 1e-14)
  expect_equal(exact$mean, matrices$mean, tolerance = 1e-14)
  # Other moves whose risks alone sum to more than 1 are refused.
  heavy <- transition_rates(rate("S", "H", 2), rate("S", "W", 2), rate("S", "D", 0.1),
                            conversion = "conditional", first = "D")
  for (runner in list(simulate_trajectories, cohort_outcomes)) {
    expect_error(runner(simulation_model(rep("S", 2), strategy(heavy)), steps = 2),
                 "besides the first exits, that sum to more than 1 \\(conditional risks\\)")
  }
  refused <- list(
    list(list(conversion = "conditional"), "`first` must name the states"),
    list(list(conversion = "conditional", first = "X"), "`first` names the state \"X\""),
    list(list(first = "D"), "`first` is for `conversion = \"conditional\"` only")
  )
  for (case in refused) {
    expect_error(do.call(transition_rates, c(list(rate("H", "D", 0.1)), case[[1]])),
                 case[[2]], fixed = TRUE)
  }
})

test_that("two strategies of rates in lockstep each move as they move alone, their rows partly the same", {
  # Units sharing 60 patterns of covariates: rows made per pattern and
  # state. The second strategy's rows are the first's but for one
  # transition until its ratio wanes to 1, or the same throughout, or
  # differ in every step.
  population <- rate_population(60L)[rep_len(1:60, 600L), ]
  start <- rep(c("H", "S"), length.out = 600L)
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  terms <- list(rate("H", "S", 0.1), rate("S", "H", 0.3), rate("H", "D", deaths))
  rates <- do.call(transition_rates, c(terms, list(rate("S", "D", deaths, multiplier = 3))))
  other <- do.call(transition_rates, c(terms, list(rate("S", "D", deaths, multiplier = 4))))
  waning <- clock_table(at = c(0, 2, 4.5), values = c(0.5, 0.8, 1), clock = "time")
  cases <- list(
    waning = list(a = strategy(rates), b = strategy(rates, hazard_ratios = list("H->S" = waning))),
    same = list(a = strategy(rates), b = strategy(rates)),
    different = list(a = strategy(rates), b = strategy(other)))
  for (name in names(cases)) {
    set.seed(4)
    both <- simulate_outcomes(simulation_model(start, cases[[name]], covariates = population),
                              steps = 8, keep = "trajectories")
    after <- .Random.seed
    for (k in c("a", "b")) {
      set.seed(4)
      alone <- simulate_trajectories(simulation_model(start, cases[[name]][[k]],
                                                      covariates = population), steps = 8)
      expect_identical(unclass(both$trajectories[[k]]), unclass(alone), label = paste(name, k))
    }
    expect_identical(.Random.seed, after, label = name)
    if (name != "same") {
      expect_false(identical(both$trajectories$a, both$trajectories$b), label = name)
    }
  }
})

test_that("a row of rates over one is refused for the first unit that draws from it, and only then", {
  # Few units: the rows the units use are found and made; many: every row
  # is made, the one over one among them from the first step. Either way
  # the row of S refuses nothing until a unit is in S, and then names the
  # first such unit.
  heavy <- transition_rates(rate("H", "S", 1), rate("S", "H", 1), rate("S", "D", 1),
                            conversion = "independent")
  for (units in c(6L, 400L)) {
    model <- simulation_model(c("D", "D", rep("H", units - 2L)), strategy(heavy))
    set.seed(7)
    one_step <- simulate_trajectories(model, steps = 1)
    first_sick <- which(one_step[, 2] == "S")[1]
    expect_true(first_sick > 2, label = paste(units, "units"))
    set.seed(7)
    expect_error(simulate_trajectories(model, steps = 2),
                 sprintf("out of state \"S\" give unit %d at step 2 ", first_sick),
                 fixed = TRUE)
  }
})
