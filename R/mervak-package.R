#' mervak: microsimulation and Markov cohort models for health economic studies
#'
#' A study in mervak runs one model through the engines and analyses it
#' needs, with every name you give resolved and every number exact or
#' given with its Monte Carlo error:
#' * **The model**: states (codes or labels such as `"H"`, `"S1"`), one
#'   [strategy()] per arm with its transition matrices or rates
#'   ([transition_rates()], [rate()], life tables by [life_table()]) and the
#'   values it counts (costs, QALYs); a population with its covariates in
#'   [simulation_model()]. [sick_sicker()] is a complete example.
#' * **The base case**: the exact Markov cohort ([cohort_outcomes()]) and the
#'   microsimulation of every unit on common random numbers
#'   ([simulate_outcomes()], [simulate_replications()]); `summary()` gives
#'   means, increments, ICERs and, with three or more strategies, the
#'   cost-effectiveness frontier ([icer_frontier()]).
#' * **Uncertainty**: parameter sets from distributions
#'   ([draw_parameter_sets()], with correlated and Dirichlet parameters),
#'   the probabilistic analysis on the cohort or the simulation
#'   ([cohort_psa()], [simulate_psa()]), acceptability curves and frontier
#'   ([ceac()]), the value of information ([evpi()], [evppi()]), and
#'   deterministic analyses ([sensitivity_oneway()],
#'   [sensitivity_twoway()]); on one core or any `future` plan.
#' * **Transmission and calibration**: rates read from the population at
#'   every step ([force_of_infection()], [occupancy_rate()]), in the
#'   simulation and in the cohort as the mean-field model; parameters fitted
#'   to observed targets ([calibration_targets()], [calibrate()]) by a best
#'   fit or a posterior whose sets the probabilistic analyses take.
#'
#' Start with the vignettes: `vignette("cost-effectiveness", package =
#' "mervak")` for a study from model to frontier, `vignette("psa", package =
#' "mervak")` for the probabilistic and deterministic analyses and
#' calibration, `vignette("transmission", package = "mervak")` for a
#' vaccination programme with herd effects, and `vignette("mervak", package
#' = "mervak")` for populations and replications.
#'
#' Below the runners is a low-level family of single-unit draws and
#' look-ups, the package's exact core: for one simulated unit the next state,
#' an integer code, by a categorical draw from a row of a
#' transition-probability matrix ([draw_next_state()], [draw_next_states()])
#' or by looking up stored sequences of codes in named lists
#' ([lookup_patch()], [lookup_patch_row()]); their batch forms
#' ([draw_next_state_batch()], [draw_next_states_batch()],
#' [lookup_patch_batch()], [lookup_patch_row_batch()]) take one unit per
#' row; [simulate_trajectories()] runs every unit over many steps,
#' [state_occupancy()] summarises a run and [check_transition_matrix()]
#' checks a matrix before it.
#'
#' @section One word per idea:
#' The runners ([simulation_model()], [simulate_trajectories()],
#' [simulate_outcomes()], [cohort_outcomes()], [simulate_replications()],
#' [simulate_psa()], [sensitivity_oneway()], [sensitivity_twoway()]) and
#' the methods of their results give every idea one argument, with one
#' meaning:
#' * `start`: the units' states at the start, as codes or as labels of
#'   named states (or a model made by [simulation_model()]); then `steps`.
#' * `strategies`: strategies made by [strategy()], or matrices.
#' * `keep`: what a run keeps, in the words `"trajectories"`, `"clocks"`,
#'   `"occupancy"`, `"transitions"` and `"outcomes"`; a word a runner cannot
#'   keep is an error naming those it can.
#' * `which`: the replications or parameter sets to run, by number; each
#'   gives what it gave in the full run.
#' * `reference`: the strategy the others are compared with, by name or
#'   number (the first by default).
#' * `seed`: `NULL` to take the random numbers from the caller's
#'   generator, or a whole number to take them from that seed alone.
#' * `what`: which plot or table of a result, in `plot()`, `autoplot()`
#'   and `as.data.frame()`.
#'
#' Each result has one route: the ICER is `summary()$icer`; the
#' acceptability curve and the value of perfect information are [ceac()]
#' and [evpi()], with their own `plot()`; the tables of a PSA are
#' `as.data.frame()`.
#'
#' @section Glossary:
#' The words of this package, in the terms of a microsimulation study in
#' which each simulated person (a *unit*) moves between health states:
#' * **code**: a state as an integer, e.g. 1 healthy, 2 ill, 3 severely
#'   ill, 4 dead in [health_transitions]. `-1` marks a unit that left the
#'   states a matrix covers (its state has no row).
#' * **transition matrix**: one row per state moved from, one column per
#'   state moved to, named by their codes; row `"2"` holds the
#'   probabilities of the next state of an ill unit.
#' * **value vector** (`values`): what the single-unit functions know of
#'   one unit: its own state first, the state whose row (or stored
#'   sequence) to use second, then any timers. `c(2, 2, 0)` is an ill unit
#'   whose timer ran out: `draw_next_state(c(2, 2, 0), health_transitions)`
#'   draws its next state from row `"2"`.
#' * **timer**: a value of the value vector that counts down the steps
#'   until the unit's next change; while every value is above 0 the unit
#'   keeps its state and nothing is drawn: `draw_next_state(c(2, 2, 3),
#'   health_transitions)` gives 2.
#' * **patches**: stored, scheduled sequences of states, looked up instead
#'   of drawn, e.g. a treatment course that always runs 3, 3, 1:
#'   `lookup_patch(c(0, 3), list("3" = c(3L, 3L, 1L)))`. [lookup_patch_row()]
#'   picks a row of a stored matrix of such sequences, e.g. one schedule
#'   per risk class.
#' * **step**: one cycle of the model (a year in [health_transitions]);
#'   step 0 is the start.
#' * **occupancy**: the share of units in each state at each step, the
#'   trace of a cohort model ([state_occupancy()]).
#' * **replication**: one more independent run of the whole population, to
#'   see how results vary by chance ([simulate_replications()]).
#'
#' @section The value vector:
#' Every function takes the unit's value vector `values` first. Its first
#' element is the unit's own code and its second the code of the row to
#' move from. When no element of `values` is 0 or less, the unit keeps its
#' first value (truncated toward zero) and nothing is drawn; when some
#' element is 0 or less (a timer that ran out, say), the second value names
#' the row to draw from or the patch to look up. `NA` and `NaN` never count
#' as 0 or less. Codes are 32-bit integers: values are truncated toward
#' zero, and `NA`, `NaN`, infinite or out-of-range values become `NA`.
#'
#' @section Random numbers:
#' Draws use R's own uniform generator, one number per draw, so
#' [set.seed()] makes a run repeatable. Calls that draw nothing (the unit
#' keeps its code, or no row matches) leave the generator where it was.
#'
#' @section Warnings:
#' A read past the end of a vector is refused with the warning
#' "subscript out of bounds (index i >= vector size n)" and the call goes
#' on with `NA` for the missing code: an empty `values`, a `values` of one
#' element that is 0 or less, or `to_codes` shorter than the column drawn.
#'
#' @keywords internal
#' @useDynLib mervak, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
