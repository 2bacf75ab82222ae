# Time in state: every unit carries a clock, the number of steps it has
# already spent in its current spell (its current state, or a set of states
# declared as one spell, such as S1 and S2 together as "sick"). Matrices and
# values may be given by time in state with by_duration(): the element for
# time d is used by units whose clock is d, the last one for all longer
# times.

#' Matrices or values by time in state
#'
#' Gives a transition matrix, or the values of an outcome, for each time a
#' unit has already spent in its current state (or spell, see `spells` in
#' [simulate_trajectories()]): the first element for units that have just
#' entered it (time 0), the second for units in their second step there
#' (time 1), and so on; the last element is used for every longer time. It
#' is a "tunnel" of states without expanding the matrix.
#'
#' @section The clock and cycles in a state:
#' The clock counts the steps already spent in the state (or spell) before
#' the step being drawn: a unit that entered a state at step `t` draws its
#' move at step `t + 1` with clock 0, at `t + 2` with clock 1, and so on.
#' Values of states are read with the clock at the step they are counted
#' at, so a unit is worth element 1 at the step it enters. A model that
#' numbers the cycles spent in a state from 1 ("in the first cycle in S1,
#' the death rate is ...") gives its cycle-1 matrix or value as the first
#' element, its cycle-2 one as the second: element `d + 1` is cycle `d + 1`.
#' A rate written as a function of the cycle number `n` is then built as
#' `by_duration(lapply(1:n_max, function(n) ...))`.
#'
#' @param ... Transition matrices (all with the same states), or values of
#'   an outcome (numeric vectors named by state), one per time in state from
#'   0 on; or one list of them.
#' @returns An object of class `mervak_by_duration`: a list of the elements
#'   by time in state. It goes wherever a matrix (in `transition_matrix`) or
#'   a vector of values (in [strategy()]) goes.
#' @export
#' @examples
#' # Death from state 2 grows by 20% for every step already spent there.
#' worse <- lapply(0:5, function(d) {
#'   m <- health_transitions
#'   m[2, 4] <- m[2, 4] * (1 + 0.2 * d)
#'   m[2, 2] <- 1 - sum(m[2, -2])
#'   m
#' })
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 500), 10, by_duration(worse),
#'                              keep = "clocks")
#' table(final = run[, "10"])
#' head(attr(run, "clocks"))
by_duration <- function(...) {
  elements <- list(...)
  if (length(elements) == 1L && is.list(elements[[1]]) &&
      !inherits(elements[[1]], "mervak_by_duration")) {
    elements <- elements[[1]]
  }
  if (length(elements) == 0L) {
    stop("`by_duration()` needs at least one element, for time 0.", call. = FALSE)
  }
  matrices <- vapply(elements, is.matrix, logical(1))
  vectors <- vapply(elements, function(e) is.numeric(e) && is.null(dim(e)), logical(1))
  if (!(all(matrices) || all(vectors))) {
    stop("`by_duration()` takes matrices, or numeric vectors of values, one per time in state.",
         call. = FALSE)
  }
  structure(unname(elements), class = "mervak_by_duration")
}

is_by_duration <- function(x) inherits(x, "mervak_by_duration")

#' @export
print.mervak_by_duration <- function(x, ...) {
  what <- if (is.matrix(x[[1]])) "matrices" else "values"
  cat(sprintf("<mervak %s by time in state: times 0 to %d, the last for longer>\n",
              what, length(x) - 1L))
  invisible(x)
}

# The spells of a run as codes: NULL (every state its own spell), or a list
# of distinct codes, one element per spell of two or more states. Spells
# are given by codes, or by labels in a run of labelled states.
read_spells <- function(spells, labels) {
  if (is.null(spells)) return(NULL)
  if (!is.list(spells) || is.data.frame(spells) || length(spells) == 0L) {
    stop("`spells` must be NULL or a list of sets of states, each set one spell.",
         call. = FALSE)
  }
  spells <- lapply(spells, function(states) {
    if (is.null(labels)) read_whole_codes(states, "spells", "state")
    else codes_of_state_labels(states, labels, "spells")
  })
  all_states <- unlist(spells, use.names = FALSE)
  if (anyNA(all_states) || anyDuplicated(all_states)) {
    stop("`spells` must give each state at most once, and no NA.", call. = FALSE)
  }
  spells
}

# Covariates of the units: NULL, or a data frame with one row per unit.
check_covariates <- function(covariates, units) {
  if (!is.null(covariates) &&
      (!is.data.frame(covariates) || nrow(covariates) != units)) {
    stop("`covariates` must be a data frame with one row per unit.", call. = FALSE)
  }
  covariates
}

# The step at which each unit enters the population: NULL when every unit
# is there from step 0 (the closed population), else whole numbers of 0 or
# more, one per unit. Steps past the end of a run are refused by the setup,
# which knows the run's steps.
check_entry <- function(entry, units) {
  if (is.null(entry)) return(NULL)
  if (!is.numeric(entry) || !is.null(dim(entry)) || length(entry) != units ||
      anyNA(entry) || any(!is.finite(entry)) || any(entry != trunc(entry))) {
    stop(sprintf("`entry` must give each of the %d units its step of entry, a whole number.",
                 units), call. = FALSE)
  }
  if (any(entry < 0)) {
    stop(sprintf("`entry` must be 0 or more: a unit enters at step %s.",
                 format(min(entry))), call. = FALSE)
  }
  if (any(entry > .Machine$integer.max - 1)) {
    stop("`entry` has a step too large for a run.", call. = FALSE)
  }
  entry <- as.integer(entry)
  if (all(entry == 0L)) NULL else entry
}

# The calendar year of step 0: NULL, or one finite number.
check_start_year <- function(start_year) {
  if (is.null(start_year)) return(NULL)
  if (!is.numeric(start_year) || length(start_year) != 1L || !is.finite(start_year)) {
    stop("`start_year` must be NULL or one finite number, the calendar year of step 0.",
         call. = FALSE)
  }
  as.double(start_year)
}

# Refuses entry steps past the last step of a run of `steps`.
check_entry_steps <- function(entry, steps) {
  if (is.null(entry) || max(entry) <= steps) return(invisible())
  stop(sprintf("`entry` has a unit entering at step %d, past the last step of the run (%d).",
               max(entry), steps), call. = FALSE)
}
