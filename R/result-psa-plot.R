#' Plot a probabilistic sensitivity analysis
#'
#' Draws, with base graphics, the cost-effectiveness plane of a
#' probabilistic sensitivity analysis (the difference in mean effect and in
#' mean cost of each strategy against the reference strategy, one point per
#' parameter set, the mean over sets as a large point) or its per-set means;
#' and the results of [ceac()] and [evpi()], the cost-effectiveness
#' acceptability curve and the expected value of perfect information, which
#' are plotted as results of their own (`plot(ceac(psa))`). With ggplot2 installed,
#' `ggplot2::autoplot()` draws the same as a ggplot object, which can be
#' changed further with ggplot2. Axes show plain numbers with thousands
#' marks (`150,000`), never scientific notation.
#'
#' @param x,object A result of [simulate_psa()] for `plot()` and
#'   `autoplot()`; a result of [ceac()] or [evpi()] for their own methods.
#' @param what `"plane"` for the cost-effectiveness plane, `"outcomes"` for
#'   the per-set means of every outcome (one
#'   panel per outcome, one column of points per strategy, the mean over
#'   sets as a bar), as `what` chooses the plot of [simulate_outcomes()]
#'   results. When `what` is not given and the analysis has no
#'   outcomes named by the default `cost` and `effect`, the per-set means
#'   are drawn.
#' @param wtp Willingness-to-pay values to draw on the plane as lines
#'   through the origin (none by default).
#' @param cost,effect Names of the outcomes that are the cost and the effect.
#' @param reference The strategy the others are compared with on the plane:
#'   its name or its number; or `"frontier"` for the increments along the
#'   cost-effectiveness frontier of the means over sets (each strategy on it
#'   against the one before it, see [icer_frontier()]). With one strategy,
#'   the plane shows its mean cost and effect themselves.
#' @param col Colours of the strategies, recycled; by default each
#'   strategy's colour in every plot (the current palette in the study's
#'   order).
#' @param xlab,ylab,main Axis labels and title; `NULL` for the defaults of
#'   the plot drawn.
#' @param legend Where to put the legend of the plane and of the
#'   acceptability curve: `"outside"` (the default) right of the plot, never
#'   over its data; a keyword of [graphics::legend()] such as `"topleft"` to
#'   draw it inside; or `NULL` for none. The per-set means name their
#'   strategies on the axis and the EVPI has one line: no legend.
#' @param ... Further arguments to [graphics::plot()], which sets up the
#'   axes; ignored by `autoplot()`.
#' @returns `plot()`: `x`, invisibly. `autoplot()`: a ggplot object.
#' @export
#' @examples
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' plot(psa)
#' plot(psa, wtp = 50000)
#' plot(psa, what = "outcomes")
#' plot(ceac(psa))
#' plot(evpi(psa, wtp = seq(0, 2e5, by = 5000)))
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(psa)
#'   ggplot2::autoplot(ceac(psa))
#' }
plot.mervak_psa <- function(x, what = c("plane", "outcomes"),
                            wtp = NULL, cost = "cost", effect = "qaly",
                            reference = 1, col = NULL, xlab = NULL, ylab = NULL,
                            main = NULL, legend = "outside", ...) {
  if ("type" %in% names(list(...))) {
    # plot(x, type = "ceac") reads as a wish for another result.
    type <- list(...)$type
    if (is.character(type) && length(type) == 1L && type %in% c("ceac", "evpi")) {
      psa_plot_type(x, type, FALSE, cost, effect, TRUE, TRUE)
    }
    stop("The plot of a PSA is chosen by `what` (\"plane\" or \"outcomes\"), not `type`.",
         call. = FALSE)
  }
  what <- psa_plot_type(x, what, missing(what), cost, effect, !missing(cost),
                        !missing(effect))
  if (what == "outcomes") {
    plot_set_means(x, col = col, xlab = xlab, ylab = ylab, main = main,
                   legend = legend, ...)
    return(invisible(x))
  }
  plane <- plane_points(x, cost, effect, reference)
  if (is.null(col)) col <- unname(strategy_colours(x$strategies)[plane$strategies])
  col <- rep_len(col, length(plane$strategies))
  labels <- plane_labels(plane, cost, effect)
  old <- legend_room(legend, plane$labels)
  on.exit(graphics::par(old))
  graphics::plot(range(plane$points$effect, 0), range(plane$points$cost, 0),
                 type = "n", xlab = xlab %||% labels$x, ylab = ylab %||% labels$y,
                 main = main %||% "Cost-effectiveness plane", xaxt = "n", yaxt = "n", ...)
  plain_axis(1L)
  plain_axis(2L)
  graphics::abline(h = 0, v = 0, col = "grey60")
  for (lambda in plane_wtp(wtp)) {
    graphics::abline(0, lambda, lty = 2, col = "grey40")
  }
  index <- match(plane$points$strategy, plane$strategies)
  graphics::points(plane$points$effect, plane$points$cost, pch = 16, cex = 0.8,
                   col = grDevices::adjustcolor(col[index], alpha.f = 0.5))
  graphics::points(plane$means$effect, plane$means$cost, pch = 21, cex = 1.8,
                   bg = col, col = "black")
  draw_legend(legend, plane$labels, pch = 21, pt.bg = col)
  invisible(x)
}

# The plot to draw: the one asked for; when none is asked for and the cost
# and effect are left at default names that are no outcomes, the per-set
# means of the outcomes there are. A cost or effect named by the caller
# must be an outcome.
psa_plot_type <- function(x, type, default_type, cost, effect, given_cost,
                          given_effect) {
  if (is.character(type) && length(type) == 1L && type %in% c("ceac", "evpi")) {
    stop(sprintf("The %s is a result of its own: `plot(%s(x))`.",
                 c(ceac = "acceptability curve", evpi = "EVPI")[[type]], type),
         call. = FALSE)
  }
  type <- match.arg(type, c("plane", "outcomes"))
  if (type == "outcomes") return(type)
  choice <- icer_choice(x$outcomes, cost, effect, given_cost, given_effect)
  if (is.null(choice$outcomes)) {
    if (default_type && !is.null(choice$note)) return("outcomes")
    stop(sprintf("The %s needs a cost and an effect outcome: %s",
                 "cost-effectiveness plane",
                 if (is.null(choice$note)) "`cost` and `effect` are NULL." else
                   sub("^No ICER: ", "", choice$note)), call. = FALSE)
  }
  type
}

# Offsets of n points spread over a column 0.3 wide, without drawing
# random numbers.
spread <- function(n) if (n > 1L) seq(-0.15, 0.15, length.out = n) else 0

# Per-set means of every outcome, one panel per outcome, one column of
# points per strategy with its mean over sets as a bar.
plot_set_means <- function(x, col = NULL, xlab = NULL, ylab = NULL, main = NULL,
                           legend = "topright", ...) {
  n_k <- length(x$strategies)
  if (is.null(col)) col <- strategy_colours(x$strategies)
  col <- rep_len(col, n_k)
  if (length(x$outcomes) == 0L) {
    graphics::plot(c(0.5, max(1, n_k) + 0.5), c(0, 1), type = "n", xaxt = "n",
                   xlab = xlab %||% "Strategy", ylab = ylab %||% "Mean per set",
                   main = main %||% "No outcomes", ...)
    return(invisible())
  }
  if (length(x$outcomes) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(x$outcomes)))
    on.exit(graphics::par(old))
  }
  for (outcome in x$outcomes) {
    values <- matrix(x$mean[, , outcome], nrow = length(x$sets))
    limits <- if (any(is.finite(values))) range(values, finite = TRUE) else c(0, 1)
    graphics::plot(c(0.5, n_k + 0.5), limits, type = "n", xaxt = "n", yaxt = "n",
                   xlab = xlab %||% "Strategy", ylab = ylab %||% "Mean per set",
                   main = main %||% outcome, ...)
    graphics::axis(1L, at = seq_len(n_k), labels = x$strategies)
    plain_axis(2L)
    for (k in seq_len(n_k)) {
      graphics::points(k + spread(nrow(values)), values[, k],
                       pch = 16, cex = 0.8,
                       col = grDevices::adjustcolor(col[k], alpha.f = 0.5))
      graphics::segments(k - 0.3, mean(values[, k]), k + 0.3, mean(values[, k]),
                         lwd = 3, col = col[k])
    }
  }
  invisible()
}

#' @rdname plot.mervak_psa
#' @export
plot.mervak_ceac <- function(x, col = NULL, xlab = NULL, ylab = NULL,
                             main = NULL, legend = "outside", ...) {
  strategies <- unique(x$strategy)
  wtp <- unique(x$wtp)
  if (is.null(col)) col <- strategy_colours(strategies)
  col <- rep_len(col, length(strategies))
  probability <- matrix(x$probability, nrow = length(wtp), byrow = TRUE)
  frontier <- !is.null(x$frontier)
  keys <- c(strategies, if (frontier) "frontier (CEAF)")
  old <- legend_room(legend, keys)
  on.exit(graphics::par(old))
  graphics::matplot(wtp, probability, type = "n", ylim = c(0, 1),
                    xlab = xlab %||% wtp_label(attr(x, "effect")),
                    ylab = ylab %||% "Probability cost-effective",
                    main = main %||% "Cost-effectiveness acceptability curve",
                    xaxt = "n", ...)
  if (frontier) {
    # The frontier (CEAF): the probability of the strategy to choose, wide
    # and grey under the curves.
    on <- x[x$frontier, , drop = FALSE]
    graphics::lines(on$wtp, on$probability, lwd = 7, col = "grey80")
  }
  graphics::matlines(wtp, probability, lty = 1, lwd = 2, col = col)
  plain_axis(1L)
  draw_legend(legend, keys, col = c(col, if (frontier) "grey80"),
              lwd = c(rep(2, length(strategies)), if (frontier) 7))
  invisible(x)
}

#' @rdname plot.mervak_psa
#' @export
plot.mervak_evpi <- function(x, col = NULL, xlab = NULL, ylab = NULL,
                             main = NULL, legend = NULL, ...) {
  graphics::plot(x$wtp, x$evpi, type = "l", lwd = 2, col = col %||% 1,
                 ylim = c(0, max(x$evpi, 0)),
                 xlab = xlab %||% wtp_label(attr(x, "effect")),
                 ylab = ylab %||% "EVPI per person",
                 main = main %||% "Expected value of perfect information",
                 xaxt = "n", yaxt = "n", ...)
  plain_axis(1L)
  plain_axis(2L)
  invisible(x)
}

# Willingness-to-pay lines for the plane: none unless asked for.
plane_wtp <- function(wtp) if (is.null(wtp)) numeric() else check_wtp(wtp, NULL)

# The points of the cost-effectiveness plane: per set and strategy the
# difference against the reference (or the values themselves with one
# strategy), and their means over sets.
plane_points <- function(x, cost, effect, reference) {
  tables <- ce_tables(x, cost, effect)
  strategies <- colnames(tables$cost)
  incremental <- length(strategies) > 1L
  if (incremental && identical(reference, "frontier") && !"frontier" %in% strategies) {
    frontier <- icer_frontier(colMeans(tables$cost), colMeans(tables$effect), strategies)
    along <- frontier[frontier$status %in% "frontier" & !is.na(frontier$compared_with), ]
    if (nrow(along) == 0L) {
      stop("The frontier of the means has one strategy: there are no increments along it.",
           call. = FALSE)
    }
    others <- along$strategy
    before <- along$compared_with
    d_cost <- tables$cost[, others, drop = FALSE] - tables$cost[, before, drop = FALSE]
    d_effect <- tables$effect[, others, drop = FALSE] - tables$effect[, before, drop = FALSE]
    labels <- paste(others, "vs", before)
  } else if (incremental) {
    r <- strategy_index(reference, strategies)
    others <- strategies[-r]
    d_cost <- tables$cost[, -r, drop = FALSE] - tables$cost[, r]
    d_effect <- tables$effect[, -r, drop = FALSE] - tables$effect[, r]
    labels <- paste(others, "vs", strategies[r])
  } else {
    others <- strategies
    d_cost <- tables$cost
    d_effect <- tables$effect
    labels <- others
  }
  points <- data.frame(
    strategy = rep(others, each = nrow(d_cost)),
    label = rep(labels, each = nrow(d_cost)),
    effect = as.vector(d_effect),
    cost = as.vector(d_cost)
  )
  means <- data.frame(strategy = others, label = labels,
                      effect = colMeans(d_effect), cost = colMeans(d_cost),
                      row.names = NULL)
  list(points = points, means = means, strategies = others, labels = labels,
       incremental = incremental)
}

plane_labels <- function(plane, cost = "cost", effect = "effect") {
  if (plane$incremental) {
    list(x = sprintf("Difference in %s", effect), y = sprintf("Difference in %s", cost))
  } else {
    list(x = effect, y = cost)
  }
}

#' @rdname plot.mervak_psa
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_psa <- function(object, what = c("plane", "outcomes"),
                                wtp = NULL, cost = "cost", effect = "qaly",
                                reference = 1, ...) {
  what <- psa_plot_type(object, what, missing(what), cost, effect, !missing(cost),
                        !missing(effect))
  .data <- ggplot2::.data
  if (what == "outcomes") {
    frame <- as.data.frame(object)
    frame$strategy <- factor(frame$strategy, object$strategies)
    return(ggplot2::ggplot(frame, ggplot2::aes(.data$strategy, .data$mean,
                                               colour = .data$strategy)) +
             ggplot2::geom_point(alpha = 0.5, position = ggplot2::position_jitter(
               width = 0.15, height = 0, seed = 1)) +
             ggplot2::stat_summary(fun = mean, geom = "crossbar", width = 0.6) +
             facets_of(frame, ~outcome, scales = "free_y") +
             strategy_scales(strategy_colours(object$strategies)) +
             ggplot2::scale_y_continuous(labels = plain_numbers) +
             ggplot2::labs(x = "Strategy", y = "Mean per set", colour = NULL,
                           title = "Per-set means"))
  }
  plane <- plane_points(object, cost, effect, reference)
  labels <- plane_labels(plane, cost, effect)
  plot <- ggplot2::ggplot(plane$points, ggplot2::aes(.data$effect, .data$cost,
                                                     colour = .data$label)) +
    ggplot2::geom_hline(yintercept = 0, colour = "grey60") +
    ggplot2::geom_vline(xintercept = 0, colour = "grey60")
  for (lambda in plane_wtp(wtp)) {
    plot <- plot + ggplot2::geom_abline(intercept = 0, slope = lambda,
                                        linetype = 2, colour = "grey40")
  }
  plot +
    ggplot2::geom_point(alpha = 0.4, size = 1) +
    ggplot2::geom_point(data = plane$means, size = 4, shape = 21,
                        ggplot2::aes(fill = .data$label), colour = "black") +
    strategy_scales(strategy_colours(object$strategies)[plane$strategies], plane$labels,
                    fill = TRUE) +
    ggplot2::scale_x_continuous(labels = plain_numbers) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = labels$x, y = labels$y, colour = NULL, fill = NULL,
                  title = "Cost-effectiveness plane")
}

#' @rdname plot.mervak_psa
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_ceac <- function(object, ...) {
  .data <- ggplot2::.data
  data <- as.data.frame(unclass(object))
  # Strategies in the order of the study, not of the alphabet.
  data$strategy <- factor(data$strategy, levels = unique(data$strategy))
  frontier <- if (!is.null(data$frontier)) {
    ggplot2::geom_line(data = data[data$frontier, , drop = FALSE],
                       ggplot2::aes(.data$wtp, .data$probability), colour = "grey80",
                       linewidth = 3, inherit.aes = FALSE)
  }
  ggplot2::ggplot(data, ggplot2::aes(.data$wtp, .data$probability,
                                     colour = .data$strategy)) +
    frontier +
    ggplot2::geom_line() +
    strategy_scales(strategy_colours(levels(data$strategy))) +
    ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::scale_x_continuous(labels = plain_numbers) +
    ggplot2::labs(x = wtp_label(attr(object, "effect")),
                  y = "Probability cost-effective", colour = NULL,
                  title = "Cost-effectiveness acceptability curve")
}

#' @rdname plot.mervak_psa
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_evpi <- function(object, ...) {
  .data <- ggplot2::.data
  ggplot2::ggplot(as.data.frame(unclass(object)),
                  ggplot2::aes(.data$wtp, .data$evpi)) +
    ggplot2::geom_line() +
    ggplot2::expand_limits(y = 0) +
    ggplot2::scale_x_continuous(labels = plain_numbers) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = wtp_label(attr(object, "effect")),
                  y = "EVPI per person",
                  title = "Expected value of perfect information")
}
