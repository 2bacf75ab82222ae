#' Simulate the states of a population over many steps
#'
#' Every unit starts in its code of `start_codes`; at each step every unit
#' draws its next code from the row of its current code, units in order
#' within a step and steps in order, all in one call to compiled code. The
#' result equals iterating [draw_next_state_batch()] with the value vectors
#' `(0, current code)`: the same codes, the same warnings and the same state
#' of R's generator afterwards, so [set.seed()] makes a run repeatable.
#'
#' A current code that names no row of the matrix (not in `from_codes`, or
#' `NA`) gives the code `-1`, and a unit at `-1` stays at `-1` for the rest
#' of the run without drawing: `-1` marks units that left the states the
#' matrix covers. For this reason `-1` cannot be a row code here. A drawn
#' column past the end of `to_codes` gives `NA` after a warning, as in
#' [draw_next_state()]. Weights are used unchanged; see
#' [check_transition_matrix()] to check a matrix before a long run.
#'
#' @section Matrices by step and by group:
#' `transition_matrix` is one of:
#' * a matrix, used by every unit at every step;
#' * a list of `steps` matrices, element `s` used at step `s`;
#' * with `groups`: a list with one element per level of `groups`, named by
#'   the levels, each element a matrix or a list of `steps` matrices. Units
#'   draw from their group's matrix.
#'
#' Matrices of one run may have different states; the codes of each come
#' from its row and column names unless `from_codes` and `to_codes` are
#' given (they then apply to every matrix).
#'
#' @section Resuming a run:
#' The last column of a run is a valid start for the next, and passing the
#' run itself as `start_codes` continues it, numbering the new steps on from
#' the last one. With the generator left as the first run left it, two runs
#' of 20 and 30 steps give what one run of 50 steps gives.
#'
#' @param start_codes Integer codes of the units at the start, one per unit;
#'   or a run returned by `simulate_trajectories()`, whose last states are
#'   then the start.
#' @param steps Number of steps: a single whole number of 0 or more.
#' @param transition_matrix A numeric matrix of transition weights with one
#'   row per state to move from and one column per state to move to, or a
#'   list of them (see the section on matrices by step and by group).
#' @param groups `NULL` (one group), or a factor (or a vector turned into
#'   one) giving each unit's group.
#' @param from_codes,to_codes Integer codes of the rows and columns of every
#'   matrix. By default, each matrix's row and column names, which must
#'   spell integers.
#' @returns An integer matrix of class `mervak_trajectories` with one row
#'   per unit and one column per step, from the start (column `"0"`, or the
#'   last step of the resumed run) to the last step. It has `print()`,
#'   `plot()` and `as.data.frame()` methods and works as a matrix:
#'   `x[, ncol(x)]` gives the final states.
#' @seealso [state_occupancy()] for the share of units in each state at each
#'   step.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 1000), steps = 10, health_transitions)
#' run
#' state_occupancy(run)
#' head(as.data.frame(run))
#'
#' # Carry on for ten more steps.
#' more <- simulate_trajectories(run, steps = 10, health_transitions)
#' colnames(more)
#'
#' # Two groups with their own matrices.
#' safer <- health_transitions
#' safer[1, ] <- c(0.95, 0.04, 0.01, 0)
#' groups <- factor(rep(c("treated", "control"), 500))
#' by_group <- simulate_trajectories(rep(1L, 1000), 10,
#'   list(treated = safer, control = health_transitions), groups = groups)
#' table(groups, final = by_group[, ncol(by_group)])
simulate_trajectories <- function(start_codes, steps, transition_matrix,
                                  groups = NULL, from_codes = NULL,
                                  to_codes = NULL) {
  first_step <- 0L
  if (inherits(start_codes, "mervak_trajectories")) {
    first_step <- last_step(start_codes)
    start_codes <- unclass(start_codes)[, ncol(start_codes)]
  }
  # The result comes back named by step and classed: changing it here would
  # copy the whole matrix.
  run_simulation(`_mervak_simulate_trajectories`, start_codes, steps,
                 transition_matrix, groups, from_codes, to_codes, first_step)
}

# The number of units in each state at each step of the run that
# simulate_trajectories() would make with the same arguments and the same
# random numbers, counted as the run goes without keeping it: the list that
# count_states() gives for that run.
simulate_occupancy <- function(start_codes, steps, transition_matrix,
                               groups = NULL, from_codes = NULL,
                               to_codes = NULL, states = NULL) {
  counts <- run_simulation(`_mervak_simulate_occupancy`, start_codes, steps,
                           transition_matrix, groups, from_codes, to_codes)
  select_states(counts, states, seq_len(ncol(counts$counts)) - 1L)
}

# Checks the arguments of a run, makes its plan and runs it with the native
# routine, which takes the plan and any further arguments.
run_simulation <- function(routine, start_codes, steps, transition_matrix,
                           groups, from_codes, to_codes, ...) {
  steps <- check_steps(steps)
  groups <- check_groups(groups, length(start_codes))
  plan <- trajectory_plan(transition_matrix, steps, levels(groups),
                          from_codes, to_codes)
  # No groups: every unit draws from the first row of the table index.
  unit_groups <- if (is.null(groups)) integer() else as.integer(groups)
  .Call(routine, start_codes, plan$matrices, plan$from_codes, plan$to_codes,
        unit_groups, plan$table_index, steps, ...)
}

check_steps <- function(steps) {
  if (!is.numeric(steps) || length(steps) != 1L || is.na(steps) ||
      steps < 0 || steps != trunc(steps) || steps >= .Machine$integer.max) {
    stop("`steps` must be a single whole number of 0 or more.", call. = FALSE)
  }
  as.integer(steps)
}

check_groups <- function(groups, units) {
  if (is.null(groups)) return(NULL)
  groups <- as.factor(groups)
  if (length(groups) != units) {
    stop(sprintf("`groups` has %d elements for %d units.", length(groups), units),
         call. = FALSE)
  }
  if (anyNA(groups)) stop("`groups` must not contain NA.", call. = FALSE)
  droplevels(groups)
}

# The matrices of a run with their codes, and for each group and step the
# matrix its units draw from (1-based positions in `matrices`). Without
# groups, `group_levels` is NULL and every unit is in the one group.
trajectory_plan <- function(transition_matrix, steps, group_levels,
                            from_codes, to_codes) {
  by_group <- if (is.null(group_levels)) {
    list(transition_matrix)
  } else {
    matrices_by_group(transition_matrix, group_levels)
  }
  matrices <- list()
  table_index <- matrix(0L, length(by_group), steps)
  for (g in seq_along(by_group)) {
    tables <- matrices_by_step(by_group[[g]], steps, group_levels[g])
    table_index[g, ] <- length(matrices) + if (length(tables) == 1L) 1L else seq_len(steps)
    matrices <- c(matrices, tables)
  }
  from <- lapply(matrices, function(m) if (is.null(from_codes)) row_codes(m) else from_codes)
  to <- lapply(matrices, function(m) if (is.null(to_codes)) column_codes(m) else to_codes)
  if (any(vapply(from, function(codes) -1L %in% codes, logical(1)))) {
    stop("A row code is -1, which marks units with no row in a run; use other codes.",
         call. = FALSE)
  }
  list(matrices = matrices, from_codes = from, to_codes = to,
       table_index = table_index)
}

# The elements of a list named by group, in the order of `group_levels`.
matrices_by_group <- function(transition_matrix, group_levels) {
  if (!is.list(transition_matrix) || is.data.frame(transition_matrix) ||
      is.null(names(transition_matrix))) {
    stop("With `groups`, `transition_matrix` must be a list named by the groups.",
         call. = FALSE)
  }
  missing <- setdiff(group_levels, names(transition_matrix))
  if (length(missing) > 0L) {
    stop(sprintf("`transition_matrix` has no element for the group(s) %s.",
                 paste(encodeString(missing, quote = "\""), collapse = ", ")),
         call. = FALSE)
  }
  transition_matrix[group_levels]
}

# One matrix for every step, or a list of one matrix per step.
matrices_by_step <- function(x, steps, group = NULL) {
  if (is.matrix(x)) return(list(x))
  where <- if (is.null(group)) "" else sprintf(" of group \"%s\"", group)
  if (!is.list(x) || is.data.frame(x) || length(x) != steps ||
      !all(vapply(x, is.matrix, logical(1)))) {
    stop(sprintf(
      "The transition matrix%s must be a matrix or a list of %d matrices, one per step.",
      where, steps
    ), call. = FALSE)
  }
  unname(x)
}

last_step <- function(x) {
  steps <- colnames(x)
  if (is.null(steps)) ncol(x) - 1L else as.integer(steps[length(steps)])
}

#' @export
print.mervak_trajectories <- function(x, ..., n = 6L) {
  states <- unclass(x)
  cat(sprintf("<mervak trajectories: %d units, steps %s to %s>\n",
              nrow(states), colnames(states)[1], colnames(states)[ncol(states)]))
  shown <- states[seq_len(min(n, nrow(states))), , drop = FALSE]
  if (ncol(shown) > 12L) {
    keep <- c(1:6, (ncol(shown) - 5L):ncol(shown))
    shown <- shown[, keep, drop = FALSE]
    cat("(first and last six steps)\n")
  }
  print(shown)
  if (nrow(states) > n) cat(sprintf("... and %d more units\n", nrow(states) - n))
  invisible(x)
}

#' Trajectories as a long data frame
#'
#' @param x A run returned by [simulate_trajectories()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param ... Ignored.
#' @returns A data frame with one row per unit and step and the columns
#'   `unit` (the unit's row in `x`), `step` and `state`, ordered by step and,
#'   within a step, by unit.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(c(1L, 2L), steps = 3, health_transitions)
#' as.data.frame(run)
as.data.frame.mervak_trajectories <- function(x, row.names = NULL,
                                              optional = FALSE, ...) {
  states <- unclass(x)
  data.frame(
    unit = rep.int(seq_len(nrow(states)), ncol(states)),
    step = rep(as.integer(colnames(states)), each = nrow(states)),
    state = as.vector(states)
  )
}

#' @importFrom graphics plot
#' @export
plot.mervak_trajectories <- function(x, ...) {
  graphics::plot(state_occupancy(x), ...)
}
