#' mervak: next-state draws for discrete-state microsimulation
#'
#' For one simulated unit, mervak gives the next state, an integer code:
#' by a categorical draw from a row of a transition-probability matrix
#' ([draw_next_state()], [draw_next_states()]) or by looking up stored
#' sequences of codes in named lists ([lookup_patch()],
#' [lookup_patch_row()]).
#'
#' For a whole population, the batch functions ([draw_next_state_batch()],
#' [draw_next_states_batch()], [lookup_patch_batch()],
#' [lookup_patch_row_batch()]) handle one unit per row of a matrix of value
#' vectors in one call, and [simulate_trajectories()] runs every unit over
#' many steps; [state_occupancy()] summarises a run and
#' [check_transition_matrix()] checks a matrix before it.
#'
#' For a study, [strategy()] attaches values (costs, QALYs, events) to the
#' states and transitions of a model, [simulate_outcomes()] runs several
#' strategies on the same units with common random numbers and adds up
#' their discounted outcomes, and [cohort_outcomes()] gives the exact
#' expected values of the cohort model; [sick_sicker()] is a complete
#' example.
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
