#' Simulate the outcomes of one or several strategies
#'
#' Runs every strategy on the same population, unit by unit and step by step
#' as [simulate_trajectories()] does, and adds up the outcomes the strategies
#' give values for: for every unit its discounted total of each outcome, and
#' for every step the mean value per unit, the number of units in each state
#' and the number of transitions between each pair of states.
#'
#' @section Common random numbers:
#' All strategies run in one pass, in lockstep: for each unit and step one
#' uniform number is drawn (when at least one strategy has a row for the
#' unit's state) and every strategy that draws uses that same number. So
#' unit `i` at step `s` meets the same chance in every strategy: strategies
#' with the same matrices give the same trajectories, and strategies that
#' differ only a little give paths that differ only where the difference
#' matters. This is what makes the increments between strategies precise:
#' the standard error of a paired difference is much smaller than that of
#' two independent runs. With one strategy the run draws what
#' [simulate_trajectories()] draws and leaves the generator where it does.
#'
#' Nothing is stored per step and unit unless `keep = "trajectories"`: the
#' totals, the sums by step and the counts are added up in the same pass as
#' the draws, so memory grows with units times outcomes and with steps times
#' states squared, never with units times steps.
#'
#' @section Discounting and timing:
#' An outcome with the discount rate `r` weighs a value counted at step `t`
#' by `1 / (1 + r)^(t * cycle_length)`: the rate is per unit of the model's
#' time (per year for a model whose `cycle_length` is in years; see
#' [simulation_model()]), and per step with the default cycle length of 1. `timing` says which values of states a unit's total
#' adds up, with `v_t` the value of its state at step `t` and `T` the last
#' step:
#' * `"every_step"`: `v_0, v_1, ..., v_T`, each at its own weight (the start
#'   of the first cycle and the end of every cycle);
#' * `"start"`: `v_0, ..., v_(T-1)` (the start of each cycle);
#' * `"end"`: `v_1, ..., v_T` (the end of each cycle);
#' * `"half_cycle"`: for each cycle from `t - 1` to `t`, the mean of its
#'   weighted start and end values, that is `v_0` and `v_T` at half their
#'   weight and the others at full weight; with `steps = 0` there is no
#'   cycle and the total is 0;
#' * `"average_start"`: for each cycle, the mean of its start and end values
#'   `(v_(t-1) + v_t) / 2`, discounted at the start of the cycle, by
#'   `1 / (1 + r)^(t - 1)` (the "life-table" method some cohort packages
#'   use);
#' * `"average_middle"`: the same mean discounted at the middle of the
#'   cycle, by `1 / (1 + r)^(t - 1/2)`;
#' * `"simpson"`: Simpson's 1/3 rule over each pair of cycles, `v_0, v_1,
#'   v_2, ..., v_T` at `1/3, 4/3, 2/3, 4/3, ..., 4/3, 1/3` of their weight
#'   (the within-cycle correction of the DARTH group's cohort tutorials);
#'   for an odd number of cycles the last three take the 3/8 rule
#'   (`3/8, 9/8, 9/8, 3/8`), one cycle takes the trapezoid and no cycle
#'   counts nothing;
#' * numbers, one per step from 0 to `T`: the value at step `t` counts at
#'   that fraction of its weight (weights of a correction of your own).
#'
#' A continuous rate `rho` (a value at time `t` weighed by `exp(-rho t)`)
#' is the rate `exp(rho) - 1`: for example `log(1.03)` continuous is 3%
#' here.
#'
#' Values of transitions are the same under every timing: a move at step
#' `t` (from the state at `t - 1` to the state at `t`) is counted once at
#' the weight of step `t`.
#'
#' For example, with two steps, values `v_0 = 10`, `v_1 = 20`, `v_2 = 30`
#' and a rate of 0.1 (weights 1, 1/1.1 and 1/1.21), a unit's totals are
#' `10 + 20/1.1 + 30/1.21 = 52.98` (`"every_step"`), `10 + 20/1.1 = 28.18`
#' (`"start"`), `20/1.1 + 30/1.21 = 42.98` (`"end"`) and
#' `10/2 + 20/1.1 + 30/1.21/2 = 35.58` (`"half_cycle"`),
#' `15 + 25/1.1 = 37.73` (`"average_start"`) and
#' `15/1.1^0.5 + 25/1.1^1.5 = 35.97` (`"average_middle"`); a transition value
#' of 5 at step 2 adds `5/1.21 = 4.13` to each.
#'
#' @inheritParams simulate_trajectories
#' @param start Integer codes of the units at the start, one per unit
#'   (or their labels, with matrices whose states have names; see
#'   [simulate_trajectories()]); every strategy starts from them. Results
#'   then show the states by their labels, and values name them by labels.
#'   Or a model made by [simulation_model()], which then holds the
#'   strategies and the population (leave `strategies`, `groups`,
#'   `from_codes`, `to_codes`, `spells` and `covariates` out; the model's
#'   own `check_matrices` applies).
#' @param strategies A named list of strategies made by [strategy()], or one
#'   strategy. A strategy's `unit_risks` gives its units rows of their own
#'   (see [simulate_trajectories()]), with `covariates` as they are given.
#' @param groups `NULL` (one group), or a factor (or a vector turned into
#'   one) giving each unit's group; the matrices and values given by group
#'   are used for the units of that group.
#' @param from_codes,to_codes Integer codes of the rows and columns of every
#'   matrix of every strategy. By default each matrix's row and column names.
#' @param discount The discount rate per unit of the model's time (per step
#'   unless a model made by [simulation_model()] gives another
#'   `cycle_length`): one number for every outcome, or a vector named by the
#'   outcomes with a rate for each. Rates are fractions from 0 (the default,
#'   no discounting) up to but not including 1: 0.03 for 3% a year in a
#'   model of yearly steps; a rate of 1 or more is refused.
#' @param timing Which steps the values of states are counted at: one of
#'   `"every_step"`, `"start"`, `"end"`, `"half_cycle"`, `"average_start"`,
#'   `"average_middle"` and `"simpson"`, or weights of the steps given as
#'   numbers, one per step from 0 to `steps` (see "Discounting and timing"
#'   in [simulate_outcomes()]).
#' @param check_matrices If `TRUE` (the default), every matrix of every
#'   strategy is checked once per call by the rules of
#'   [simulate_trajectories()]; `FALSE` skips the rules but never the
#'   unusable weights.
#' @param spells `NULL`, or a list of sets of states sharing one clock of
#'   time in state (see [simulate_trajectories()]); values and matrices
#'   given by [by_duration()] use it.
#' @param covariates `NULL`, or a data frame with one row per unit whose
#'   columns the strategies' `value_multipliers` name.
#' @param keep What to keep: the outcomes, the occupancy and the transitions
#'   (`"outcomes"`, `"occupancy"`, `"transitions"`) are always kept, with
#'   memory independent of the number of steps times units; add
#'   `"trajectories"` to keep every strategy's [simulate_trajectories()]
#'   result as well. Other words (`"clocks"`) are an error naming what can
#'   be kept.
#' @returns An object of class `mervak_outcomes`, a list with the elements
#'   * `strategies`, `outcomes`: their names;
#'   * `states`: the state codes of the tables below, increasing, with `-1`
#'     (units with no row) among them and `NA` last;
#'   * `units`, `steps`, `discount` (a rate per outcome), `timing`;
#'   * `totals`: per strategy, a matrix of the discounted total of each
#'     outcome (columns) for each unit (rows);
#'   * `mean`, `se`: strategies x outcomes matrices of the mean total per
#'     unit and its Monte Carlo standard error;
#'   * `se_difference`: strategies x strategies x outcomes, the standard
#'     error of the mean paired difference of two strategies;
#'   * `state_values`, `transition_values`: arrays steps x outcomes x
#'     strategies of the undiscounted mean value per unit counted at each
#'     step (row `t + 1` is step `t`), from states and from transitions;
#'   * `weights`: the weight each step's values of states (`state`) and of
#'     transitions (`transition`) get in the totals, steps x outcomes;
#'   * `occupancy`: array states x steps x strategies of the number of units
#'     in each state at each step;
#'   * `transitions`: array from x to x steps (1 to `steps`) x strategies of
#'     the number of units that moved from one state to another at each step;
#'   * `trajectories`: with `"trajectories"` in `keep`, a list of one
#'     trajectory matrix per strategy; otherwise `NULL`.
#'
#'   It has `summary()`, `print()`, `as.data.frame()` and `plot()` methods
#'   (and `autoplot()` when ggplot2 is installed).
#' @seealso [cohort_outcomes()] for the exact expected values of the same
#'   input, [summary.mervak_outcomes()] for means, increments and the ICER.
#' @export
#' @examples
#' set.seed(1)
#' model <- sick_sicker()
#' run <- simulate_outcomes(rep(1L, 2000), steps = 30, model, discount = 0.03)
#' run
#' summary(run)
#' head(as.data.frame(run))
#' plot(run)
simulate_outcomes <- function(start, steps, strategies = NULL, groups = NULL,
                              from_codes = NULL, to_codes = NULL,
                              discount = 0,
                              timing = c("every_step", "start", "end", "half_cycle",
                                         "average_start", "average_middle", "simpson"),
                              keep = "outcomes",
                              check_matrices = TRUE, spells = NULL,
                              covariates = NULL) {
  keep_trajectories <- "trajectories" %in%
    read_keep(keep, c("outcomes", "occupancy", "transitions", "trajectories"),
              "simulate_outcomes()")
  model <- as_model(start, strategies = strategies, groups = groups, covariates = covariates,
                    spells = spells, from_codes = from_codes, to_codes = to_codes,
                    check_matrices = check_matrices)
  setup <- model_setup(model, steps, discount, read_timing(timing))
  results <- outcome_pass(setup, keep_trajectories)
  x <- outcome_result(setup, results, "mervak_outcomes")
  if (keep_trajectories) {
    x$trajectories <- lapply(results, function(r) name_trajectories(r$trajectories, setup$labels))
  }
  x
}
