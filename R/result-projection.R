# The projections of project_population() as data frames and plots: the
# number of units by step and state, or by age at one step, for a model of
# one strategy or of several (the strategy then the last dimension of
# every count).

# The counts of a projection with the strategy always last: for a model of
# one strategy, one strategy named "" added.
projection_counts <- function(x, element) {
  counts <- x[[element]]
  if (!is.null(x$strategies)) return(counts)
  dims <- if (is.null(dim(counts))) length(counts) else dim(counts)
  array(counts, c(dims, 1L))
}

projection_strategies <- function(x) x$strategies %||% ""

#' A projection as a data frame
#'
#' @param x A result of [project_population()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param what `"occupancy"` (the default) for the units in each state at
#'   every step, `"by_age"` for the same by whole years of age, or
#'   `"born"` for the births that enter at every step.
#' @param ... Ignored.
#' @returns A data frame, one row per cell, in the order of the strategies,
#'   steps, states and ages: `strategy` (for a model of several
#'   strategies), `step`, `state` (not for `"born"`), `age` (for
#'   `"by_age"`) and `count` (expected, for the cohort). Strategies and
#'   states given by labels are factors in the order of the model.
#' @export
#' @examples
#' deaths <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.03, 0.2))
#' fertility <- clock_table(at = c(0, 20, 40), values = c(0, 0.1, 0))
#' model <- simulation_model(rep("A", 100),
#'   transition_rates(rate("A", "D", deaths), states = c("A", "D")),
#'   covariates = data.frame(age = rep(0:49, 2)))
#' projected <- project_population(model, 5, births(fertility, "A", "A"),
#'                                 method = "cohort")
#' head(as.data.frame(projected))
#' head(as.data.frame(projected, what = "born"))
as.data.frame.mervak_projection <- function(x, row.names = NULL, optional = FALSE, ...,
                                            what = c("occupancy", "by_age", "born")) {
  what <- match.arg(what)
  strategies <- projection_strategies(x)
  counts <- projection_counts(x, what)
  # The grid runs over the cells of the counts in their order: the first
  # dimension fastest, the strategy slowest.
  frame <- switch(what,
    occupancy = expand.grid(state = seq_along(x$states), step = x$steps,
                            strategy = strategies, KEEP.OUT.ATTRS = FALSE,
                            stringsAsFactors = FALSE),
    by_age = expand.grid(age = seq_len(dim(counts)[1L]) - 1L, state = seq_along(x$states),
                         step = x$steps, strategy = strategies, KEEP.OUT.ATTRS = FALSE,
                         stringsAsFactors = FALSE),
    born = expand.grid(step = x$steps, strategy = strategies, KEEP.OUT.ATTRS = FALSE,
                       stringsAsFactors = FALSE)
  )
  if (!is.null(frame$state)) frame$state <- x$states[frame$state]
  frame$step <- as.integer(frame$step)
  frame$count <- as.vector(counts)
  columns <- intersect(c("strategy", "step", "state", "age", "count"), names(frame))
  if (is.null(x$strategies)) columns <- setdiff(columns, "strategy")
  frame <- frame[columns]
  in_model_order(frame, x$strategies, states = state_labels(x$states))
}

# The states `states` of a projection (labels or codes), as positions in
# `x$states`; all of them for NULL.
projection_states <- function(x, states) {
  if (is.null(states)) return(seq_along(x$states))
  at <- match(as.character(states), state_labels(x$states))
  if (length(states) == 0L || anyNA(at)) {
    stop(sprintf("`states` must name states of the projection: %s.",
                 quoted(state_labels(x$states))), call. = FALSE)
  }
  at
}

# The step of a projection that a plot by age shows: by default the last.
projection_step <- function(x, step) {
  if (is.null(step)) return(x$steps[length(x$steps)])
  if (!is_whole_number(step, 0, x$steps[length(x$steps)])) {
    stop(sprintf("`step` must be one step of the projection, 0 to %d.",
                 x$steps[length(x$steps)]), call. = FALSE)
  }
  as.integer(step)
}

# The units of the states at positions `kept` by age at `step`, ages x
# strategies, up to the oldest age any unit has.
units_by_age <- function(x, kept, step) {
  counts <- projection_counts(x, "by_age")
  at <- counts[, kept, step + 1L, , drop = FALSE]
  by_age <- apply(at, c(1L, 4L), sum)
  by_age <- matrix(by_age, dim(counts)[1L])
  occupied <- which(rowSums(by_age) > 0)
  by_age[seq_len(max(occupied, 1L)), , drop = FALSE]
}

#' Plot a projection
#'
#' With `what = "occupancy"`, draws the number of units in each state at
#' every step: one colour per state and, for a model of several
#' strategies, one line type per strategy. With `what = "ages"`, draws the
#' units of `states` by whole years of age at one step, one line per
#' strategy in the colours the package gives the strategies everywhere.
#' Base graphics; with ggplot2 installed, `autoplot()` draws the same.
#'
#' @param x,object A result of [project_population()].
#' @param what `"occupancy"` or `"ages"`.
#' @param states The states to show, by label or code; by default all.
#' @param step With `what = "ages"`, the step shown; by default the last.
#' @param labels Names of the states for the legend, as in
#'   [plot.mervak_occupancy()].
#' @param col Colours of the states (occupancy) or of the strategies (ages).
#' @param xlab,ylab,main Axis labels and title.
#' @param legend Where to put the legend: `"outside"` (the default) right
#'   of the plot, a keyword of [graphics::legend()] to draw it inside, or
#'   `NULL` for none.
#' @param ... Further arguments to [graphics::matplot()] (ignored by
#'   `autoplot()`).
#' @returns `plot()`: `x`, invisibly; `autoplot()`: a ggplot object.
#' @export
#' @examples
#' deaths <- clock_table(at = c(0, 60, 80), values = c(0.002, 0.03, 0.2))
#' fertility <- clock_table(at = c(0, 20, 40), values = c(0, 0.1, 0))
#' model <- simulation_model(rep("A", 300),
#'   transition_rates(rate("A", "D", deaths), states = c("A", "D")),
#'   covariates = data.frame(age = rep(0:49, 6)))
#' projected <- project_population(model, 30, births(fertility, "A", "A"),
#'                                 method = "cohort")
#' plot(projected)
#' plot(projected, what = "ages", states = "A")
plot.mervak_projection <- function(x, what = c("occupancy", "ages"), states = NULL,
                                   step = NULL, labels = NULL, col = NULL, xlab = NULL,
                                   ylab = "Units", main = NULL, legend = "outside", ...) {
  what <- match.arg(what)
  kept <- projection_states(x, states)
  strategies <- x$strategies
  n_k <- max(length(strategies), 1L)
  if (what == "ages") {
    step <- projection_step(x, step)
    by_age <- units_by_age(x, kept, step)
    if (is.null(col)) col <- if (is.null(strategies)) 1L else strategy_colours(strategies)
    room <- legend_room(legend, strategies)
    on.exit(graphics::par(room), add = TRUE)
    graphics::matplot(seq_len(nrow(by_age)) - 1L, by_age, type = "s", lty = 1, lwd = 2,
                      col = col, xlab = xlab %||% "Age", ylab = ylab, yaxt = "n",
                      ylim = c(0, max(by_age, 1)),
                      main = main %||% sprintf("Units by age at step %d", step), ...)
    plain_axis(2L)
    draw_legend(legend, strategies, col = rep_len(col, n_k), lty = 1, lwd = 2)
    return(invisible(x))
  }
  counts <- projection_counts(x, "occupancy")[kept, , , drop = FALSE]
  n_s <- length(kept)
  if (is.null(col)) col <- seq_len(n_s)
  col <- rep_len(col, n_s)
  lines <- matrix(aperm(counts, c(2L, 1L, 3L)), length(x$steps), n_s * n_k)
  keys <- c(legend_labels(x$states[kept], labels), strategies)
  room <- legend_room(legend, keys)
  on.exit(graphics::par(room), add = TRUE)
  time <- time_axis(x$steps, x$cycle_length)
  graphics::matplot(time$at, lines, type = "l", col = rep(col, n_k),
                    lty = rep(seq_len(n_k), each = n_s), lwd = 2, xlab = xlab %||% time$label,
                    ylab = ylab, ylim = c(0, max(lines, 1)), yaxt = "n",
                    main = main %||% "Projected population", ...)
  plain_axis(2L)
  draw_legend(legend, keys, col = c(col, rep("black", length(strategies))),
              lty = c(rep(1, n_s), seq_along(strategies)), lwd = 2)
  invisible(x)
}

#' @rdname plot.mervak_projection
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_projection <- function(object, what = c("occupancy", "ages"), states = NULL,
                                       step = NULL, labels = NULL, ...) {
  what <- match.arg(what)
  kept <- projection_states(object, states)
  strategies <- object$strategies
  .data <- ggplot2::.data
  if (what == "ages") {
    step <- projection_step(object, step)
    by_age <- units_by_age(object, kept, step)
    frame <- data.frame(age = rep(seq_len(nrow(by_age)) - 1L, ncol(by_age)),
                        strategy = factor(rep(projection_strategies(object), each = nrow(by_age)),
                                          projection_strategies(object)),
                        count = as.vector(by_age))
    plot <- ggplot2::ggplot(frame, ggplot2::aes(.data$age, .data$count,
                                                colour = .data$strategy)) +
      ggplot2::geom_step() +
      ggplot2::scale_y_continuous(labels = plain_numbers) +
      ggplot2::labs(x = "Age", y = "Units", colour = "Strategy",
                    title = sprintf("Units by age at step %d", step))
    if (is.null(strategies)) return(plot + ggplot2::guides(colour = "none"))
    return(plot + strategy_scales(strategy_colours(strategies)))
  }
  frame <- as.data.frame(object)
  frame <- frame[as.character(frame$state) %in% state_labels(object$states[kept]), , drop = FALSE]
  names <- legend_labels(object$states[kept], labels)
  frame$state <- factor(names[match(as.character(frame$state), state_labels(object$states[kept]))],
                        unique(names))
  time <- time_axis(frame$step, object$cycle_length)
  frame$time <- time$at
  plot <- ggplot2::ggplot(frame, ggplot2::aes(.data$time, .data$count, colour = .data$state)) +
    ggplot2::geom_line() +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = time$label, y = "Units", colour = "State", title = "Projected population")
  if (is.null(strategies)) plot else plot + facets_of(frame, ~strategy)
}
