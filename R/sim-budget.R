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
#' @section Births:
#' With `births` (made by [births()]; the model needs the covariate `age`)
#' the population grows as in [project_population()], and each world has
#' its own: a unit born to a parent under strategy k is in the world of k
#' (and, in the world of uptake, counts as its parent does times the
#' parent's share of k), and takes the strategy of its world, or in the
#' world of uptake the shares of its year of birth. With
#' `method = "simulation"` the units entering at each step run in parts of
#' the same weights, all strategies in lockstep; then the births of a part
#' are drawn step by step, one random number per unit that may give birth
#' under some strategy, and a birth under each strategy whose chance it is
#' below (so a birth under both of two strategies is one newborn, and the
#' differences stay paired). With `"cohort"` the births are expected, as in
#' [project_population()]. The standard errors of a simulated budget with
#' births are those of sums of independent families (a unit of the model
#' and its descendants), those entering at one step alike.
#'
#' @param model A model made by [simulation_model()]; with `uptake`, it
#'   needs a `start_year`.
#' @param steps Number of steps.
#' @param uptake `NULL`, or the uptake schedule (see "Uptake").
#' @param reference The strategy that units not taken up get and that
#'   differences are taken against, by name or number.
#' @param method `"simulation"` (the default) or `"cohort"`.
#' @param births `NULL`, or births made by [births()] (see "Births").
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
#'   and of their differences (see [summary.mervak_budget()]); with
#'   births, `born` (steps x scenarios: the units born that
#'   enter at each step in each world, expected for the cohort). It has `summary()`,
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
                          method = c("simulation", "cohort"), births = NULL) {
  if (!inherits(model, "mervak_model")) {
    stop("`model` must be a model made by `simulation_model()`.", call. = FALSE)
  }
  method <- match.arg(method)
  if (inherits(uptake, "mervak_births")) {
    stop("`uptake` is made by `births()`: pass it as `births = `.", call. = FALSE)
  }
  if (!is.null(births)) check_population_births(births, model)
  setup <- model_setup(model, steps, discount, read_timing(timing))
  if (method == "cohort") check_cohort_setup(setup)
  read <- if (!is.null(births)) read_population_births(births, setup, model)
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
  budgets <- list(by_strategy = by_strategy, with_uptake = with_uptake,
                  born = if (!is.null(read)) matrix(0, n_t, n_k + 1L))
  if (is.null(read)) {
    # Every unit counts once in every scenario.
    for (c in seq_along(cohorts)) {
      cohort <- cohorts[[c]]
      part <- entry_cohort_setup(setup, cohort$units, cohort$step)
      weights <- list(entry_cohort_weights(setup, cohort$step, no_discount), part$weights)
      sums <- cohort_sums(part, method, weights[[1L]])
      budgets <- add_part_budget(budgets, sums, cohort$step, weights, rep(1, n_k + 1L), shares[c, ])
      if (method == "simulation") {
        variances <- add_cohort_variances(variances, sums, shares[c, ], ref, !is.null(schedule),
                                          variance_strata(alike_codes(setup, cohort$units)))
      }
    }
  } else {
    share_at <- function(step) {
      uptake_shares(schedule, strategies, ref, (setup$start_year %||% NA_real_) +
                      step * setup$cycle_length)[1L, ]
    }
    budgets <- growing_budget(setup, read, method, budgets, share_at, no_discount)
    if (method == "simulation" && setup$units > 0L) {
      variances <- family_variances(variances, budgets$families, setup, ref, length(scenarios))
    }
  }
  by_strategy <- budgets$by_strategy
  with_uptake <- budgets$with_uptake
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
    mcse = if (!is.null(variances)) budget_mcse(variances, scenarios, setup$outcomes),
    born = if (!is.null(read)) {
      matrix(budgets$born[, seq_along(scenarios)], n_t,
             dimnames = list(step = steps_of, scenario = scenarios))
    }
  ), class = "mervak_budget")
}

# Adds the sums of a part of the population entering at `step` (see
# cohort_sums()) to the budgets by strategy and under uptake, with the
# weights of its steps (undiscounted, discounted). Each of its units
# counts `w[k]` times in the world of strategy k, and `w[n_k + 1]` times in
# the world of uptake, where it takes strategy k in the share `share[k]`.
add_part_budget <- function(budgets, sums, step, weights, w, share) {
  rows <- seq.int(step + 1L, dim(budgets$by_strategy)[1L])
  uptake <- w[length(sums) + 1L]
  for (k in seq_along(sums)) {
    for (d in 1:2) {
      value <- sums[[k]]$state * weights[[d]]$state +
        sums[[k]]$transition * weights[[d]]$transition
      budgets$by_strategy[rows, , k, d] <- budgets$by_strategy[rows, , k, d] + w[k] * value
      budgets$with_uptake[rows, , d] <- budgets$with_uptake[rows, , d] +
        (uptake * share[k]) * value
    }
  }
  budgets
}

# The budgets of a population that grows by births (see budget_impact()).
# Units carry a weight in the world of each strategy and in the world of
# uptake: the units of the model 1 in each; a unit born to a parent under
# strategy k counts in k's world as its parent does, not in the others',
# and in the world of uptake as its parent does times the parent's share
# of k. The units entering at each step run in parts of one weight each
# (one pattern each in the cohort), all strategies in lockstep; then the
# part's births are drawn step by step with one random number per unit
# that may give birth under some strategy, a birth under strategy k when
# it is below the unit's chance under k (the cohort: expected births under
# each strategy).
growing_budget <- function(setup, read, method, budgets, share_at, undiscounted) {
  n_k <- length(setup$strategies)
  states <- run_states(setup$start_codes, setup$plans)
  population <- list(start_codes = setup$start_codes, groups = setup$groups,
                     covariates = setup$covariates,
                     entry = setup$entry %||% integer(setup$units),
                     weight = matrix(1, setup$units, n_k + 1L))
  if (method == "simulation") {
    # Each unit's family (the unit of the model it descends from, or is),
    # and the totals of each family in each world.
    population$family <- seq_len(setup$units)
  }
  for (e in 0:setup$steps) {
    entering <- which(population$entry == e)
    if (method == "cohort" && length(entering) > 1L) {
      population <- merge_alike(population, entering)
      entering <- which(population$entry == e)
    }
    if (length(entering) == 0L) next
    grown <- grown_setup(setup, population)
    share <- share_at(e)
    parts <- if (method == "cohort") as.list(entering) else units_by_weight(population$weight, entering)
    for (units in parts) {
      part <- entry_cohort_setup(grown, units, e)
      weights <- list(entry_cohort_weights(setup, e, undiscounted), part$weights)
      sums <- cohort_sums(part, method, weights[[1L]], keep_states = TRUE)
      w <- population$weight[units[1L], ]
      budgets <- add_part_budget(budgets, sums, e, weights, w, share)
      if (method == "simulation") {
        budgets$families <- add_family_totals(budgets$families, sums, population$family[units],
                                              w, share, setup$units)
      }
      newborns <- if (method == "simulation") {
        drawn_newborns(sums, units, e, read, grown)
      } else {
        expected_newborns(sums, units, e, read, grown, states, part$states)
      }
      for (t in seq_len(setup$steps - e) + e - 1L) {
        born <- newborns[[t - e + 1L]]
        if (is.null(born)) next
        # The newborns' weights in each world, from their parents' (as
        # above).
        weight <- cbind(born$by_strategy * rep(w[seq_len(n_k)], each = nrow(born$by_strategy)),
                        w[n_k + 1L] * as.vector(born$by_strategy %*% share))
        budgets$born[t + 2L, ] <- budgets$born[t + 2L, ] + colSums(weight)
        population <- add_newborns(population, read, born$parents, t + 1L, weight, born$drawn)
      }
    }
  }
  budgets
}

# Adds the totals of a part's units (see cohort_sums()), of weights `w`,
# to those of their families in each world: families x outcome columns x
# (strategies, uptake).
add_family_totals <- function(families, sums, family, w, share, n_families) {
  n_k <- length(sums)
  if (is.null(families)) families <- array(0, c(n_families, ncol(sums[[1L]]$totals), n_k + 1L))
  uptake <- 0
  at <- sort(unique(family))
  for (k in seq_len(n_k)) {
    by_family <- rowsum(sums[[k]]$totals, family, reorder = TRUE)
    families[at, , k] <- families[at, , k] + w[k] * by_family
    uptake <- uptake + share[k] * by_family
  }
  families[at, , n_k + 1L] <- families[at, , n_k + 1L] + w[n_k + 1L] * uptake
  families
}

# The units of `entering` in groups of the same weights (rows of `weight`),
# in the order of their first unit.
units_by_weight <- function(weight, entering) {
  codes <- codes_of_rows(lapply(seq_len(ncol(weight)), function(j) weight[entering, j]))
  unname(split(entering, codes))
}

# The births drawn from a simulated part (the units `units` entering at
# `e`, with their trajectories under every strategy in `sums`; see
# draw_births()), step by step from `e` to the last but one: NULL, or the
# parents (positions), whether each was born under each strategy
# (`by_strategy`, parents x strategies, 0 or 1) and the covariates drawn.
drawn_newborns <- function(sums, units, e, read, grown) {
  born <- draw_births(lapply(sums, `[[`, "trajectories"), units, e, read, grown)
  lapply(seq_len(grown$steps - e) + e - 1L, function(t) {
    these <- born$step == t
    if (!any(these)) return(NULL)
    list(parents = units[born$parent[these]],
         by_strategy = born$born[these, , drop = FALSE] + 0,
         drawn = born$drawn[these, , drop = FALSE])
  })
}

# The expected births of one pattern of the cohort (unit `units`, entering
# at `e`, with its occupancy under every strategy in `sums`), as
# drawn_newborns() gives them: the expected births under each strategy of
# one unit of the pattern.
expected_newborns <- function(sums, units, e, read, grown, states, part_states) {
  age0 <- grown$covariates$age[units]
  expected <- vapply(sums, function(k) {
    shares <- k$occupancy[match(states, part_states), , drop = FALSE]
    shares[is.na(shares)] <- 0
    expected_births_of(shares, states, read, grown$covariates, units, age0, e,
                       grown$steps, 1)
  }, numeric(grown$steps - e))
  expected <- matrix(expected, grown$steps - e)
  lapply(seq_len(nrow(expected)), function(j) {
    if (all(expected[j, ] <= 0)) return(NULL)
    list(parents = units, by_strategy = expected[j, , drop = FALSE])
  })
}

# Adds one entry cohort's part of the variances of the simulated totals
# (see budget_impact()): each unit's total over its steps under each
# scenario (under uptake, the strategies' totals weighed by the cohort's
# shares), and its difference from the reference's, as `n` times the
# sample variance over the cohort's `n` units. A cohort of one unit gives
# no variance: NA.
add_cohort_variances <- function(variances, sums, shares, ref, uptake, strata) {
  totals <- lapply(sums, `[[`, "totals")
  if (uptake) totals[[length(totals) + 1L]] <- Reduce(`+`, Map(`*`, totals, shares))
  add_variances(variances, totals, ref, strata)
}

# With births, the units of the model and their descendants (a family)
# are independent, those entering at one step alike: the variances are
# those of the families' totals (`families`: families x outcome columns x
# worlds), as add_variances() takes them, entry step by entry step.
family_variances <- function(variances, families, setup, ref, n_scenarios) {
  entry <- setup$entry %||% integer(setup$units)
  for (step in unique(entry)) {
    these <- which(entry == step)
    totals <- lapply(seq_len(n_scenarios), function(s) matrix(families[these, , s], length(these)))
    variances <- add_variances(variances, totals, ref, variance_strata(alike_codes(setup, these)))
  }
  variances
}

# Adds to `variances` those of the sums of independent units' `totals` (a
# units x outcome columns matrix per scenario: the outcomes undiscounted,
# then discounted when the discount is not 0) and of their differences
# from the reference's.
add_variances <- function(variances, totals, ref, strata = NULL) {
  # The columns of the undiscounted and of the discounted totals.
  n_o <- dim(variances$totals)[2L]
  columns <- list(seq_len(n_o), if (ncol(totals[[1L]]) > n_o) n_o + seq_len(n_o) else seq_len(n_o))
  add <- function(into, s, variance) {
    for (d in 1:2) into[s, , d] <- into[s, , d] + variance[columns[[d]]]
    into
  }
  for (s in seq_along(totals)) {
    variances$totals <- add(variances$totals, s, sum_variance(totals[[s]], strata = strata))
    if (s != ref) {
      variances$differences <- add(variances$differences, s,
                                   sum_variance(totals[[s]], totals[[ref]], strata))
    }
  }
  variances
}

# The estimated variance of the column sums of a units x outcomes matrix of
# independent units (of x - y, with `y`): n times each column's sample
# variance; with `strata` (see variance_strata()), the sum of that of each
# stratum.
sum_variance <- function(x, y = NULL, strata = NULL) {
  n <- nrow(x)
  if (n < 2L) return(rep(NA_real_, ncol(x)))
  if (is.null(strata)) return(n * column_moments(x, y)$m2 / (n - 1))
  .Call(`_mervak_stratified_sum_variance`, x, y, strata, max(strata))
}

# The strata of units alike (`alike`, codes 1, 2, ... by first appearance,
# see alike_codes()) whose totals vary only by chance, as codes 1, 2, ...
# by unit: the variance of a sum is the sum of theirs, not inflated by the
# differences between units unlike. Units alike to no other are one
# stratum together (with the largest stratum when there is one such unit).
# NULL when that leaves one stratum.
variance_strata <- function(alike) {
  strata <- alike
  size <- tabulate(strata)
  if (all(size > 1L)) return(if (length(size) == 1L) NULL else strata)
  alone <- size[strata] == 1L
  if (sum(alone) == 1L) strata[alone] <- which.max(size)
  if (sum(alone) > 1L) strata[alone] <- 0L
  strata <- match(strata, unique(strata))
  if (max(strata) == 1L) NULL else strata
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
cohort_sums <- function(part, method, undiscounted, keep_states = FALSE) {
  if (method == "simulation") {
    n_o <- length(part$outcomes)
    doubled <- any(part$discount != 0)
    if (doubled) {
      part$tables <- lapply(part$tables, function(tables) c(tables, tables))
      part$outcomes <- rep(part$outcomes, 2L)
      part$weights <- list(state = cbind(undiscounted$state, part$weights$state),
                           transition = cbind(undiscounted$transition, part$weights$transition))
    }
    found <- outcome_pass(part, keep_states, counts = FALSE)
    first <- seq_len(n_o)
    return(lapply(found, function(k) {
      list(state = k$state_values[, first, drop = FALSE] * part$units,
           transition = k$transition_values[, first, drop = FALSE] * part$units,
           totals = k$totals, trajectories = k$trajectories)
    }))
  }
  lapply(seq_along(part$strategies), function(k) {
    found <- cohort_strategy(part, k)
    list(state = found$state_values * part$units,
         transition = found$transition_values * part$units,
         occupancy = if (keep_states) found$occupancy)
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
