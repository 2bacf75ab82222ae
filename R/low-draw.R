#' Draw the next state of a unit from a transition matrix
#'
#' `draw_next_state()` gives one next code; `draw_next_states()` gives `n`
#' codes drawn one after another from the same row. When no element of
#' `values` is 0 or less, the unit keeps its first value and nothing is
#' drawn. Otherwise the second value names the row: the first position of
#' that code in `from_codes` is the row drawn from, and a code that is not
#' in `from_codes` gives `-1`. A draw takes one uniform number `u` from R's
#' generator and selects the first column whose running sum of weights
#' reaches `u`.
#'
#' Weights are used as they are: rows need not sum to 1. A draw whose
#' running sum never reaches `u` (a row of zeros, a total below `u`, a `NaN`
#' weight) keeps the column selected before it: column 1 for the first draw
#' of a call, and in `draw_next_states()` the column of the previous draw.
#'
#' @param values Numeric vector describing the unit: its own code first,
#'   the code of the row to move from second; further elements only take
#'   part in the test for a value of 0 or less. A single element of 0 or
#'   less is an error: it asks for a draw but names no row. See
#'   [mervak-package].
#' @param transition_matrix Numeric matrix of transition weights, one row
#'   per state to move from, one column per state to move to.
#' @param from_codes Integer codes of the rows of `transition_matrix`, or
#'   `NULL` (the default) for the codes the row names spell.
#' @param to_codes Integer codes of the columns of `transition_matrix`, or
#'   `NULL` (the default) for the codes the column names spell.
#' @returns `draw_next_state()`: an integer of length 1, the drawn code, the
#'   unit's own code when nothing was drawn, `-1` when the row code is not
#'   in `from_codes`, or `NA`.
#' @seealso [health_transitions] for an example matrix.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' set.seed(1)
#' # A healthy unit (code 1) whose timer ran out draws its next state.
#' draw_next_state(c(1, 1, 0), health_transitions)
#' # Its timer has not run out: it stays in state 2, nothing is drawn.
#' draw_next_state(c(2, 2, 5), health_transitions)
#' # Ten draws from the row of state 2.
#' draw_next_states(c(0, 2), health_transitions, n = 10)
draw_next_state <- function(values, transition_matrix,
                            from_codes = NULL,
                            to_codes = NULL) {
  if (length(values) == 1L) refuse_lone_trigger(values)
  .Call(`_mervak_transition_function_single`,
        values, transition_matrix,
        rows_or_names(from_codes, transition_matrix),
        columns_or_names(to_codes, transition_matrix))
}

#' @rdname draw_next_state
#' @param n Number of codes to give: a single number of 0 or more
#'   (truncated toward zero).
#' @returns `draw_next_states()`: an integer vector of length `n`: `n`
#'   draws from the row, or `n` copies of the unit's own code or of `-1`.
#' @export
draw_next_states <- function(values, transition_matrix, n = 1L,
                             from_codes = NULL,
                             to_codes = NULL) {
  if (length(values) == 1L) refuse_lone_trigger(values)
  .Call(`_mervak_transition_function`,
        values, transition_matrix,
        rows_or_names(from_codes, transition_matrix),
        columns_or_names(to_codes, transition_matrix), n)
}

# A value vector of one element that is 0 or less asks for a draw but names
# no row: the row is named by the second element. The routine would warn and
# look up the code NA; the R functions say what is missing instead.
refuse_lone_trigger <- function(values) {
  if ((is.numeric(values) || is.logical(values)) && isTRUE(values <= 0)) {
    stop(paste(
      "`values` has one element, which is 0 or less, so the unit draws its",
      "next state; its second element names the row to draw from, and it has none.",
      "Give at least two elements: `c(0, code)`."
    ), call. = FALSE)
  }
}
