# Budget impact: what a population spends (and gains) step by step under
# each strategy, and under an uptake schedule that puts a share of each
# year's new units on other strategies than the reference.

#' Budget impact of strategies over calendar time
#'
#' Adds up the outcomes of the whole population at every step, as a payer's
#' budget counts them: under each strategy given to every unit, and, with an
#' `uptake` schedule, in a world where the units entering in a calendar
#' year take the other strategies in the shares of that year and the
#' reference for the rest. The population is the model's, with its
#' prevalent units (entry at step 0) and the units that enter later (see
#' `entry` in [simulation_model()]).
#'
#' @section What is counted:
#' The budget of a step is the sum over the units of the values counted at
#' that step, with the weights of `timing` applied to each unit's own steps
#' from its entry (see "Discounting and timing" in [simulate_outcomes()]):
#' undiscounted (`value`) and discounted to step 0 (`discounted`, at the
#' rates of `discount`). With `method = "simulation"` the units are those
#' simulated, all strategies in lockstep on the same random numbers (so
#' the run draws what [simulate_outcomes()] draws for the model and seed,
#' and the differences between strategies are paired); with `"cohort"`
#' the budgets are the exact expected values of the same population.
#'
#' @section Uptake:
#' `uptake` is a data frame with a column `year` (calendar years, each
#' once, increasing) and a column per strategy other than the reference,
#' named by the strategy, holding the share of the units entering in that
#' year that take it; the shares of a year must add up to at most 1, and
#' the rest take the reference. A unit's year of entry is
#' `start_year + entry * cycle_length`; it reads the last row of `uptake`
#' whose year is at or before it, the last row for every later year, and a
#' unit entering before the first year is refused. Units at step 0 read the
#' row of the start year. A unit keeps its strategy from entry on. The
#' world with uptake is the sum over the units of each strategy's budget
#' weighed by the unit's shares: the expected budget of the random
#' assignment, with the variation of the assignment itself removed.
#'
#' @param model A model made by [simulation_model()]; with `uptake`, it
#'   needs a `start_year`.
#' @param steps Number of steps.
#' @param uptake `NULL`, or the uptake schedule (see "Uptake").
#' @param reference The strategy that units not taken up get and that
#'   differences are taken against, by name or number.
#' @param method `"simulation"` (the default) or `"cohort"`.
#' @inheritParams simulate_outcomes
#' @returns An object of class `mervak_budget`: a list with `strategies`,
#'   `reference`, `outcomes`, `scenarios` (the strategies, then `"uptake"`
#'   with an uptake schedule), `steps` (0 to the last), `years` (the
#'   calendar year of each step, or `NULL` without a start year),
#'   `entered` (the number of units entering at each step), `shares` (entry
#'   cohorts x strategies: the share of each strategy among the units of
#'   each entry step), `method`, `discount`, `timing`, and `budget`, a data
#'   frame with a row per scenario, step and outcome (`scenario`, `step`,
#'   `year`, `outcome`, `value`, `discounted`), and for the simulation
#'   `mcse`, the Monte Carlo standard errors of the totals over the steps
#'   and of their differences (see [summary.mervak_budget()]). It has `summary()`,
#'   `print()`, `as.data.frame()`, `plot()` and `autoplot()` methods.
#' @seealso [summary.mervak_budget()], [plot.mervak_budget()].
#' @export
#' @examples
#' # 1,000 prevalent patients and 200 new ones a year, from 2025; the
#' # treatment taken by 20% of the new patients in 2025, rising to 60%.
#' entry <- c(rep(0L, 1000), rep(1:5, each = 200))
#' model <- simulation_model(rep(2L, 2000), sick_sicker(), entry = entry,
#'                           start_year = 2025)
#' uptake <- data.frame(year = 2025:2029, treatment = c(0.2, 0.3, 0.4, 0.5, 0.6))
#' budget <- budget_impact(model, steps = 5, uptake = uptake, method = "cohort",
#'                         discount = 0.03)
#' budget
#' summary(budget)
#' plot(budget)
budget_impact <- function(model, steps, uptake = NULL, reference = 1, discount = 0,
                          timing = c("every_step", "start", "end", "half_cycle",
                                     "average_start", "average_middle", "simpson"),
                          method = c("simulation", "cohort")) {
  if (!inherits(model, "mervak_model")) {
    stop("`model` must be a model made by `simulation_model()`.", call. = FALSE)
  }
  method <- match.arg(method)
  setup <- model_setup(model, steps, discount, read_timing(timing))
  if (method == "cohort") check_cohort_setup(setup)
  strategies <- setup$strategies
  ref <- strategy_index(reference, strategies)
  cohorts <- entry_cohorts(setup)
  if (is.null(cohorts)) cohorts <- list(list(step = 0L, units = seq_len(setup$units)))
  entry_steps <- vapply(cohorts, `[[`, integer(1), "step")
  schedule <- read_uptake(uptake, strategies, ref, setup$start_year)
  entry_years <- if (is.null(setup$start_year)) rep(NA_real_, length(cohorts)) else
    setup$start_year + entry_steps * setup$cycle_length
  shares <- uptake_shares(schedule, strategies, ref, entry_years)
  n_t <- setup$steps + 1L
  n_o <- length(setup$outcomes)
  n_k <- length(strategies)
  # Budgets by step x outcome x strategy, undiscounted and discounted.
  by_strategy <- array(0, c(n_t, n_o, n_k, 2L))
  with_uptake <- array(0, c(n_t, n_o, 2L))
  no_discount <- stats::setNames(numeric(n_o), setup$outcomes)
  scenarios <- c(strategies, if (!is.null(schedule)) "uptake")
  # The simulation's variances of the totals over the steps: scenarios x
  # outcomes x (undiscounted, discounted), of the totals and of their
  # differences from the reference.
  variances <- if (method == "simulation") {
    list(totals = array(0, c(length(scenarios), n_o, 2L)),
         differences = array(0, c(length(scenarios), n_o, 2L)))
  }
  for (c in seq_along(cohorts)) {
    cohort <- cohorts[[c]]
    part <- entry_cohort_setup(setup, cohort$units, cohort$step)
    weights <- list(entry_cohort_weights(setup, cohort$step, no_discount), part$weights)
    sums <- cohort_sums(part, method, weights[[1L]])
    rows <- seq.int(cohort$step + 1L, n_t)
    for (k in seq_len(n_k)) {
      for (d in 1:2) {
        value <- sums[[k]]$state * weights[[d]]$state +
          sums[[k]]$transition * weights[[d]]$transition
        by_strategy[rows, , k, d] <- by_strategy[rows, , k, d] + value
        with_uptake[rows, , d] <- with_uptake[rows, , d] + shares[c, k] * value
      }
    }
    if (method == "simulation") {
      variances <- add_cohort_variances(variances, sums, shares[c, ], ref, !is.null(schedule))
    }
  }
  totals <- array(0, c(n_t, n_o, length(scenarios), 2L))
  totals[, , seq_len(n_k), ] <- by_strategy
  if (!is.null(schedule)) totals[, , n_k + 1L, ] <- with_uptake
  steps_of <- seq_len(n_t) - 1L
  years <- if (!is.null(setup$start_year)) setup$start_year + steps_of * setup$cycle_length
  n_sc <- length(scenarios)
  budget <- data.frame(
    scenario = factor(rep(scenarios, each = n_t * n_o), scenarios),
    step = rep(steps_of, times = n_o * n_sc),
    year = if (is.null(years)) NA_real_ else rep(years, times = n_o * n_sc),
    outcome = factor(rep(rep(setup$outcomes, each = n_t), times = n_sc), setup$outcomes),
    value = as.vector(totals[, , , 1L]),
    discounted = as.vector(totals[, , , 2L])
  )
  entered <- tabulate((setup$entry %||% integer(setup$units)) + 1L, n_t)
  structure(list(
    strategies = strategies, reference = strategies[ref], outcomes = setup$outcomes,
    scenarios = scenarios, steps = steps_of, years = years, entered = entered,
    shares = matrix(shares, length(cohorts), n_k,
                    dimnames = list(entry = entry_steps, strategy = strategies)),
    uptake = schedule, method = method, discount = setup$discount,
    timing = setup$timing, units = setup$units, budget = budget,
    mcse = if (!is.null(variances)) budget_mcse(variances, scenarios, setup$outcomes)
  ), class = "mervak_budget")
}

# Adds one entry cohort's part of the variances of the simulated totals
# (see budget_impact()): each unit's total over its steps under each
# scenario (under uptake, the strategies' totals weighed by the cohort's
# shares), and its difference from the reference's, as `n` times the
# sample variance over the cohort's `n` units. A cohort of one unit gives
# no variance: NA.
add_cohort_variances <- function(variances, sums, shares, ref, uptake) {
  totals <- lapply(sums, `[[`, "totals")
  if (uptake) totals[[length(totals) + 1L]] <- Reduce(`+`, Map(`*`, totals, shares))
  # The columns of the undiscounted and of the discounted totals.
  n_o <- dim(variances$totals)[2L]
  columns <- list(seq_len(n_o), if (ncol(totals[[1L]]) > n_o) n_o + seq_len(n_o) else seq_len(n_o))
  add <- function(into, s, variance) {
    for (d in 1:2) into[s, , d] <- into[s, , d] + variance[columns[[d]]]
    into
  }
  for (s in seq_along(totals)) {
    variances$totals <- add(variances$totals, s, sum_variance(totals[[s]]))
    if (s != ref) {
      variances$differences <- add(variances$differences, s,
                                   sum_variance(totals[[s]], totals[[ref]]))
    }
  }
  variances
}

# The estimated variance of the column sums of a units x outcomes matrix of
# independent units (of x - y, with `y`): n times each column's sample
# variance.
sum_variance <- function(x, y = NULL) {
  n <- nrow(x)
  if (n < 2L) return(rep(NA_real_, ncol(x)))
  n * column_moments(x, y)$m2 / (n - 1)
}

# The Monte Carlo standard errors of a simulated budget's totals over the
# steps (and of their differences from the reference), as summary() puts
# them beside the totals: data frames of `scenario`, `outcome`, `value`
# and `discounted`.
budget_mcse <- function(variances, scenarios, outcomes) {
  frame <- function(v) {
    data.frame(scenario = factor(rep(scenarios, times = length(outcomes)), scenarios),
               outcome = factor(rep(outcomes, each = length(scenarios)), outcomes),
               value = sqrt(as.vector(v[, , 1L])), discounted = sqrt(as.vector(v[, , 2L])))
  }
  list(totals = frame(variances$totals), differences = frame(variances$differences))
}

# The sums over the units of one closed setup (an entry cohort) of the
# values of states and of transitions counted at each of its steps, per
# strategy: steps x outcomes matrices, undiscounted and unweighted. The
# simulation gives also each unit's totals over its steps: units x
# outcomes, undiscounted (with the weights `undiscounted`, the timing's
# without discounting) and then, when the discount is not 0, discounted
# (one pass counts every outcome twice).
cohort_sums <- function(part, method, undiscounted) {
  if (method == "simulation") {
    n_o <- length(part$outcomes)
    doubled <- any(part$discount != 0)
    if (doubled) {
      part$tables <- lapply(part$tables, function(tables) c(tables, tables))
      part$outcomes <- rep(part$outcomes, 2L)
      part$weights <- list(state = cbind(undiscounted$state, part$weights$state),
                           transition = cbind(undiscounted$transition, part$weights$transition))
    }
    found <- outcome_pass(part, FALSE)
    first <- seq_len(n_o)
    return(lapply(found, function(k) {
      list(state = k$state_values[, first, drop = FALSE] * part$units,
           transition = k$transition_values[, first, drop = FALSE] * part$units,
           totals = k$totals)
    }))
  }
  lapply(seq_along(part$strategies), function(k) {
    found <- cohort_strategy(part, k)
    list(state = found$state_values * part$units,
         transition = found$transition_values * part$units)
  })
}

# The uptake schedule, checked: NULL, or a data frame of `year` and a share
# column per strategy other than the reference (those it lacks take none).
read_uptake <- function(uptake, strategies, ref, start_year) {
  if (is.null(uptake)) return(NULL)
  if (!is.data.frame(uptake) || nrow(uptake) == 0L || !("year" %in% names(uptake))) {
    stop("`uptake` must be a data frame with a column `year` and a column of shares per strategy taken up.",
         call. = FALSE)
  }
  if (is.null(start_year)) {
    stop("An uptake schedule is by calendar year: give the model a `start_year`.",
         call. = FALSE)
  }
  years <- uptake$year
  if (!is.numeric(years) || anyNA(years) || any(!is.finite(years)) ||
      is.unsorted(years, strictly = TRUE)) {
    stop("The years of `uptake` must be finite numbers, each once, in increasing order.",
         call. = FALSE)
  }
  taken <- setdiff(names(uptake), "year")
  if (length(taken) == 0L) {
    stop("`uptake` has no column of shares: name one by a strategy other than the reference.",
         call. = FALSE)
  }
  unknown <- setdiff(taken, strategies)
  if (length(unknown) > 0L) {
    stop(sprintf("`uptake` has the column%s %s, which name%s no strategy (strategies: %s).",
                 if (length(unknown) == 1L) "" else "s", quoted(unknown),
                 if (length(unknown) == 1L) "s" else "", quoted(strategies)), call. = FALSE)
  }
  if (strategies[ref] %in% taken) {
    stop(sprintf("`uptake` gives shares of the reference \"%s\", which takes the rest: leave it out.",
                 strategies[ref]), call. = FALSE)
  }
  for (name in taken) {
    share <- uptake[[name]]
    if (!is.numeric(share) || anyNA(share) || any(share < 0) || any(share > 1)) {
      stop(sprintf("The shares of \"%s\" in `uptake` must be numbers from 0 to 1.", name),
           call. = FALSE)
    }
  }
  shares <- as.matrix(uptake[taken])
  total <- rowSums(shares)
  over <- which(total > 1 + 1e-12)
  if (length(over) > 0L) {
    stop(sprintf("The shares of `uptake` add up to %s in year %s: they must add up to at most 1 (the reference takes the rest).",
                 format(total[over[1L]]), format(years[over[1L]])), call. = FALSE)
  }
  data.frame(year = as.double(years), uptake[taken], check.names = FALSE)
}

# The share of each strategy (columns) among the units entering in each of
# `years` (rows): the schedule's row of the year, the reference the rest;
# without a schedule, the reference for all.
uptake_shares <- function(schedule, strategies, ref, years) {
  shares <- matrix(0, length(years), length(strategies))
  if (is.null(schedule)) {
    shares[, ref] <- 1
    return(shares)
  }
  row <- findInterval(years, schedule$year)
  if (any(row == 0L)) {
    stop(sprintf("Units enter in %s, before the first year of `uptake` (%s).",
                 format(min(years[row == 0L])), format(schedule$year[1L])), call. = FALSE)
  }
  for (name in setdiff(names(schedule), "year")) {
    shares[, match(name, strategies)] <- schedule[[name]][row]
  }
  shares[, ref] <- 1 - rowSums(shares[, -ref, drop = FALSE])
  shares
}
