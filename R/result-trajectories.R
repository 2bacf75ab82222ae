# The result of simulate_trajectories() (class mervak_trajectories): print,
# data frame, plot and summary methods.

# A matrix of states (units x steps) as trajectories.
new_trajectories <- function(states) {
  class(states) <- trajectory_class()
  states
}

#' @export
print.mervak_trajectories <- function(x, ..., n = 6L) {
  states <- unclass(x)
  if (!is.matrix(states)) {
    print(states, ...)
    return(invisible(x))
  }
  steps <- trajectory_steps(states)
  colnames(states) <- steps
  cat(sprintf("<mervak trajectories: %d unit%s, %s>\n", nrow(states),
              if (nrow(states) == 1L) "" else "s", describe_steps(steps)))
  shown <- states[seq_len(min(n, nrow(states))), , drop = FALSE]
  if (ncol(shown) > 12L) {
    keep <- c(1:6, (ncol(shown) - 5L):ncol(shown))
    shown <- shown[, keep, drop = FALSE]
    cat("(first and last six steps)\n")
  }
  print(if (is.character(shown)) noquote(shown) else shown)
  if (nrow(states) > n) cat(sprintf("... and %d more units\n", nrow(states) - n))
  invisible(x)
}

#' Trajectories as a long data frame
#'
#' @param x A run returned by [simulate_trajectories()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param ... Ignored.
#' @returns A data frame with one row per unit and step and the columns
#'   `unit` (the unit's row in `x`), `step` and `state` (a code, or for a
#'   run of labelled states a label), ordered by step and, within a step, by
#'   unit.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(c(1L, 2L), steps = 3, health_transitions)
#' as.data.frame(run)
as.data.frame.mervak_trajectories <- function(x, row.names = NULL,
                                              optional = FALSE, ...) {
  states <- unclass(x)
  frame <- data.frame(
    unit = rep.int(seq_len(nrow(states)), ncol(states)),
    step = rep(trajectory_steps(states), each = nrow(states)),
    state = as.vector(states)
  )
  in_model_order(frame, states = attr(x, "states"))
}

#' @importFrom graphics plot
#' @export
plot.mervak_trajectories <- function(x, ...) {
  graphics::plot(state_occupancy(x), ...)
  invisible(x)
}

#' @rdname summary.mervak_occupancy
#' @export
summary.mervak_trajectories <- function(object, ...) {
  summary(state_occupancy(object))
}
