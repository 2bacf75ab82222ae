#' Expected outcomes of a Markov cohort model
#'
#' The deterministic companion of [simulate_outcomes()]: from the same
#' arguments it computes, with no random numbers, the Markov trace (the
#' share of units expected in each state at each step, by group, from the
#' shares at the start and the matrices by step and group) and the expected
#' outcomes per unit under the same discounting and timing conventions. The
#' means of [simulate_outcomes()] agree with these values up to Monte Carlo
#' error, which makes the cohort model a check of a microsimulation as well
#' as a result of its own.
#'
#' The rows of the matrices are taken as probabilities: every weight must be
#' finite and 0 or more and every row must sum to 1. As in a simulation,
#' units in a state with no row move to the code `-1` and stay there, and a
#' row code given twice uses its first row.
#'
#' @section Time in state:
#' Matrices and values given by [by_duration()] are followed exactly: the
#' cohort carries its shares by group, state and time in state (the clock
#' of [simulate_trajectories()]: 0 at the start, one more after a step that
#' stays in the same spell, 0 after a step into another spell), as a model
#' expanded by hand into tunnel states would. The clock goes from 0 to one
#' less than the longest [by_duration()] list of the strategy, its last
#' level standing for every longer time, and never beyond `steps`. A step
#' uses the matrix for the clock before it; the values of states at step `t`
#' are read with the clock after it.
#'
#' @section Rates and tables by a clock:
#' A strategy of [transition_rates()], and values multiplied by a
#' [clock_table()], are followed exactly per covariate pattern: units of the
#' same group, start state and covariates that the strategy's rates and
#' tables read (age, the columns tables are `by`, the covariates that
#' coefficients name) share one distribution of states at every step. The
#' rows of each pattern are made at every step by the code that makes the
#' simulation's rows, so both engines read tables, hazard ratios and
#' conversions by one rule and refuse the same input with the same message
#' (an age below a table's first row, say). Tables by time in state are read
#' at the pattern's time in state itself, carried as in tunnel states up to
#' `steps`. The cost grows with patterns x states x steps; ages that are not
#' whole make every unit a pattern of its own, which is exact but slower
#' than whole years of age.
#'
#' @section Rates read from occupancy:
#' A rate read from the population's occupancy ([force_of_infection()],
#' [occupancy_rate()]) is computed at every step from the expected numbers
#' of the step before (the shares of all patterns times the number of
#' units), by the rule the simulation applies to its counts. This is the
#' deterministic, mean-field model of the same population: the limit of the
#' simulation as the population grows, not the exact expectation of a
#' finite one (whose rates are random through its counts).
#'
#' @section Value multipliers:
#' A strategy's `value_multipliers` scale the value of a state per unit,
#' and they change no transition: every unit of a group that starts in the
#' same state has the same chance to be in state `s` at step `t`. So the
#' expected sum of the units' values of `s` is that chance times the sum of
#' their factors for `s`, and the cohort uses, for each group and start
#' state, the mean factor of its units. When all the units of a group start
#' in one state (a cohort started from one state, say) this is the mean
#' factor of the group's units. The result is exact: no sampling of
#' covariates is involved.
#'
#' @inheritParams simulate_outcomes
#' @param start Integer codes (or labels) of the units at the start, one per unit:
#'   their shares (by group) are the cohort's start. Only the shares matter,
#'   so one unit per state and group in the right proportions will do;
#'   with value multipliers, the units carry their factors as well (see
#'   the section on value multipliers). Or a model made by
#'   [simulation_model()], which then holds the strategies and the
#'   population (leave `strategies`, `groups`, `spells` and `covariates`
#'   out).
#' @param spells `NULL`, or a list of sets of states sharing one clock of
#'   time in state, as in [simulate_outcomes()]; values and matrices given
#'   by [by_duration()] use it.
#' @param covariates `NULL`, or a data frame with one row per unit (per
#'   element of `start`) whose columns the strategies'
#'   `value_multipliers` name.
#' @returns An object of class `mervak_cohort` with the elements of a
#'   [simulate_outcomes()] result, with expected values in place of
#'   simulated ones: `mean` holds the expected discounted total per unit
#'   (`se` and `totals` are `NA` and `NULL`), `occupancy` and `transitions`
#'   the expected numbers of units, and `trace` the expected share of units
#'   in each state (states x steps x strategies). It has `summary()`,
#'   `print()`, `as.data.frame()` and `plot()` methods.
#' @export
#' @examples
#' cohort <- cohort_outcomes(1L, steps = 30, sick_sicker(), discount = 0.03)
#' cohort
#' summary(cohort)
#' round(cohort$trace[, 1:5, "usual"], 3)
#'
#' # Side by side with a microsimulation of the same model.
#' set.seed(1)
#' run <- simulate_outcomes(rep(1L, 2000), steps = 30, sick_sicker(),
#'                          discount = 0.03)
#' rbind(cohort = cohort$mean[, "cost"], simulated = run$mean[, "cost"])
#'
#' # Time in state: state 2 costs 2000 on entry, 500 once a step has been
#' # spent there.
#' falling <- strategy(health_transitions,
#'                     values = list(cost = by_duration(c("2" = 2000), c("2" = 500))))
#' cohort_outcomes(1L, steps = 10, falling)$mean
cohort_outcomes <- function(start, steps, strategies = NULL, groups = NULL,
                            from_codes = NULL, to_codes = NULL,
                            discount = 0,
                            timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                            check_matrices = TRUE, spells = NULL,
                            covariates = NULL) {
  # The common form is set up directly (the option, for tests, sends every
  # call the general route).
  if (is.null(groups) && is.null(from_codes) && is.null(to_codes) &&
      is.null(spells) && is.null(covariates) &&
      !isFALSE(getOption("mervak.quick_cohort"))) {
    quick <- plain_cohort(start, steps, strategies, discount,
                          timing_word(timing),
                          check_matrices)
    if (!is.null(quick)) return(new_cohort(quick$setup, quick$results))
  }
  model <- as_model(start, strategies = strategies, groups = groups, covariates = covariates,
                    spells = spells, from_codes = from_codes, to_codes = to_codes,
                    check_matrices = check_matrices)
  setup <- model_setup(model, steps, discount, read_timing(timing))
  check_cohort_setup(setup)
  results <- lapply(seq_along(setup$strategies), function(k) cohort_strategy(setup, k))
  new_cohort(setup, results)
}
