# Covers input-rates.R (rates read from occupancy: occupancy_rate(),
# force_of_infection()), and their paths in run-closed.R, run-cohort.R,
# run-streams.R and study-psa.R (src/rates.cpp, src/simulation.cpp,
# src/cohort.cpp).
#
# Rates read from the population's occupancy: with a zero coefficient the
# run is the model without the term, unit by unit; with groups and a
# contact matrix it equals a per-step R loop that draws each unit's next
# state with draw_next_state() from the same uniforms; the cohort equals
# the plain-R mean-field recursion; the simulation agrees with the cohort
# at the peak of an epidemic; every runner takes it; bad input is refused
# with the same message by the simulation and the cohort.

# Two age bands, some units vaccinated, a few infectious at the start.
band_population <- function(units) {
  data.frame(band = rep(c("young", "old"), length.out = units),
             vaccinated = as.numeric(seq_len(units) %% 3 == 0))
}

band_start <- function(units) {
  start <- rep("S", units)
  start[seq(1, units, by = 25)] <- "I"
  start
}

contact_matrix <- function(young = 0.9, across = 0.3, old = 0.5) {
  matrix(c(young, across, across, old), 2, 2,
         dimnames = list(c("young", "old"), c("young", "old")))
}

# An SIR with deaths: infection by band, recovery, death from every living
# state; the vaccinated are infected at 40% of the rate.
band_rates <- function(beta = contact_matrix(), transmission = "frequency",
                       conversion = "competing") {
  transition_rates(
    rate("S", "I", force_of_infection(beta, c(I = 1), by = "band",
                                      among = c("S", "I", "R"),
                                      transmission = transmission),
         coefficients = c(vaccinated = log(0.4))),
    rate("I", "R", 0.35), rate("I", "D", 0.05), rate("S", "D", 0.01),
    rate("R", "D", 0.01),
    states = c("S", "I", "R", "D"), conversion = conversion)
}

# The same rule step by step in plain R: the force of every band from the
# counts of the step before, each unit's row made from its rates in column
# order, and its next state drawn with draw_next_state() (one uniform
# number per unit and step, units in order).
oracle_trajectories <- function(start, covariates, beta, per_count, conversion,
                                cycle_length, steps) {
  states <- c("S", "I", "R", "D")
  bands <- rownames(beta)
  band <- match(covariates$band, bands)
  factor <- exp(log(0.4) * covariates$vaccinated)
  now <- match(start, states)
  out <- matrix(NA_integer_, length(start), steps + 1L)
  out[, 1L] <- now
  for (s in seq_len(steps)) {
    force <- numeric(length(bands))
    for (h in seq_along(bands)) {
      infectious <- 0 + sum(band == h & now == 2L)
      living <- sum(band == h & now %in% 1:3)
      share <- if (per_count) infectious else if (living > 0) infectious / living else 0
      force <- force + beta[, h] * share
    }
    nxt <- now
    for (i in seq_along(now)) {
      rates <- numeric(4)
      if (now[i] == 1L) rates[c(2L, 4L)] <- c(force[band[i]] * factor[i], 0.01)
      if (now[i] == 2L) rates[3:4] <- c(0.35, 0.05)
      if (now[i] == 3L) rates[4L] <- 0.01
      row <- numeric(4)
      total <- 0
      for (c in 1:4) if (c != now[i]) total <- total + rates[c]
      if (total == 0) {
        row[now[i]] <- 1
      } else if (conversion == "competing") {
        change <- expm1(-total * cycle_length)
        row[-now[i]] <- rates[-now[i]] * (-change / total)
        row[now[i]] <- 1 + change
      } else {
        row[-now[i]] <- -expm1(-rates[-now[i]] * cycle_length)
        stay <- 1
        for (c in 1:4) if (c != now[i]) stay <- stay - row[c]
        row[now[i]] <- stay
      }
      nxt[i] <- draw_next_state(c(0, 1), matrix(row, 1L), from_codes = 1L, to_codes = 1:4)
    }
    now <- nxt
    out[, s + 1L] <- now
  }
  matrix(states[out], nrow(out))
}

trajectory_labels <- function(trajectories) {
  labels <- attr(trajectories, "labels")
  m <- unclass(trajectories)
  matrix(if (is.null(labels)) as.character(m) else labels[match(m, seq_along(labels))],
         nrow(m))
}

test_that("with a zero coefficient the run is the model without the term, unit by unit", {
  units <- 400L
  start <- band_start(units)
  population <- band_population(units)
  without <- transition_rates(
    rate("I", "R", 0.35), rate("I", "D", 0.05), rate("S", "D", 0.01), rate("R", "D", 0.01),
    states = c("S", "I", "R", "D"))
  cases <- list(scalar = transition_rates(
                  rate("S", "I", force_of_infection(0, "I")), rate("I", "R", 0.35),
                  rate("I", "D", 0.05), rate("S", "D", 0.01), rate("R", "D", 0.01)),
                matrix = band_rates(contact_matrix(0, 0, 0)),
                density = band_rates(contact_matrix(0, 0, 0), "density"))
  set.seed(5)
  expected <- simulate_trajectories(simulation_model(start, strategy(without),
                                                     covariates = population), steps = 15)
  after_expected <- runif(3)
  for (name in names(cases)) {
    set.seed(5)
    made <- simulate_trajectories(simulation_model(start, strategy(cases[[name]]),
                                                   covariates = population), steps = 15)
    # No random number more or less than the model without the term.
    expect_identical(runif(3), after_expected, label = name)
    expect_identical(unclass(made), unclass(expected), label = name)
  }
  # The forces of a run, given back as a table by time of fixed rates,
  # draw the same states from the same numbers.
  sir <- transition_rates(rate("S", "I", force_of_infection(0.7, "I")), rate("I", "R", 0.3))
  outbreak <- c(rep("S", 1900), rep("I", 100))
  set.seed(12)
  run <- state_occupancy(simulate_trajectories(simulation_model(outbreak, sir), steps = 25))
  forces <- 0.7 * (run$count[run$state == "I"][1:25] / 2000)
  as_table <- transition_rates(
    rate("S", "I", clock_table(at = 0:24, values = forces, clock = "time")),
    rate("I", "R", 0.3))
  set.seed(12)
  fixed_run <- state_occupancy(simulate_trajectories(simulation_model(outbreak, as_table),
                                                     steps = 25))
  expect_identical(fixed_run$count, run$count)
  expect_gt(sum(run$count[run$state == "R"] > 500), 5)
  # A rate read from occupancy that equals a fixed rate at every step (the
  # share of a state every unit is in) draws as the fixed rate does.
  fixed <- transition_rates(rate("A", "B", 0.3), rate("B", "A", 0.2), states = c("A", "B", "C"))
  read <- transition_rates(rate("A", "B", occupancy_rate("C", 0.3, among = "C")),
                           rate("B", "A", 0.2), rate("C", "C2", 0), states = c("A", "B", "C", "C2"))
  pair <- c(rep(c("A", "B"), 100), rep("C", 50))
  set.seed(8)
  a <- simulate_trajectories(simulation_model(pair, strategy(fixed)), steps = 10)
  set.seed(8)
  b <- simulate_trajectories(simulation_model(pair, strategy(read)), steps = 10)
  expect_identical(trajectory_labels(a), trajectory_labels(b))
})

test_that("two groups with a contact matrix equal a per-step R loop, unit by unit", {
  units <- 240L
  start <- band_start(units)
  population <- band_population(units)
  beta <- contact_matrix(1.4, 0.4, 0.8)
  cases <- expand.grid(transmission = c("frequency", "density"),
                       conversion = c("competing", "independent"),
                       cycle_length = c(1, 0.5), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    scale <- if (case$transmission == "density") 1 / 100 else 1
    label <- paste(unlist(case), collapse = ", ")
    model <- simulation_model(start, strategy(band_rates(beta * scale, case$transmission,
                                                         case$conversion)),
                              covariates = population, cycle_length = case$cycle_length)
    set.seed(21)
    made <- simulate_trajectories(model, steps = 12)
    set.seed(21)
    expected <- oracle_trajectories(start, population, beta * scale,
                                    case$transmission == "density", case$conversion,
                                    case$cycle_length, 12L)
    expect_identical(trajectory_labels(made), expected, label = label)
    # An epidemic that spreads: the test would pass on an empty one.
    expect_gt(sum(expected[, 13] %in% c("R", "D")), units / 4)
  }
})

test_that("rows made per unit, per profile and beside a matrix draw alike", {
  # A table by time in state makes every unit's row its own; one that holds
  # 0.35 throughout gives the rows of the rate 0.35, made per profile.
  units <- 300L
  start <- band_start(units)
  population <- band_population(units)
  flat <- clock_table(at = c(0, 2), values = c(0.35, 0.35), clock = "time_in_state")
  by_unit <- transition_rates(
    rate("S", "I", force_of_infection(contact_matrix(), c(I = 1), by = "band",
                                      among = c("S", "I", "R")),
         coefficients = c(vaccinated = log(0.4))),
    rate("I", "R", flat), rate("I", "D", 0.05), rate("S", "D", 0.01), rate("R", "D", 0.01),
    states = c("S", "I", "R", "D"))
  fixed <- matrix(c(0.9, 0.1, 0, 0, 0, 0.8, 0.2, 0, 0, 0, 1, 0, 0, 0, 0, 1), 4, byrow = TRUE,
                  dimnames = list(c("S", "I", "R", "D"), c("S", "I", "R", "D")))
  runs <- list()
  for (name in c("profiled", "by_unit")) {
    rates <- if (name == "profiled") band_rates() else by_unit
    set.seed(13)
    runs[[name]] <- simulate_outcomes(
      simulation_model(start, list(rates = strategy(rates), fixed = strategy(fixed)),
                       covariates = population),
      steps = 12, keep = "trajectories")$trajectories$rates
  }
  set.seed(13)
  alone <- simulate_trajectories(simulation_model(start, strategy(band_rates()),
                                                  covariates = population), steps = 12)
  expect_identical(unclass(runs$by_unit), unclass(runs$profiled))
  expect_identical(unclass(runs$profiled), unclass(alone))
})

test_that("a run that goes on reads the occupancy where the run before left it", {
  population <- band_population(300L)
  model <- simulation_model(band_start(300L), strategy(band_rates()), covariates = population)
  set.seed(4)
  whole <- simulate_trajectories(model, steps = 10)
  set.seed(4)
  first <- simulate_trajectories(model, steps = 4)
  rest <- simulate_trajectories(first, steps = 6, band_rates(), covariates = population)
  expect_identical(unclass(rest)[, -1], unclass(whole)[, 6:11], ignore_attr = TRUE)
})

test_that("strategies in lockstep each keep their own population's force", {
  units <- 300L
  start <- band_start(units)
  population <- band_population(units)
  low <- strategy(band_rates(contact_matrix(0.4, 0.1, 0.2)), list(cost = c(I = 100)))
  high <- strategy(band_rates(contact_matrix(1.6, 0.5, 0.9)), list(cost = c(I = 100)))
  set.seed(2)
  both <- simulate_outcomes(simulation_model(start, list(low = low, high = high),
                                             covariates = population),
                            steps = 12, keep = "trajectories")
  for (name in c("low", "high")) {
    set.seed(2)
    alone <- simulate_trajectories(simulation_model(start, get(name), covariates = population),
                                   steps = 12)
    expect_identical(unclass(both$trajectories[[name]]), unclass(alone), label = name)
  }
  expect_false(identical(unclass(both$trajectories$low), unclass(both$trajectories$high)))
})

# The mean-field recursion in plain R, by band: shares of the population
# moved by the rows that the shares of the step before give.
oracle_cohort <- function(start, covariates, beta, steps, cycle_length = 1,
                          per_count = FALSE) {
  bands <- rownames(beta)
  pattern <- paste(covariates$band, covariates$vaccinated, match(start, c("S", "I")))
  first <- !duplicated(pattern)
  x <- matrix(0, sum(first), 4)  # counts by pattern and state
  keys <- pattern[first]
  for (p in seq_along(keys)) {
    x[p, match(start[first][p], c("S", "I", "R", "D"))] <- sum(pattern == keys[p])
  }
  band <- match(covariates$band[first], bands)
  factor <- exp(log(0.4) * covariates$vaccinated[first])
  history <- array(0, c(4, steps + 1L))
  history[, 1L] <- colSums(x)
  for (s in seq_len(steps)) {
    force <- numeric(length(bands))
    for (h in seq_along(bands)) {
      living <- sum(x[band == h, 1:3])
      infectious <- sum(x[band == h, 2L])
      force <- force + beta[, h] * if (per_count) infectious else
        if (living > 0) infectious / living else 0
    }
    lambda <- force[band] * factor
    leave_s <- -expm1(-(lambda + 0.01) * cycle_length)
    leave_i <- -expm1(-0.4 * cycle_length)
    leave_r <- -expm1(-0.01 * cycle_length)
    y <- x
    y[, 1L] <- x[, 1L] * (1 - leave_s)
    y[, 2L] <- x[, 2L] * (1 - leave_i) + x[, 1L] * leave_s * lambda / (lambda + 0.01)
    y[, 3L] <- x[, 3L] * (1 - leave_r) + x[, 2L] * leave_i * 0.35 / 0.4
    y[, 4L] <- x[, 4L] + x[, 1L] * leave_s * 0.01 / (lambda + 0.01) +
      x[, 2L] * leave_i * 0.05 / 0.4 + x[, 3L] * leave_r
    x <- y
    history[, s + 1L] <- colSums(x)
  }
  history
}

test_that("the deterministic cohort equals the plain-R mean-field recursion", {
  units <- 500L
  start <- band_start(units)
  population <- band_population(units)
  cases <- list(list(cycle_length = 1, transmission = "frequency", scale = 1),
                list(cycle_length = 0.25, transmission = "frequency", scale = 1),
                list(cycle_length = 0.5, transmission = "density", scale = 1 / 200))
  for (case in cases) {
    cycle_length <- case$cycle_length
    beta <- contact_matrix(1.2, 0.3, 0.7) * case$scale
    model <- simulation_model(start, strategy(band_rates(beta, case$transmission)),
                              covariates = population, cycle_length = cycle_length)
    steps <- 120L
    cohort <- cohort_outcomes(model, steps = steps)
    made <- cohort$occupancy[c("S", "I", "R", "D"), , 1L]
    expected <- oracle_cohort(start, population, beta, steps, cycle_length,
                              case$transmission == "density")
    expect_equal(unname(made), expected, tolerance = 1e-12)
    # The final size: the share of the population ever infected.
    final <- (made["R", steps + 1L] + made["D", steps + 1L]) / units
    expect_lt(abs(final - (expected[3, steps + 1L] + expected[4, steps + 1L]) / units), 1e-10)
    expect_gt(final, 1 / 3)
  }
  # The classic final-size relation of an SIR of one group: 1 - z = exp(-R0 z)
  # in the limit of small steps.
  sir <- transition_rates(rate("S", "I", force_of_infection(0.5, "I")), rate("I", "R", 0.25))
  model <- simulation_model(c(rep("S", 99999), "I"), strategy(sir), cycle_length = 0.01)
  occupancy <- cohort_outcomes(model, steps = 30000L)$occupancy[, 30001L, 1L]
  z <- occupancy[["R"]] / 1e5
  expect_equal(1 - z, exp(-2 * z), tolerance = 5e-3)
})

test_that("a small SIR in the simulation agrees with the deterministic cohort at the peak", {
  units <- 20000L
  sir <- transition_rates(rate("S", "I", force_of_infection(0.6, "I")), rate("I", "R", 0.25))
  start <- c(rep("S", units - 200L), rep("I", 200L))
  model <- simulation_model(start, sir)
  cohort <- cohort_outcomes(model, steps = 60L)$occupancy["I", , 1L]
  peak <- which.max(cohort)
  # Replications run whole (the units affect one another), on their streams.
  runs <- simulate_replications(model, steps = 60L, replications = 12, seed = 4)
  at_peak <- vapply(runs$occupancy, function(o) {
    o$count[o$step == peak - 1L & o$state == "I"]
  }, numeric(1))
  mcse <- stats::sd(at_peak) / sqrt(length(at_peak))
  expect_lt(abs(mean(at_peak) - cohort[[peak]]), 4 * mcse + 0.01 * cohort[[peak]])
  expect_gt(cohort[[peak]], units / 10)
  # One replication alone is the same as inside the full run.
  again <- simulate_replications(model, steps = 60L, replications = 12, seed = 4, which = 3)
  expect_identical(again$occupancy[[1]], runs$occupancy[[3]])
})

# A vaccination study by band: children are offered a vaccine that cuts
# their susceptibility by `efficacy`; adults are not, and gain only from
# the fewer infections around them.
vaccination_strategies <- function(beta, efficacy = 0.8, steps = 30L) {
  rates <- function(vaccinate) {
    transition_rates(
      rate("S", "I", force_of_infection(beta, "I", by = "band"),
           coefficients = if (vaccinate) c(child = log(1 - efficacy))),
      rate("I", "R", 0.5), states = c("S", "I", "R"))
  }
  vaccine <- rbind(S = c(25, rep(0, steps)), I = 400, R = 0)
  list(
    none = strategy(rates(FALSE), list(cost = c(S = 0, I = 400, R = 0),
                                       qaly = c(S = 1, I = 0.6, R = 1),
                                       adult_infected = c(I = 1)),
         value_multipliers = list(adult_infected = c(I = "adult"))),
    vaccinate = strategy(rates(TRUE), list(cost = vaccine, qaly = c(S = 1, I = 0.6, R = 1),
                                           adult_infected = c(I = 1)),
                         value_multipliers = list(cost = c(S = "child"),
                                                  adult_infected = c(I = "adult")))
  )
}

vaccination_population <- function(units) {
  band <- rep(c("child", "adult"), length.out = units)
  data.frame(band = band, child = as.numeric(band == "child"),
             adult = as.numeric(band == "adult"))
}

test_that("every runner takes rates read from occupancy, with beta as a parameter", {
  units <- 600L
  start <- rep("S", units)
  start[1:12] <- "I"
  population <- vaccination_population(units)
  beta <- function(b) matrix(c(1.5, 0.5, 0.5, 0.8) * b, 2, 2,
                             dimnames = list(c("child", "adult"), c("child", "adult")))
  strategies <- vaccination_strategies(beta(0.6))
  cohort <- cohort_outcomes(start, steps = 30, strategies, covariates = population)
  # Herd effects: adults are not vaccinated, yet spend less time infected.
  expect_lt(cohort$mean["vaccinate", "adult_infected"], 0.8 * cohort$mean["none", "adult_infected"])
  set.seed(9)
  simulated <- simulate_outcomes(start, steps = 30, strategies, covariates = population)
  expect_lt(simulated$mean["vaccinate", "adult_infected"], simulated$mean["none", "adult_infected"])
  sets <- data.frame(b = c(0.5, 0.8, 1.3))
  model <- function(p) vaccination_strategies(beta(p$b))
  psa <- cohort_psa(sets, model, start, steps = 30, covariates = population)
  for (k in 1:3) {
    one <- cohort_outcomes(start, steps = 30, model(sets[k, , drop = FALSE]),
                           covariates = population)
    expect_identical(unname(psa$mean[k, , ]), unname(one$mean), label = paste("set", k))
  }
  expect_true(all(diff(psa$mean[, "none", "cost"]) > 0))
  simulated_psa <- simulate_psa(sets, model, start, steps = 30, covariates = population,
                                seed = 3)
  again <- simulate_psa(sets, model, start, steps = 30, covariates = population, seed = 3,
                        which = 2)
  expect_identical(again$mean[1, , ], simulated_psa$mean[2, , ])
  replicated <- simulate_replications(start, steps = 30, strategies, replications = 2,
                                      seed = 3, covariates = population)
  expect_length(replicated$runs, 2L)
  expect_lt(replicated$runs[[1]]$mean["vaccinate", "adult_infected"],
            replicated$runs[[1]]$mean["none", "adult_infected"])
})

test_that("a population larger than a chunk runs whole in replications and parameter sets", {
  units <- 10500L
  sir <- function(b) {
    list(only = strategy(transition_rates(rate("S", "I", force_of_infection(b, "I")),
                                          rate("I", "R", 0.5)),
                         list(infected = c(I = 1))))
  }
  start <- c(rep("S", units - 50L), rep("I", 50L))
  # A replication of one chunk on the replication's stream: its mean is
  # the mean of the trajectories drawn on that stream.
  replicated <- simulate_replications(start, steps = 20, sir(1.2), replications = 1, seed = 6)
  psa <- simulate_psa(data.frame(b = 1.2), function(p) sir(p$b), start, steps = 20, seed = 6)
  expect_identical(unname(psa$mean[1, , ]), unname(replicated$runs[[1]]$mean[1, ]))
  cohort <- cohort_outcomes(start, steps = 20, sir(1.2))
  expect_lt(abs(psa$mean[1, 1, 1] - cohort$mean[1, 1]), 5 * psa$se[1, 1, 1] + 0.02 * cohort$mean[1, 1])
  # Sets are cut into chunks as the first set's model is: a later set whose
  # rates read occupancy cannot run cut.
  mixed <- function(p) {
    if (p$b > 0) return(sir(p$b))
    list(only = strategy(transition_rates(rate("S", "I", 0), rate("I", "R", 0.5)),
                         list(infected = c(I = 1))))
  }
  expect_error(simulate_psa(data.frame(b = c(0, 1.2)), mixed, start, steps = 5, seed = 6),
               "every parameter set's model must read occupancy if the first set's does")
})

test_that("bad rates read from occupancy are refused, alike by the simulation and the cohort", {
  expect_error(force_of_infection(-0.1, "I"), "`coefficients` must be finite numbers of 0 or more")
  expect_error(force_of_infection(c(0.1, 0.2), "I"), "name the covariate of the groups with `by`")
  expect_error(force_of_infection(matrix(1, 2, 3, dimnames = list(c("a", "b"), NULL)), "I",
                                  by = "band"), "must be a square matrix")
  expect_error(force_of_infection(matrix(1, 2, 2), "I", by = "band"), "must be a square matrix")
  expect_error(force_of_infection(matrix(1, 2, 2, dimnames = list(c("a", "b"), c("b", "a"))),
                                  "I", by = "band"), "in the same order")
  expect_error(force_of_infection(matrix(c(1, -1, 1, 1), 2, 2,
                                         dimnames = list(c("a", "b"), c("a", "b"))), "I",
                                  by = "band"), "0 or more")
  expect_error(force_of_infection(0.1, c(I = -1)), "weights of 0 or more")
  expect_error(force_of_infection(0.1, character()), "`states` must name the states read")
  expect_error(force_of_infection(0.1, "I", transmission = "mass"), "should be one of")
  expect_error(rate("S", "I", list(beta = 0.1)), "a rate read from occupancy")
  expect_error(transition_rates(rate("S", "I", force_of_infection(0.3, "J")), rate("I", "R", 0.1)),
               "reads the occupancy of the state \"J\", which the rates do not have")
  expect_error(transition_rates(rate("S", "I", force_of_infection(0.3, "I", among = c("S", "X"))),
                                rate("I", "R", 0.1)),
               "reads the occupancy of the state \"X\"")
  beta <- contact_matrix()
  population <- band_population(60L)
  start <- band_start(60L)
  cases <- list(
    list(covariates = population[, "vaccinated", drop = FALSE],
         message = "The rate of S -> I reads occupancy by the covariate \"band\", which `covariates` does not have."),
    list(covariates = transform(population, band = ifelse(band == "old", "elder", band)),
         message = "The rate of S -> I reads occupancy by `band`, whose coefficients have no group for the level \"elder\" of the covariate."),
    list(covariates = transform(population, band = replace(band, 3, NA)),
         message = "reads occupancy by the covariate \"band\", which has values that are NA"))
  for (case in cases) {
    strategies <- list(only = strategy(band_rates(beta)))
    messages <- c(
      simulation = conditionMessage(expect_error(
        simulate_outcomes(start, steps = 5, strategies, covariates = case$covariates))),
      cohort = conditionMessage(expect_error(
        cohort_outcomes(start, steps = 5, strategies, covariates = case$covariates))))
    expect_identical(messages[["simulation"]], messages[["cohort"]])
    expect_match(messages[["cohort"]], case$message, fixed = TRUE)
  }
  # The matrices of one rule for all steps cannot be made from them.
  routine <- asNamespace("mervak")[["_mervak_rate_matrices"]]
  model <- simulation_model(start, strategy(band_rates(beta)), covariates = population)
  setup <- asNamespace("mervak")$model_setup(model, 3L)
  native <- asNamespace("mervak")$native_rates(setup$strategy_list[[1]], setup, 1:4)
  expect_error(.Call(routine, native, c(4L, 60L, 3L)), "Rates read from occupancy have no matrices")
})

test_that("a rate read from occupancy prints as a line", {
  foi <- force_of_infection(0.4, c(I = 1, A = 0.5), among = c("S", "I", "A", "R"))
  expect_output(print(foi), "0.4 x share of I + 0.5 A among S, I, A, R", fixed = TRUE)
  expect_output(print(transition_rates(rate("S", "I", force_of_infection(contact_matrix(), "I",
                                                                          by = "band")),
                                       rate("I", "R", 0.2))),
                "S -> I: \\(coefficients by band \\(2 groups\\) x share of I\\)")
  expect_output(print(force_of_infection(2e-4, "I", transmission = "density")), "count of I")
})

test_that("calibration through the cohort recovers the transmission rate", {
  sir <- function(beta) {
    list(only = strategy(transition_rates(rate("S", "I", force_of_infection(beta, "I")),
                                          rate("I", "R", 0.3)),
                         list(qaly = c(S = 1, I = 0.5, R = 1))))
  }
  start <- c(rep("S", 990), rep("I", 10))
  prevalence <- function(x) x$trace["I", c("10", "20", "30"), 1]
  observed <- prevalence(cohort_outcomes(start, 40, sir(0.55)))
  fitted <- calibrate(calibration_targets(observed, prevalence, se = 0.005),
                      data.frame(parameter = "beta", low = 0.2, high = 1.5),
                      function(p) sir(p$beta), start = start, steps = 40, seed = 1)
  expect_lt(abs(fitted$best$beta / 0.55 - 1), 0.01)
})

test_that("a population run in parts cannot read occupancy, in every runner alike", {
  sir <- transition_rates(rate("S", "I", force_of_infection(1.5, infectious = "I")),
                          rate("I", "R", 0.5))
  arms <- list(a = strategy(sir, list(ill = c(I = 1))))
  open <- simulation_model(rep(c("S", "I"), c(18, 2)), arms, entry = rep(c(0, 3), 10),
                           covariates = data.frame(age = rep(30, 20)))
  message <- "a model with units that enter at later steps (`entry`) is run in parts"
  expect_error(simulate_outcomes(open, 5), message, fixed = TRUE)
  expect_error(cohort_outcomes(open, 5), message, fixed = TRUE)
  expect_error(simulate_trajectories(open, 5), message, fixed = TRUE)
  expect_error(budget_impact(open, 5, method = "cohort"), message, fixed = TRUE)
  closed <- simulation_model(rep(c("S", "I"), c(18, 2)), arms,
                             covariates = data.frame(age = rep(30, 20)))
  expect_error(project_population(closed, 5, births(clock_table(at = 0, values = 0), "S", "S")),
               "a model with births is run in parts", fixed = TRUE)
})
