# Covers run-entry.R, input-time.R (check_entry(), check_start_year(),
# check_entry_steps()), model.R (entry, start_year), run-cohort.R
# (open_cohort_strategy(), cohort_means() of an open population) and the
# runners on open populations.
#
# Oracles: an open population run with a seed equals the closed runs of
# its entry cohorts one after another on the same generator, each shifted
# to its entry step; its exact cohort equals the sum of the shifted closed
# cohorts.

# The units of the population by entry step: start states and entry steps.
open_fixture <- function() {
  list(start = c(1L, 1L, 2L, 1L, 3L, 1L, 2L, 1L, 1L, 2L),
       entry = c(0L, 0L, 0L, 2L, 2L, 2L, 5L, 5L, 8L, 8L),
       steps = 8L)
}

# The closed runs of each entry cohort, one after another, shifted into
# a whole run: trajectories (NA before entry) and totals by unit, and
# occupancy and sums of values by step. `closed(units, step)` runs the
# units entering at `step` over the steps left and gives its
# simulate_outcomes() result.
shifted_closed_runs <- function(fixture, closed) {
  n <- length(fixture$start)
  steps <- fixture$steps
  parts <- list()
  for (e in sort(unique(fixture$entry))) {
    units <- which(fixture$entry == e)
    parts[[length(parts) + 1L]] <- list(step = e, units = units, run = closed(units, e))
  }
  first <- parts[[1L]]$run
  strategies <- first$strategies
  out <- lapply(strategies, function(k) {
    trajectories <- matrix(NA_integer_, n, steps + 1L)
    totals <- matrix(NA_real_, n, length(first$outcomes))
    state_sums <- matrix(0, steps + 1L, length(first$outcomes))
    for (part in parts) {
      columns <- seq.int(part$step + 1L, steps + 1L)
      trajectories[part$units, columns] <- unclass(part$run$trajectories[[k]])
      totals[part$units, ] <- part$run$totals[[k]]
      state_sums[columns, ] <- state_sums[columns, ] +
        part$run$state_values[, , k] * length(part$units)
    }
    list(trajectories = trajectories, totals = totals, state_sums = state_sums)
  })
  stats::setNames(out, strategies)
}

test_that("an open population runs as the closed runs of its entry cohorts, shifted", {
  f <- open_fixture()
  by_step <- lapply(seq_len(f$steps), function(s) {
    m <- health_transitions
    m[1, ] <- c(0.9 - 0.05 * s, 0.05 + 0.05 * s, 0.03, 0.02)
    m
  })
  values <- list(cost = c("1" = 10, "2" = 40, "3" = 90, "4" = 0),
                 qaly = c("1" = 1, "2" = 0.7, "3" = 0.4, "4" = 0))
  cost_by_step <- outer(c(10, 40, 90, 0), 1 + 0.1 * (0:f$steps))
  rownames(cost_by_step) <- 1:4
  groups <- factor(rep(c("x", "y"), length.out = length(f$start)))
  # Each case: the strategies of a whole run (step 0 on), the same for a
  # cohort entering at `e`, and the timing.
  cases <- list(
    plain = list(
      whole = function() list(a = strategy(health_transitions, values = values),
                              b = strategy(by_step[[1]], values = values)),
      from = function(e) list(a = strategy(health_transitions, values = values),
                              b = strategy(by_step[[1]], values = values)),
      timing = "every_step"),
    # Matrices given per step are read by the run's step: a unit entering
    # at e draws its first move from the matrix of step e + 1.
    by_step = list(
      whole = function() list(a = strategy(by_step, values = values)),
      from = function(e) {
        list(a = strategy(if (e < f$steps) by_step[seq.int(e + 1L, f$steps)] else by_step[[1]],
                          values = values))
      },
      timing = "half_cycle"),
    # Weights of steps given as numbers are by the run's step too.
    weights = list(
      whole = function() list(a = strategy(health_transitions, values = values)),
      from = function(e) list(a = strategy(health_transitions, values = values)),
      timing = seq(0.5, 1.3, by = 0.1)),
    # Values given per step are read by the run's step as well.
    values_by_step = list(
      whole = function() list(a = strategy(health_transitions, values = list(cost = cost_by_step))),
      from = function(e) {
        list(a = strategy(health_transitions,
                          values = list(cost = cost_by_step[, seq.int(e + 1L, f$steps + 1L),
                                                            drop = FALSE])))
      },
      timing = "end"),
    # Matrices by group: each unit keeps its group's.
    groups = list(
      whole = function() list(a = strategy(list(x = health_transitions, y = by_step[[4]]),
                                           values = values)),
      from = function(e) list(a = strategy(list(x = health_transitions, y = by_step[[4]]),
                                           values = values)),
      timing = "every_step", groups = TRUE),
    # Time in state starts at entry.
    by_duration = list(
      whole = function() list(a = strategy(by_duration(by_step[1:3]), values = values)),
      from = function(e) list(a = strategy(by_duration(by_step[1:3]), values = values)),
      timing = "start")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    timing_of <- function(e) if (is.numeric(case$timing)) case$timing[seq.int(e + 1L, f$steps + 1L)] else case$timing
    grouped <- isTRUE(case$groups)
    model <- simulation_model(f$start, case$whole(), entry = f$entry,
                              groups = if (grouped) groups)
    set.seed(11)
    open <- simulate_outcomes(model, f$steps, discount = 0.04, timing = case$timing,
                              keep = "trajectories")
    after_open <- .Random.seed
    set.seed(11)
    oracle <- shifted_closed_runs(f, function(units, e) {
      run <- simulate_outcomes(simulation_model(f$start[units], case$from(e),
                                                groups = if (grouped) groups[units]),
                               f$steps - e,
                               discount = 0.04, timing = timing_of(e), keep = "trajectories")
      # Discounted to the run's step 0, not to the cohort's entry.
      run$totals <- lapply(run$totals, function(t) t / 1.04^e)
      run
    })
    expect_identical(.Random.seed, after_open, info = name)
    for (k in open$strategies) {
      # The run's trajectories carry each unit's entry step besides.
      expect_identical(attr(open$trajectories[[k]], "entry"), f$entry)
      expect_identical(unname(unclass(open$trajectories[[k]])), oracle[[k]]$trajectories,
                       info = paste(name, k), ignore_attr = "entry")
      expect_equal(open$totals[[k]], oracle[[k]]$totals, tolerance = 1e-12,
                   ignore_attr = TRUE, info = paste(name, k))
      expect_equal(open$state_values[, , k] * length(f$start), oracle[[k]]$state_sums,
                   tolerance = 1e-12, ignore_attr = TRUE, info = paste(name, k))
      # Units before entry are in no state; after it, in one.
      counted <- colSums(open$occupancy[, , k])
      expect_equal(unname(counted), vapply(0:f$steps, function(s) sum(f$entry <= s), numeric(1)),
                   info = paste(name, k))
    }
    # The exact cohort: the closed cohorts of the entry cohorts, shifted.
    exact <- cohort_outcomes(model, f$steps, discount = 0.04, timing = case$timing)
    occupancy <- array(0, dim(exact$occupancy))
    mean <- 0
    for (e in unique(f$entry)) {
      units <- which(f$entry == e)
      closed <- cohort_outcomes(simulation_model(f$start[units], case$from(e),
                                                 groups = if (grouped) groups[units]),
                                f$steps - e, discount = 0.04, timing = timing_of(e))
      at <- match(dimnames(closed$occupancy)$state, dimnames(exact$occupancy)$state)
      occupancy[at, seq.int(e + 1L, f$steps + 1L), ] <-
        occupancy[at, seq.int(e + 1L, f$steps + 1L), , drop = FALSE] + closed$occupancy
      mean <- mean + length(units) * closed$mean / 1.04^e
    }
    expect_equal(unclass(exact$occupancy), occupancy, tolerance = 1e-12, ignore_attr = TRUE,
                 info = name)
    expect_equal(exact$mean, mean / length(f$start), tolerance = 1e-12, info = name)
  }
})

test_that("clocks of rates and of time in state start at each unit's entry", {
  # Death by age: a unit's age at its entry is the covariate `age`; the
  # cohort of the open population reads the same ages as the closed
  # cohorts shifted.
  deaths <- clock_table(at = c(0, 52, 55), values = c(0.05, 0.2, 0.6))
  rates <- transition_rates(rate("H", "S", 0.3), rate("H", "D", deaths),
                            rate("S", "D", deaths, multiplier = 2), states = c("H", "S", "D"))
  s <- strategy(rates, values = list(ly = c(H = 1, S = 1, D = 0)))
  ages <- c(50, 51, 53, 50, 54)
  entry <- c(0L, 0L, 3L, 3L, 6L)
  start <- c("H", "S", "H", "H", "S")
  model <- simulation_model(start, s, covariates = data.frame(age = ages), entry = entry)
  open <- cohort_outcomes(model, 9)
  trace <- matrix(0, 3, 10)
  for (e in unique(entry)) {
    units <- which(entry == e)
    closed <- cohort_outcomes(simulation_model(start[units], s,
                                               covariates = data.frame(age = ages[units])),
                              9 - e)
    trace[, seq.int(e + 1L, 10L)] <- trace[, seq.int(e + 1L, 10L)] +
      closed$occupancy[c("H", "S", "D"), , 1]
  }
  expect_equal(unname(open$occupancy[c("H", "S", "D"), , 1]), trace, tolerance = 1e-12)
  # Clocks of time in state in a simulation: NA before entry, 0 at entry.
  m <- simulation_model(c(1L, 1L, 2L), health_transitions, entry = c(0L, 2L, 4L))
  set.seed(3)
  run <- simulate_trajectories(m, 6, keep = "clocks")
  clocks <- attr(run, "clocks")
  expect_true(all(is.na(clocks[2, 1:2])) && all(is.na(clocks[3, 1:4])))
  expect_identical(unname(c(clocks[2, 3], clocks[3, 5])), c(0L, 0L))
  expect_identical(unname(is.na(unclass(run))), unname(is.na(clocks)))
  # Per-unit risks are told the run's steps, and see the units of the
  # entry cohort that moves.
  seen <- list()
  risks <- function(states, time_in_state, step, covariates) {
    seen[[length(seen) + 1L]] <<- c(step = step, units = length(states))
    health_transitions[as.character(states), , drop = FALSE]
  }
  m <- simulation_model(c(1L, 1L, 2L), strategy(health_transitions, unit_risks = risks),
                        entry = c(0L, 3L, 3L))
  set.seed(3)
  simulate_trajectories(m, 5)
  expect_identical(do.call(rbind, seen),
                   cbind(step = c(1:5, 4:5), units = c(rep(1L, 5), 2L, 2L)))
})

test_that("entry at step 0 for all is the closed run, bit for bit, in every runner", {
  start <- rep(1:3, 7)
  closed <- simulation_model(start, sick_sicker())
  zero <- simulation_model(start, sick_sicker(), entry = rep(0, 21))
  expect_null(zero$entry)
  runs <- list(
    outcomes = function(m) simulate_outcomes(m, 12, discount = 0.03, keep = "trajectories"),
    cohort = function(m) cohort_outcomes(m, 12, discount = 0.03),
    replications = function(m) simulate_replications(m, 12, replications = 2, seed = 5,
                                                     discount = 0.03)
  )
  for (name in names(runs)) {
    set.seed(9)
    a <- runs[[name]](closed)
    seed_a <- .Random.seed
    set.seed(9)
    b <- runs[[name]](zero)
    expect_identical(b, a, info = name)
    expect_identical(.Random.seed, seed_a, info = name)
  }
})

test_that("units that enter later change nothing of those that entered before them", {
  start <- rep(c(1L, 2L), 6)
  entry <- rep(c(0L, 1L, 3L), each = 4)
  set.seed(21)
  before <- simulate_outcomes(simulation_model(start, sick_sicker(), entry = entry), 8,
                              keep = "trajectories")
  # Units appended to the population, and the units whose draws they must
  # leave alone: those of the cohorts that entered at earlier steps (a unit
  # joining a cohort draws within that cohort's run, after its other units).
  cases <- list(list(added = c(4L, 4L, 6L), kept = entry <= 3L),
                list(added = c(1L, 2L), kept = entry == 0L),
                list(added = 3L, kept = entry <= 1L))
  for (case in cases) {
    set.seed(21)
    after <- simulate_outcomes(simulation_model(c(start, rep(1L, length(case$added))),
                                                sick_sicker(), entry = c(entry, case$added)),
                               8, keep = "trajectories")
    kept <- which(case$kept)
    for (k in before$strategies) {
      label <- paste(k, toString(case$added))
      expect_identical(unclass(after$trajectories[[k]])[kept, ],
                       unclass(before$trajectories[[k]])[kept, ], info = label)
      expect_identical(after$totals[[k]][kept, ], before$totals[[k]][kept, ], info = label)
    }
  }
})

test_that("the simulation and the cohort of an open population agree, in every runner", {
  start <- rep(1:2, 300)
  entry <- rep(0:5, 100)
  model <- simulation_model(start, sick_sicker(), entry = entry)
  set.seed(4)
  sim <- simulate_outcomes(model, 10, discount = 0.03)
  exact <- cohort_outcomes(model, 10, discount = 0.03)
  z <- abs(sim$mean - exact$mean) / sim$se
  expect_true(all(z < 4), info = paste(round(z, 2), collapse = " "))
  # Replications, chunk by chunk on streams of their own: every unit is
  # counted from its entry on, and each replication agrees with the cohort.
  replicated <- simulate_replications(model, 10, replications = 2, seed = 3, discount = 0.03)
  entered <- vapply(0:10, function(s) sum(entry <= s), numeric(1))
  for (run in replicated$runs) {
    expect_equal(unname(colSums(run$occupancy[, , 1])), entered)
    z <- abs(run$mean - exact$mean) / run$se
    expect_true(all(z < 5), info = paste(round(z, 2), collapse = " "))
  }
  # Parameter sets whose model is open: the cohort PSA is the cohort of
  # each set's model; the simulated PSA agrees within its error.
  sets <- draw_parameter_sets(3, list(p_hs1 = beta_dist(30, 170)), seed = 1)
  open_model <- function(p) simulation_model(start, do.call(sick_sicker, as.list(p)),
                                             entry = entry)
  psa <- cohort_psa(sets, open_model, steps = 10, discount = 0.03)
  for (i in 1:3) {
    one_set <- open_model(psa$parameters[i, , drop = FALSE])
    expect_equal(psa$mean[i, , ], cohort_outcomes(one_set, 10, discount = 0.03)$mean,
                 tolerance = 1e-12, ignore_attr = TRUE)
  }
  sim_psa <- simulate_psa(sets, open_model, steps = 10, discount = 0.03, seed = 2)
  z <- abs(sim_psa$mean - psa$mean) / sim_psa$se
  expect_true(all(z < 5), info = paste(round(z, 2), collapse = " "))
})

test_that("entry steps and start years that a run cannot take are refused", {
  model_with <- function(...) simulation_model(c(1L, 2L, 1L), sick_sicker(), ...)
  refused <- list(
    list(entry = c(0, -1, 2), message = "`entry` must be 0 or more: a unit enters at step -1."),
    list(entry = c(0, 1), message = "`entry` must give each of the 3 units its step of entry"),
    list(entry = c(0, NA, 1), message = "`entry` must give each of the 3 units its step of entry"),
    list(entry = c(0, 1.5, 1), message = "`entry` must give each of the 3 units its step of entry"),
    list(entry = c("0", "1", "1"), message = "`entry` must give each of the 3 units"),
    list(start_year = c(2020, 2021), message = "`start_year` must be NULL or one finite number"),
    list(start_year = NA_real_, message = "`start_year` must be NULL or one finite number")
  )
  for (case in refused) {
    args <- case[names(case) != "message"]
    expect_error(do.call(model_with, args), case$message, fixed = TRUE,
                 info = case$message)
  }
  # Past the last step: the same message from the simulation and the cohort.
  late <- model_with(entry = c(0, 3, 7))
  message <- "`entry` has a unit entering at step 7, past the last step of the run (6)."
  expect_error(simulate_outcomes(late, 6), message, fixed = TRUE)
  expect_error(cohort_outcomes(late, 6), message, fixed = TRUE)
  expect_error(simulate_trajectories(simulation_model(1:3, health_transitions,
                                                      entry = c(0, 3, 7)), 6),
               message, fixed = TRUE)
  # At the last step: the unit counts there and draws nothing.
  set.seed(1)
  last <- simulate_outcomes(model_with(entry = c(0, 3, 6)), 6, keep = "trajectories")
  expect_identical(unname(is.na(unclass(last$trajectories[[1]])[3, ])), c(rep(TRUE, 6), FALSE))
  expect_output(print(model_with(entry = c(0, 3, 6), start_year = 2025)),
                "Entry: 1 unit from step 0, the others at steps 3 to 6")
})

test_that("shares are of the units that have entered, in every table of occupancy", {
  f <- open_fixture()
  model <- simulation_model(f$start, list(a = strategy(health_transitions)), entry = f$entry)
  present <- cumsum(tabulate(f$entry + 1L, f$steps + 1L))
  cohort <- cohort_outcomes(model, f$steps)
  expect_equal(unname(colSums(cohort$trace[, , 1])), rep(1, f$steps + 1L))
  expect_equal(cohort$trace[, , 1], sweep(cohort$occupancy[, , 1], 2L, present, "/"))
  set.seed(3)
  run <- simulate_outcomes(model, f$steps)
  shares <- as.data.frame(run, what = "occupancy")
  expect_equal(as.vector(tapply(shares$share, shares$step, sum)), rep(1, f$steps + 1L))
  set.seed(3)
  trajectories <- simulate_trajectories(model, f$steps)
  table <- state_occupancy(trajectories)
  # Units waiting to enter are in no state: no NA row, and the counts are
  # those of the run's own occupancy.
  expect_false(anyNA(table$state))
  expect_equal(tapply(table$count, table$step, sum), present, ignore_attr = TRUE)
  expect_equal(as.vector(tapply(table$share, table$step, sum)), rep(1, f$steps + 1L))
  matched <- merge(table, shares, by = c("step", "state"))
  expect_identical(matched$count.x, as.integer(matched$count.y))
})
