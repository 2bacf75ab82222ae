#' Count the units in each state at each step
#'
#' @param x A run returned by [simulate_trajectories()], or any integer
#'   matrix of states with one row per unit and one column per step (column
#'   names, when they are numbers, give the steps); or a run of labelled
#'   states (a character matrix), whose states are counted by label.
#' @param states The states to count, in the order to show them. By default
#'   every code that occurs in `x`, in increasing order, with `-1` (units
#'   with no row) and `NA` kept as states of their own. A state that never
#'   occurs gets counts of 0; units in states not listed are left out of the
#'   counts but not of the shares' denominator. Each state may be given once.
#'   For a run of labelled states, a label that names none of the run's
#'   states is an error.
#' @returns A data frame of class `mervak_occupancy` with one row per step
#'   and state and the columns `step`, `state`, `count` (the number of units
#'   in that state at that step) and `share` (count divided by the number of
#'   units). It prints as a table of shares, one row per step, and has a
#'   `plot()` method.
#' @seealso [plot.mervak_occupancy()]
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 500), steps = 5, health_transitions)
#' occupancy <- state_occupancy(run)
#' occupancy
#' head(as.data.frame(occupancy))
#' # Fix the states to show, including one nobody is in.
#' state_occupancy(run, states = c(4, 3, 2, 1, 5))
state_occupancy <- function(x, states = NULL) {
  x <- unclass(x)
  if (!is.matrix(x) || !(is.numeric(x) || is.character(x))) {
    stop("`x` must be a run of `simulate_trajectories()` or a numeric matrix of states.",
         call. = FALSE)
  }
  if (!is.null(states)) refuse_repeated_states(states)
  # A run of labels knows its states: a label it does not know is a mistake,
  # not a state nobody is in.
  if (!is.null(states) && is.character(x) && !is.null(attr(x, "states"))) {
    codes_of_state_labels(states, attr(x, "states"), "states")
  }
  # States of a run of codes are codes: whole numbers are counted as such,
  # so that the state column is integer as in every run's occupancy.
  if (is.integer(x) && is.double(states) &&
      all(is.na(states) | (states == trunc(states) & abs(states) <= .Machine$integer.max))) {
    states <- as.integer(states)
  }
  given <- !is.null(states)
  # Labels are counted in the order of the run's states.
  if (is.null(states) && is.character(x)) states <- states_in_run(x)
  counts <- count_states(x, states)
  present <- NULL
  entry <- attr(x, "entry")
  if (!is.null(entry)) {
    # Units of an open population are NA before their entry: in no state,
    # and not among the units whose shares the table gives.
    present <- units_present(entry, ncol(x) - 1L) %||% rep(nrow(x), ncol(x))
    waiting <- nrow(x) - present
    na_row <- which(is.na(counts$states))
    if (length(na_row) == 1L) {
      counts$counts[na_row, ] <- counts$counts[na_row, ] - waiting
      if (!given && all(counts$counts[na_row, ] == 0)) {
        counts$counts <- counts$counts[-na_row, , drop = FALSE]
        counts$states <- counts$states[-na_row]
      }
    }
  }
  new_occupancy(counts$states, counts$counts, nrow(x), present)
}

# An occupancy table (class mervak_occupancy) from the counts of `states`
# (states x steps, columns named by step) among `units` units; the shares
# are of `present` units at each step when not all of them are there from
# the start.
new_occupancy <- function(states, counts, units, present = NULL) {
  steps <- as.integer(colnames(counts))
  occupancy <- data.frame(
    step = rep(steps, each = length(states)),
    state = rep(states, times = length(steps)),
    count = as.vector(counts)
  )
  occupancy$share <- if (!is.null(present)) {
    occupancy$count / rep(divisors_of_present(present), each = length(states))
  } else if (units > 0L) occupancy$count / units else rep(NA_real_, nrow(occupancy))
  structure(occupancy, class = c("mervak_occupancy", "data.frame"), units = units)
}

# The states that occur in `x`: codes in increasing order, or labels in the
# order of the run's `states` followed by "-1"; NA last.
states_in_run <- function(x) {
  found <- unique(as.vector(x))
  if (!is.character(x)) return(sort(found, na.last = TRUE))
  order <- unique(c(attr(x, "states"), sort(found)))
  c(intersect(order, found), if (anyNA(found)) NA_character_)
}

# Each state is counted once: a repeated one would take the units of the
# first and leave the others empty.
refuse_repeated_states <- function(states) {
  if (anyDuplicated(states)) {
    stop(sprintf("`states` must not repeat a code: %s given more than once.",
                 paste(state_labels(unique(states[duplicated(states)])), collapse = ", ")),
         call. = FALSE)
  }
  states
}

# Units in each state (rows) at each step (columns, named by step) of a
# matrix of states, as list(states, counts). The states are `states`, or by
# default every value that occurs, increasing with NA last. The steps are
# those of trajectory_steps(). The counting is the
# one a run does when it keeps only the occupancy (simulate_occupancy()).
count_states <- function(x, states = NULL) {
  steps <- trajectory_steps(x)
  if (is.integer(x)) {
    counts <- .Call(`_mervak_count_states`, x)
  } else {
    # Other numbers are counted by their position among the distinct values.
    values <- sort(unique(as.vector(x)), na.last = TRUE)
    counts <- .Call(`_mervak_count_states`, matrix(match(x, values), nrow(x), ncol(x)))
    counts$states <- values[counts$states]
  }
  select_states(counts, states, steps)
}

# The counts of the chosen states: every state that occurs when `states` is
# NULL; otherwise the states given, 0 for a state that does not occur and
# for a state given a second time. Columns are named by `steps`.
select_states <- function(counts, states, steps) {
  if (is.null(states)) {
    rows <- which(rowSums(counts$counts) > 0)
    states <- counts$states[rows]
  } else {
    rows <- match(states, counts$states)
    rows[duplicated(states)] <- NA
  }
  selected <- counts$counts[rows, , drop = FALSE]
  selected[is.na(rows), ] <- 0L
  dimnames(selected) <- list(NULL, steps)
  list(states = states, counts = selected)
}

# Shares (or counts) as a matrix with one row per step and one column per
# state.
occupancy_table <- function(x, value = "share") {
  steps <- unique(x$step)
  states <- unique(x$state)
  table <- matrix(x[[value]], nrow = length(steps), byrow = TRUE,
                  dimnames = list(step = steps, state = state_labels(states)))
  table
}

#' @export
print.mervak_occupancy <- function(x, ..., max_steps = 30L) {
  if (!is_occupancy_table(x)) return(NextMethod())
  shares <- occupancy_table(x)
  steps <- rownames(shares)
  cat(sprintf("<mervak occupancy: %s units, %s, %d states>\n",
              format(attr(x, "units"), big.mark = ","),
              if (nrow(x) == 0L) "no states counted" else describe_steps(steps),
              ncol(shares)))
  if (nrow(x) == 0L) return(invisible(x))
  cat("Share of units in each state, %:\n")
  print_elided(format(round(100 * shares, 1)), max_steps)
  invisible(x)
}

# A table of step x state, complete, with the attributes the methods need.
is_occupancy_table <- function(x) {
  all(c("step", "state", "share") %in% names(x)) && !is.null(attr(x, "units")) &&
    nrow(x) == length(unique(x$step)) * length(unique(x$state))
}

# Prints a character table of steps, the first and last rows when there are
# more than `max_rows`, with a row of "..." where the others are left out.
print_elided <- function(table, max_rows) {
  if (nrow(table) > max_rows) {
    head_rows <- ceiling(max_rows / 2)
    tail_rows <- max_rows - head_rows
    left_out <- nrow(table) - max_rows
    cat(sprintf("(%d of the steps shown; the %d at ... left out)\n", max_rows, left_out))
    table <- rbind(
      table[seq_len(head_rows), , drop = FALSE],
      "..." = rep("...", ncol(table)),
      table[nrow(table) - rev(seq_len(tail_rows)) + 1L, , drop = FALSE]
    )
    names(dimnames(table)) <- c("step", "state")
  }
  print(noquote(table), right = TRUE)
}

#' @export
as.data.frame.mervak_occupancy <- function(x, row.names = NULL,
                                           optional = FALSE, ...) {
  attr(x, "units") <- NULL
  class(x) <- "data.frame"
  in_model_order(x)
}

#' Plot state occupancy over time
#'
#' Draws the share of units in each state against the step, one line per
#' state, with base graphics.
#'
#' @param x A table made by [state_occupancy()].
#' @param labels Names of the states for the legend: a character vector in
#'   the order of the states, or named by state codes. By default the codes.
#' @param col,lty,lwd Colours, types and widths of the lines, recycled over
#'   the states. By default the colours of the current palette.
#' @param xlab,ylab,main Axis labels and title.
#' @param legend Where to put the legend: `"outside"` (the default) right of
#'   the plot, never over its data; a keyword of [graphics::legend()] such
#'   as `"topright"` to draw it inside; or `NULL` for none.
#' @param ... Further arguments to [graphics::matplot()].
#' @returns `x`, invisibly.
#' @importFrom graphics legend matplot
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 2000), steps = 30, health_transitions)
#' plot(state_occupancy(run),
#'      labels = c("1" = "healthy", "2" = "ill", "3" = "severely ill", "4" = "dead"))
plot.mervak_occupancy <- function(x, labels = NULL,
                                  col = NULL, lty = 1, lwd = 2, xlab = "Step",
                                  ylab = "Share of units",
                                  main = "State occupancy",
                                  legend = "outside", ...) {
  if (!is_occupancy_table(x)) {
    stop("`x` must be a whole table made by `state_occupancy()`.", call. = FALSE)
  }
  if (nrow(x) == 0L) {
    # No states counted: the empty axes.
    graphics::plot(c(0, 1), c(0, 1), type = "n", xlab = xlab, ylab = ylab,
                   main = main, ...)
    return(invisible(x))
  }
  shares <- occupancy_table(x)
  states <- unique(x$state)
  steps <- as.numeric(rownames(shares))
  if (is.null(col)) col <- seq_len(max(1L, length(states)))
  keys <- legend_labels(states, labels)
  old <- legend_room(legend, keys)
  on.exit(graphics::par(old))
  graphics::matplot(steps, shares, type = "l", col = col, lty = lty,
                    lwd = lwd, xlab = xlab, ylab = ylab, main = main,
                    ylim = c(0, 1), ...)
  draw_legend(legend, keys, col = rep_len(col, length(states)),
              lty = rep_len(lty, length(states)), lwd = rep_len(lwd, length(states)))
  invisible(x)
}

#' Summarise state occupancy
#'
#' For each state of an occupancy table (or of a run, counted by
#' [state_occupancy()]): the share of units in it at the first and the
#' last step, its highest share and the first step with it, and the mean
#' number of steps a unit spends in it (the sum of its shares over the
#' steps, each step counted once, the first included).
#'
#' @param object A table made by [state_occupancy()], or a run of
#'   [simulate_trajectories()].
#' @param ... Ignored.
#' @returns A data frame of class `mervak_occupancy_summary` with one row
#'   per state and the columns `state`, `first`, `last`, `peak`,
#'   `peak_step` and `steps_in_state`. It prints as a table of percentages.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 500), steps = 30, health_transitions)
#' summary(run)
#' summary(state_occupancy(run))$steps_in_state
summary.mervak_occupancy <- function(object, ...) {
  if (!is_occupancy_table(object)) {
    stop("`object` must be a whole table made by `state_occupancy()`.", call. = FALSE)
  }
  states <- unique(object$state)
  rows <- lapply(states, function(s) {
    these <- object[object$state %in% s, , drop = FALSE]
    these <- these[order(these$step), , drop = FALSE]
    known <- !is.na(these$share)
    peak <- if (any(known)) which.max(these$share) else NA_integer_
    data.frame(first = these$share[1], last = these$share[nrow(these)],
               peak = if (any(known)) these$share[peak] else NA_real_,
               peak_step = if (any(known)) these$step[peak] else NA_integer_,
               steps_in_state = sum(these$share))
  })
  out <- do.call(rbind, c(list(data.frame(first = numeric(), last = numeric(),
                                          peak = numeric(), peak_step = integer(),
                                          steps_in_state = numeric())), rows))
  out <- cbind(data.frame(state = states), out)
  steps <- unique(object$step)
  structure(out, class = c("mervak_occupancy_summary", "data.frame"),
            units = attr(object, "units"),
            steps = if (length(steps) > 0L) unique(range(steps)) else integer())
}

#' @export
print.mervak_occupancy_summary <- function(x, ...) {
  steps <- attr(x, "steps")
  cat(sprintf("<mervak occupancy summary: %s units, %s, %d states>\n",
              format(attr(x, "units"), big.mark = ","), describe_steps(steps),
              nrow(x)))
  if (nrow(x) == 0L) return(invisible(x))
  percent <- function(v) ifelse(is.na(v), "NA", sprintf("%.1f", 100 * v))
  table <- data.frame(state = state_labels(x$state), first = percent(x$first),
                      last = percent(x$last), peak = percent(x$peak),
                      peak_step = x$peak_step,
                      steps_in_state = format_fixed(x$steps_in_state, 3L))
  names(table) <- c("state", sprintf("step %s %%", steps[1]),
                    sprintf("step %s %%", steps[length(steps)]), "peak %", "at step",
                    "mean steps in state")
  print(table, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @export
as.data.frame.mervak_occupancy_summary <- function(x, row.names = NULL,
                                                   optional = FALSE, ...) {
  attributes(x)[c("units", "steps")] <- NULL
  class(x) <- "data.frame"
  in_model_order(x)
}
