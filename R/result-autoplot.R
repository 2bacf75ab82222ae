#' Plot occupancy with ggplot2
#'
#' [ggplot2::autoplot()] methods, beside the base-graphics `plot()` methods,
#' for when ggplot2 is installed: the share of units in each state against
#' the step, one line per state; for replications, the mean share as a line
#' and the range between the lowest and the highest quantile of the summary
#' as a band. The result is a ggplot object, to be changed with further
#' layers, scales and themes.
#'
#' @param object A table made by [state_occupancy()], a run of
#'   [simulate_trajectories()], a summary made by
#'   [summary.mervak_replications()], or a result of
#'   [simulate_replications()] (summarised with `probs`).
#' @param labels Names of the states for the legend: a character vector in
#'   the order of the states, or named by state codes. By default the codes.
#' @param probs For a result of [simulate_replications()]: the quantiles
#'   that bound the band.
#' @param ... Ignored.
#' @returns A ggplot object.
#' @name autoplot.mervak_occupancy
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' library(ggplot2)
#' set.seed(1)
#' run <- simulate_trajectories(rep(1L, 500), steps = 20, health_transitions)
#' autoplot(state_occupancy(run),
#'          labels = c("healthy", "ill", "severely ill", "dead"))
#'
#' runs <- simulate_replications(rep(1L, 200), steps = 20, health_transitions,
#'                               replications = 5, seed = 1)
#' autoplot(runs) + theme_minimal()
NULL

#' @rdname autoplot.mervak_occupancy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_occupancy <- function(object, labels = NULL, ...) {
  data <- plot_data(object, labels)
  .data <- ggplot2::.data
  ggplot2::ggplot(data, ggplot2::aes(x = .data$step, y = .data$share,
                                     colour = .data$state)) +
    ggplot2::geom_line() +
    ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::labs(x = "Step", y = "Share of units", colour = "State",
                  title = "State occupancy")
}

#' @rdname autoplot.mervak_occupancy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_trajectories <- function(object, labels = NULL, ...) {
  autoplot.mervak_occupancy(state_occupancy(object), labels = labels)
}

#' @rdname autoplot.mervak_occupancy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_replication_summary <- function(object, labels = NULL, ...) {
  if (!is_summary_table(object)) {
    stop("`object` must be a whole summary made by `summary()` of a replications result.",
         call. = FALSE)
  }
  probs <- attr(object, "probs")
  data <- plot_data(object, labels)
  data$low <- data[[quantile_name(min(probs))]]
  data$high <- data[[quantile_name(max(probs))]]
  .data <- ggplot2::.data
  ggplot2::ggplot(data, ggplot2::aes(x = .data$step, colour = .data$state,
                                     fill = .data$state)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$low, ymax = .data$high),
                         alpha = 0.25, colour = NA) +
    ggplot2::geom_line(ggplot2::aes(y = .data$mean)) +
    ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::labs(x = "Step", y = "Share of units", colour = "State",
                  fill = "State", title = "State occupancy across replications",
                  subtitle = sprintf("Mean and %s%% to %s%% quantiles of %d replications",
                                     format(100 * min(probs)), format(100 * max(probs)),
                                     attr(object, "replications")))
}

#' @rdname autoplot.mervak_occupancy
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_replications <- function(object, probs = c(0.025, 0.975), labels = NULL,
                                         ...) {
  autoplot.mervak_replication_summary(summary(object, probs = probs), labels = labels)
}

# The table as a plain data frame whose states are a factor of their
# legend labels, in the table's order.
plot_data <- function(x, labels) {
  data <- as.data.frame(x)
  states <- unique(data$state)
  names <- legend_labels(states, labels)
  data$state <- factor(names[match(data$state, states)], levels = unique(names))
  data
}
