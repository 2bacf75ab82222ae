#' Draw the next state of every unit of a population in one call
#'
#' The batch forms of [draw_next_state()] and [draw_next_states()]: `values`
#' holds one unit's value vector per row, and every unit is handled exactly
#' as the per-unit function handles that row, in row order, in one call to
#' compiled code. The codes, the warnings (in order), the errors and the
#' state of R's generator afterwards are those of calling the per-unit
#' function on `values[1, ]`, `values[2, ]`, ... in turn; a unit that
#' draws nothing takes no uniform number.
#'
#' A row-index error (a matched position in `from_codes` past the last row
#' of `transition_matrix`) ends the call at the first unit that meets it;
#' the units before it have drawn, so R's generator has moved on as it
#' would in the per-unit loop. The arguments are converted and checked even
#' when `values` has no rows.
#'
#' Weights are used exactly as [draw_next_state()] uses them: rows need not
#' sum to 1 and are not checked. A draw whose running sum never reaches its
#' uniform number keeps the column selected before it, column 1 for the
#' one draw of `draw_next_state_batch()`. So a row of weights
#' `c(0.3, 0.3)` (sum 0.6) sends about 70% of its units to column 1, and a
#' row `1:4` sends every unit to column 1. Check a matrix with
#' [check_transition_matrix()] first; [simulate_trajectories()] does so
#' itself.
#'
#' @param values Numeric matrix of value vectors, one unit per row: each
#'   row is read as the `values` of [draw_next_state()] (the unit's own
#'   code, then the code of the row to move from, then further elements
#'   that only take part in the test for a value of 0 or less).
#' @inheritParams draw_next_state
#' @returns `draw_next_state_batch()`: an integer vector with one code per
#'   row of `values`. `draw_next_states_batch()`: an integer matrix with one
#'   row per unit and `n` columns, row `i` being what `draw_next_states()`
#'   gives `values[i, ]`.
#' @seealso [simulate_trajectories()] to run a population over many steps.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' set.seed(1)
#' # Three units: the first two have a timer that ran out (0), the third keeps
#' # its state 2.
#' units <- cbind(state = c(1, 3, 2), row = c(1, 3, 2), timer = c(0, 0, 4))
#' draw_next_state_batch(units, health_transitions)
#'
#' # The same codes as a loop over the units, from the same seed.
#' set.seed(1)
#' sapply(1:3, function(i) draw_next_state(units[i, ], health_transitions))
#'
#' # Five draws for each unit.
#' draw_next_states_batch(units, health_transitions, n = 5)
#'
#' # Weights are not checked: this row sums to 0.6, and a uniform number
#' # above 0.6 keeps column 1, so about 70% of the units get code 10.
#' short <- matrix(c(0.3, 0.3), 1, dimnames = list("1", c("10", "20")))
#' table(draw_next_state_batch(cbind(0, rep(1, 1000)), short))
draw_next_state_batch <- function(values, transition_matrix,
                                  from_codes = NULL,
                                  to_codes = NULL) {
  refuse_lone_triggers(values)
  .Call(`_mervak_transition_function_batch`,
        values, transition_matrix,
        rows_or_names(from_codes, transition_matrix),
        columns_or_names(to_codes, transition_matrix))
}

#' @rdname draw_next_state_batch
#' @param n Number of codes for each unit: a single number of 0 or more
#'   (truncated toward zero).
#' @export
draw_next_states_batch <- function(values, transition_matrix, n = 1L,
                                   from_codes = NULL,
                                   to_codes = NULL) {
  refuse_lone_triggers(values)
  .Call(`_mervak_transition_function_batch_n`,
        values, transition_matrix,
        rows_or_names(from_codes, transition_matrix),
        columns_or_names(to_codes, transition_matrix), n)
}

#' Look up stored code sequences for every unit of a population in one call
#'
#' The batch forms of [lookup_patch()] and [lookup_patch_row()]: `values`
#' holds one unit's value vector per row, and every unit gets what the
#' per-unit function gives that row, in row order, with the same warnings
#' and errors. Nothing is drawn from R's generator.
#'
#' @param values Numeric matrix of value vectors, one unit per row; each
#'   row is read as the `values` of the per-unit function.
#' @param patches For `lookup_patch_batch()`: a named list of integer code
#'   sequences, as for [lookup_patch()]. For `lookup_patch_row_batch()`: a
#'   named list of integer matrices with row names, as for
#'   [lookup_patch_row()].
#' @param n For `lookup_patch_batch()`: the length of a unit's result when no
#'   patch is returned. For `lookup_patch_row_batch()`: the number of codes
#'   for each unit. A single number of 0 or more.
#' @returns `lookup_patch_batch()`: a list with one integer vector per unit
#'   (the patches differ in length). `lookup_patch_row_batch()`: an integer
#'   matrix with one row per unit and `n` columns.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' patches <- list("3" = c(3L, 3L, 4L), "4" = c(4L, 1L))
#' units <- rbind(c(0, 4), c(0, 9), c(2, 4))
#' lookup_patch_batch(units, patches, n = 2)
#'
#' rows <- list("3" = matrix(1:6, nrow = 2, dimnames = list(c("1", "2"), NULL)))
#' lookup_patch_row_batch(rbind(c(3, 1), c(3, 2), c(3, 7)), rows, n = 4)
lookup_patch_batch <- function(values, patches, n = 1L) {
  patches_found <- .Call(`_mervak_transition_patches_batch`, values, patches, n)
  # With units, the routine has refused a negative `n` already; without any
  # it is refused here, as the other batch functions refuse it.
  if (length(patches_found) == 0L) refuse_negative_count(n)
  patches_found
}

# `n` has passed the routine's conversion to one integer by R's rules.
refuse_negative_count <- function(n) {
  count <- suppressWarnings(as.integer(n))
  if (is.na(count) || count < 0L) {
    stop("negative length vectors are not allowed", call. = FALSE)
  }
}

#' @rdname lookup_patch_batch
#' @export
lookup_patch_row_batch <- function(values, patches, n = 1L) {
  .Call(`_mervak_transition_patches_random_batch`, values, patches, n)
}

#' Draw the next state of every unit from its own row of probabilities
#'
#' The vectorised draw that microsimulations written in R make at every step,
#' in compiled code: `probabilities` holds one row per unit (its
#' probabilities, or weights, of moving to each state) and one column per
#' state, and unit `i` gets the state of the first column whose running sum
#' of row `i` reaches its uniform number. Each unit takes one uniform number
#' from R's generator, in unit order, so a unit gets the code that
#' [draw_next_state()] gives it from a matrix whose row is its own, and a
#' population whose rows are all the same gets what
#' `draw_next_states()` draws from that row.
#'
#' Weights are used as they are, as in [draw_next_state()]: rows need not
#' sum to 1, and a draw whose running sum never reaches the uniform number
#' gives the state of column 1.
#'
#' @param probabilities Numeric matrix with one row per unit and one column
#'   per state to move to.
#' @param to_codes Integer codes of the columns, or `NULL` (the default) for
#'   the column names: integer codes, or labels of states (then the result
#'   gives labels).
#' @returns An integer vector with one code per row of `probabilities` (a
#'   character vector of labels when the columns are named by labels).
#' @seealso [draw_next_state_batch()] for units that share a transition
#'   matrix.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' # Every unit with a risk of its own: death grows with age.
#' age <- c(40, 60, 80)
#' p_death <- 1 - exp(-0.0005 * exp(0.08 * (age - 40)))
#' rows <- cbind(alive = 1 - p_death, dead = p_death)
#' set.seed(1)
#' draw_next_state_by_row(rows)
#'
#' # With codes: the same as a loop of draw_next_state(), one unit each.
#' weights <- matrix(c(0.7, 0.2, 0.1), 4, 3, byrow = TRUE)
#' set.seed(2)
#' draw_next_state_by_row(weights, to_codes = c(1, 2, 3))
#' set.seed(2)
#' draw_next_states(c(0, 1), matrix(c(0.7, 0.2, 0.1), 1, dimnames = list(1, 1:3)), 4)
draw_next_state_by_row <- function(probabilities, to_codes = NULL) {
  if (!is.matrix(probabilities) || !(is.numeric(probabilities) || is.logical(probabilities))) {
    stop("`probabilities` must be a numeric matrix with one row per unit and one column per state.",
         call. = FALSE)
  }
  labels <- NULL
  if (is.null(to_codes)) {
    names <- colnames(probabilities)
    if (!is.null(names) && anyNA(parse_integer_names(names))) labels <- names
    to_codes <- if (is.null(labels)) {
      codes_from_names(names, "column", "to_codes", owner = "`probabilities`")
    } else {
      seq_along(labels)
    }
  }
  codes <- .Call(`_mervak_draw_from_unit_rows`, probabilities, to_codes)
  if (is.null(labels)) codes else labels[codes]
}

# Units whose value vector is one element of 0 or less are refused as the
# per-unit functions refuse them. With one column no other unit draws, so
# refusing before the call leaves the generator where the loop would.
refuse_lone_triggers <- function(values) {
  if (!is.matrix(values) || ncol(values) != 1L ||
      !(is.numeric(values) || is.logical(values))) {
    return(invisible())
  }
  triggered <- which(values[, 1] <= 0)
  if (length(triggered) > 0L) refuse_lone_trigger(values[triggered[1], 1])
  invisible()
}
