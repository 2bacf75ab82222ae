#' Occupancy across replications: mean and quantiles
#'
#' Summarises the share of units in each state at each step over the
#' replications of a run: its mean and the quantiles asked for. A state
#' that some replications never reach counts as a share of 0 in them.
#'
#' @param object A result of [simulate_replications()].
#' @param probs Probabilities of the quantiles, between 0 and 1 (see
#'   [stats::quantile()], whose default method is used).
#' @param ... Ignored.
#' @returns A data frame of class `mervak_replication_summary` with one row
#'   per step and state and the columns `step`, `state`, `mean` and one
#'   column per quantile, named `q` and the percentage (`q2.5`, `q50`,
#'   `q97.5`). It has `print()` and `plot()` methods.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 1000), steps = 15, health_transitions,
#'                               replications = 10)
#' bands <- summary(runs, probs = c(0.1, 0.5, 0.9))
#' bands
#' head(as.data.frame(bands))
#' plot(bands, labels = c("healthy", "ill", "severely ill", "dead"))
summary.mervak_replications <- function(object, probs = c(0.025, 0.975), ...) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  }
  shares <- share_array(object$occupancy)
  steps <- as.integer(dimnames(shares)[[1]])
  states <- attr(shares, "states")
  out <- data.frame(
    step = rep(steps, each = length(states)),
    state = rep(states, times = length(steps))
  )
  # Rows of `out` run over states within steps: transpose steps and states.
  by_cell <- matrix(aperm(shares, c(2, 1, 3)), ncol = dim(shares)[3])
  out$mean <- rowMeans(by_cell)
  quantiles <- apply(by_cell, 1, stats::quantile, probs = probs,
                     names = FALSE, na.rm = TRUE)
  quantiles <- matrix(quantiles, ncol = length(probs), byrow = TRUE)
  for (i in seq_along(probs)) out[[quantile_name(probs[i])]] <- quantiles[, i]
  structure(out, class = c("mervak_replication_summary", "data.frame"),
            probs = probs, replications = length(object$replications),
            units = object$units, steps = object$steps)
}

quantile_name <- function(p) paste0("q", format(100 * p, trim = TRUE, digits = 7))

# Shares as an array of steps x states x replications, with every state of
# any replication (0 where a replication has none of it).
share_array <- function(occupancy) {
  states <- unique(unlist(lapply(occupancy, `[[`, "state")))
  # Codes in increasing order; labels in the order of the runs' tables.
  if (!is.character(states)) states <- sort(states, na.last = TRUE)
  steps <- unique(occupancy[[1]]$step)
  shares <- array(0, c(length(steps), length(states), length(occupancy)),
                  dimnames = list(steps, state_labels(states), NULL))
  for (r in seq_along(occupancy)) {
    table <- occupancy[[r]]
    cells <- cbind(match(table$step, steps), match(table$state, states), r)
    shares[cells] <- table$share
  }
  attr(shares, "states") <- states
  shares
}

#' @export
print.mervak_replication_summary <- function(x, ..., max_steps = 12L) {
  probs <- attr(x, "probs")
  if (!is_summary_table(x)) return(NextMethod())
  steps <- unique(x$step)
  states <- unique(x$state)
  low <- x[[quantile_name(min(probs))]]
  high <- x[[quantile_name(max(probs))]]
  cells <- sprintf("%.1f [%.1f, %.1f]", 100 * x$mean, 100 * low, 100 * high)
  table <- matrix(cells, nrow = length(steps), byrow = TRUE,
                  dimnames = list(step = steps, state = state_labels(states)))
  cat(sprintf("<mervak occupancy across %d replications of %s units: %s, %d states>\n",
              attr(x, "replications"), format(attr(x, "units"), big.mark = ","),
              if (nrow(x) == 0L) "no states counted" else describe_steps(steps),
              length(states)))
  if (nrow(x) == 0L) return(invisible(x))
  cat(sprintf("Share of units in each state, %%: mean [%s%%, %s%% quantiles]\n",
              format(100 * min(probs)), format(100 * max(probs))))
  print_elided(table, max_steps)
  invisible(x)
}

# A complete table of step x state with the columns the methods need.
is_summary_table <- function(x) {
  probs <- attr(x, "probs")
  !is.null(probs) && !is.null(attr(x, "units")) &&
    all(c("step", "state", "mean", quantile_name(probs)) %in% names(x)) &&
    nrow(x) == length(unique(x$step)) * length(unique(x$state))
}

# A summary across replications is its own summary.
#' @export
summary.mervak_replication_summary <- function(object, ...) object

#' @export
as.data.frame.mervak_replication_summary <- function(x, row.names = NULL,
                                                     optional = FALSE, ...) {
  attributes(x)[c("probs", "replications", "units", "steps")] <- NULL
  class(x) <- "data.frame"
  in_model_order(x)
}

#' Plot occupancy across replications as bands
#'
#' Draws, for each state, the mean share of units across replications as a
#' line and the range between the lowest and the highest quantile of the
#' summary as a shaded band, with base graphics.
#'
#' @param x A summary made by [summary.mervak_replications()], or a result
#'   of [simulate_replications()] (summarised with `probs`).
#' @param probs For a result of [simulate_replications()]: the quantiles
#'   that bound the band.
#' @param labels Names of the states for the legend: a character vector in
#'   the order of the states, or named by state codes. By default the codes.
#' @param col Colours of the states, recycled. By default the colours of the
#'   current palette.
#' @param alpha Opacity of the bands, between 0 and 1.
#' @param xlab,ylab,main Axis labels and title.
#' @param legend Where to put the legend: `"outside"` (the default) right of
#'   the plot, never over its data; a keyword of [graphics::legend()] such
#'   as `"topright"` to draw it inside; or `NULL` for none.
#' @param ... Further arguments to [graphics::plot()], which sets up the
#'   axes.
#' @returns `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' runs <- simulate_replications(rep(1L, 500), steps = 25, health_transitions,
#'                               replications = 8)
#' plot(runs)
#' plot(summary(runs, probs = c(0.25, 0.75)), col = c("darkgreen", "orange",
#'      "red", "black"), main = "Middle half of the replications")
plot.mervak_replication_summary <- function(x, labels = NULL, col = NULL,
                                            alpha = 0.25, xlab = "Step",
                                            ylab = "Share of units",
                                            main = "State occupancy across replications",
                                            legend = "outside", ...) {
  if (!is_summary_table(x)) {
    stop("`x` must be a whole summary made by `summary()` of a replications result.",
         call. = FALSE)
  }
  probs <- attr(x, "probs")
  steps <- unique(x$step)
  states <- unique(x$state)
  if (is.null(col)) col <- seq_len(max(1L, length(states)))
  col <- rep_len(col, length(states))
  low <- x[[quantile_name(min(probs))]]
  high <- x[[quantile_name(max(probs))]]
  # A run of no units has no states to draw: the axes of its steps alone.
  span <- if (length(steps) > 0L) range(steps) else c(0, max(1L, attr(x, "steps")))
  keys <- legend_labels(states, labels)
  old <- legend_room(legend, keys)
  on.exit(graphics::par(old))
  graphics::plot(span, c(0, 1), type = "n", xlab = xlab, ylab = ylab,
                 main = main, ...)
  for (i in seq_along(states)) {
    rows <- which(x$state %in% states[i])
    graphics::polygon(c(x$step[rows], rev(x$step[rows])),
                      c(low[rows], rev(high[rows])),
                      col = grDevices::adjustcolor(col[i], alpha.f = alpha),
                      border = NA)
    graphics::lines(x$step[rows], x$mean[rows], col = col[i], lwd = 2)
  }
  draw_legend(legend, keys, col = col, lwd = 2)
  invisible(x)
}

#' @rdname plot.mervak_replication_summary
#' @export
plot.mervak_replications <- function(x, probs = c(0.025, 0.975), ...) {
  graphics::plot(summary(x, probs = probs), ...)
  invisible(x)
}
