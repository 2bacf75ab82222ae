# The result of simulate_replications() with strategies (class
# mervak_outcome_replications): print, summary, data frames and bands.

#' @export
print.mervak_outcome_replications <- function(x, ...) {
  cat(sprintf("<mervak outcome replications: %d replication%s of %s units over %d steps>\n",
              length(x$replications), if (length(x$replications) == 1L) "" else "s",
              format(x$units, big.mark = ","), x$steps))
  cat(sprintf("Strategies: %s; outcomes: %s\n", paste(x$strategies, collapse = ", "),
              if (length(x$outcomes) == 0L) "none" else paste(x$outcomes, collapse = ", ")))
  print_across(summary(x, cost = NULL), increments = FALSE)
  cat("\nsummary() for increments and the ICER; as.data.frame() and plot() by step.\n")
  invisible(x)
}

#' Outcomes across replications
#'
#' Summarises the outcomes of [simulate_replications()] run with strategies:
#' every replication's [summary.mervak_outcomes()] tables, one below the
#' other with a `replication` column, and, across replications, the mean
#' and the standard deviation of each strategy's mean total and of each
#' increment, with the incremental cost-effectiveness ratio of the means
#' across replications. It prints the tables across replications, with the
#' numbers shown as in [summary.mervak_outcomes()].
#'
#' @param object A result of [simulate_replications()] with strategies.
#' @inheritParams summary.mervak_outcomes
#' @returns An object of class `mervak_outcome_replications_summary`: a list
#'   with the data frames `outcomes`, `increments` and `icer` (every
#'   replication), `across` (one row per strategy and outcome, and one per
#'   increment, with `mean` and `sd` across replications), `icer_across`
#'   (the ICER of the means across replications; `NULL` without a cost and
#'   an effect), `icer_note` (why there is no ICER, or `NULL`) and the size
#'   of the run.
#' @export
#' @examples
#' runs <- simulate_replications(rep(1L, 300), steps = 20, sick_sicker(),
#'                               replications = 4, discount = 0.03, seed = 1)
#' result <- summary(runs)
#' result
#' result$across
summary.mervak_outcome_replications <- function(object, reference = 1,
                                                cost = "cost", effect = "qaly",
                                                ...) {
  reference <- object$strategies[strategy_index(reference, object$strategies)]
  choice <- icer_choice(object$outcomes, cost, effect, !missing(cost), !missing(effect))
  per_run <- lapply(object$runs, outcomes_summary, reference = reference,
                    choice = choice)
  stack <- function(part) {
    tables <- Map(function(k, s) {
      if (is.null(s[[part]]) || nrow(s[[part]]) == 0L) return(NULL)
      cbind(replication = k, s[[part]])
    }, object$replications, per_run)
    out <- do.call(rbind, tables)
    if (!is.null(out)) rownames(out) <- NULL
    out
  }
  outcomes <- stack("outcomes")
  increments <- stack("increments")
  across <- function(table, value, what) {
    if (is.null(table)) return(NULL)
    # One whole number per pair of strategy and outcome: names are never
    # pasted together, so no two pairs can share a key.
    strategies <- unique(table$strategy)
    key <- match(table$strategy, strategies) +
      length(strategies) * (match(table$outcome, unique(table$outcome)) - 1L)
    first <- !duplicated(key)
    data.frame(what = what,
               strategy = table$strategy[first], outcome = table$outcome[first],
               mean = as.vector(tapply(table[[value]], key, mean)[as.character(key[first])]),
               sd = as.vector(tapply(table[[value]], key, stats::sd)[as.character(key[first])]),
               stringsAsFactors = FALSE)
  }
  across_table <- rbind(
    data.frame(what = character(), strategy = character(), outcome = character(),
               mean = numeric(), sd = numeric(), stringsAsFactors = FALSE),
    across(outcomes, "mean", "mean"),
    across(increments, "difference", "increment"))
  icer_across <- NULL
  if (!is.null(choice$outcomes)) {
    means <- across_table[across_table$what == "mean", , drop = FALSE]
    mean <- matrix(means$mean[match(
      paste(rep(object$strategies, 2), rep(choice$outcomes, each = length(object$strategies))),
      paste(means$strategy, means$outcome))], length(object$strategies), 2L,
      dimnames = list(object$strategies, choice$outcomes))
    icer_across <- icer_table(mean, reference, choice$outcomes[1], choice$outcomes[2])
  }
  structure(list(
    outcomes = outcomes, increments = increments, icer = stack("icer"),
    across = across_table, icer_across = icer_across, icer_note = choice$note,
    cost = choice$outcomes[1], effect = choice$outcomes[2], reference = reference,
    replications = length(object$replications), units = object$units,
    steps = object$steps
  ), class = "mervak_outcome_replications_summary")
}

#' @export
print.mervak_outcome_replications_summary <- function(x, ...) {
  cat(sprintf("<mervak outcomes across %d replication%s of %s units over %d steps>\n",
              x$replications, if (x$replications == 1L) "" else "s",
              format(x$units, big.mark = ","), x$steps))
  print_across(x, increments = TRUE)
  print_icer(list(icer = x$icer_across, icer_note = x$icer_note, cost = x$cost,
                  effect = x$effect))
  invisible(x)
}

# The tables across replications, "mean (sd)", the numbers of one outcome
# with the decimals of its means.
print_across <- function(x, increments) {
  across <- x$across
  means <- across[across$what == "mean", , drop = FALSE]
  if (nrow(means) == 0L) {
    cat("No outcomes: the strategies give no values.\n")
    return(invisible())
  }
  as_rows <- function(table, column) {
    data.frame(strategy = table$strategy, outcome = table$outcome,
               value = table$mean, se = table$sd, stringsAsFactors = FALSE)
  }
  decimals <- decimals_by_outcome(means, "mean")
  cat("Mean discounted total per unit across replications (standard deviation):\n")
  print(estimate_table(as_rows(means), "value", decimals, FALSE), quote = FALSE,
        right = TRUE)
  steps <- across[across$what == "increment", , drop = FALSE]
  if (increments && nrow(steps) > 0L) {
    cat(sprintf("\nIncrements against \"%s\" across replications (standard deviation):\n",
                x$reference))
    print(estimate_table(as_rows(steps), "value", decimals, FALSE, sign = TRUE),
          quote = FALSE, right = TRUE)
  }
  invisible()
}

#' @export
as.data.frame.mervak_outcome_replications <- function(x, row.names = NULL,
                                                      optional = FALSE, ...,
                                                      what = c("by_step", "occupancy",
                                                               "transitions")) {
  what <- match.arg(what)
  tables <- Map(function(k, run) {
    frame <- as.data.frame(run, what = what)
    cbind(replication = rep.int(k, nrow(frame)), frame)
  }, x$replications, x$runs)
  out <- do.call(rbind, tables)
  rownames(out) <- NULL
  out
}

#' Plot outcomes across replications as bands
#'
#' Draws, with base graphics, the outcomes by step of every replication of
#' [simulate_replications()] run with strategies: for each outcome (one
#' panel each) and strategy (one colour each), the mean value per unit at
#' each step across replications as a line and the range between the
#' lowest and the highest quantile as a shaded band. With
#' `what = "occupancy"`, the share of units in each state the same way, one
#' panel per strategy and one colour per state. A run whose strategies give
#' no values draws its occupancy unless `what` is given. `autoplot()` draws
#' the same as a ggplot object when ggplot2 is installed.
#'
#' @param x,object A result of [simulate_replications()] with strategies.
#' @param what `"outcomes"` or `"occupancy"`.
#' @param probs The quantiles across replications that bound the bands.
#' @param outcomes The outcomes to draw (with `what = "outcomes"`).
#' @param discounted If `TRUE`, each step's part of the discounted total in
#'   place of the undiscounted value (see [as.data.frame.mervak_outcomes()]).
#' @param labels Names of the states for the legend (with `what =
#'   "occupancy"`), as in [plot.mervak_occupancy()].
#' @param col Colours of the strategies (outcomes) or of the states
#'   (occupancy), recycled.
#' @param alpha Opacity of the bands, between 0 and 1.
#' @param xlab,main Axis label (by default the steps, or the time they reach
#'   when the model's `cycle_length` is not 1) and titles (by default the outcomes' or the
#'   strategies' names).
#' @param legend Where to put the legend: `"outside"` (the default) right of
#'   the plot, never over its data; a keyword of [graphics::legend()] such
#'   as `"topright"` to draw it inside; or `NULL` for none.
#' @param ... Further arguments to [graphics::plot()], which sets up the
#'   axes; ignored by `autoplot()`.
#' @returns `plot()`: `x`, invisibly. `autoplot()`: a ggplot object.
#' @export
#' @examples
#' runs <- simulate_replications(rep(1L, 300), steps = 20, sick_sicker(),
#'                               replications = 4, discount = 0.03, seed = 1)
#' plot(runs)
#' plot(runs, what = "occupancy")
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(runs, probs = c(0.1, 0.9))
#' }
plot.mervak_outcome_replications <- function(x, what = c("outcomes", "occupancy"),
                                             probs = c(0.025, 0.975),
                                             outcomes = x$outcomes,
                                             discounted = FALSE, labels = NULL,
                                             col = NULL, alpha = 0.25,
                                             xlab = NULL, main = NULL,
                                             legend = "outside", ...) {
  if (missing(what) && length(x$outcomes) == 0L) what <- "occupancy"
  what <- match.arg(what)
  if (what == "outcomes") {
    unknown <- setdiff(outcomes, x$outcomes)
    if (length(unknown) > 0L || length(outcomes) == 0L) {
      stop(sprintf("`outcomes` must name outcomes of the run: %s.",
                   if (length(x$outcomes) == 0L) "it has none" else
                     paste(x$outcomes, collapse = ", ")), call. = FALSE)
    }
  }
  bands <- replication_bands(x, what, probs, discounted)
  cycle_length <- x$runs[[1]]$cycle_length
  bands$step <- time_axis(bands$step, cycle_length)$at
  xlab <- xlab %||% time_axis(0, cycle_length)$label
  panels <- if (what == "outcomes") outcomes else x$strategies
  series <- if (what == "outcomes") x$strategies else unique(bands$state)
  if (is.null(col)) {
    col <- if (what == "outcomes") strategy_colours(series) else seq_len(max(1L, length(series)))
  }
  col <- rep_len(col, length(series))
  keys <- if (what == "outcomes") series else legend_labels(series, labels)
  room <- legend_room(legend, keys)
  on.exit(graphics::par(room), add = TRUE)
  if (length(panels) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(panels)))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (panel in panels) {
    these <- bands[bands[[if (what == "outcomes") "outcome" else "strategy"]] == panel, ,
                   drop = FALSE]
    limits <- if (what == "occupancy") c(0, 1) else
      if (any(is.finite(c(these$low, these$high, these$mean)))) {
        range(these$low, these$high, these$mean, finite = TRUE)
      } else c(0, 1)
    graphics::plot(range(0, time_axis(x$steps, cycle_length)$at, 1), limits, type = "n",
                   xlab = xlab,
                   ylab = if (what == "occupancy") "Share of units" else
                     if (discounted) "Discounted mean per unit" else "Mean per unit",
                   main = if (is.null(main)) panel else main, yaxt = "n", ...)
    plain_axis(2L)
    key <- if (what == "outcomes") these$strategy else these$state
    for (i in seq_along(series)) {
      rows <- which(key %in% series[i])
      if (length(rows) == 0L) next
      graphics::polygon(c(these$step[rows], rev(these$step[rows])),
                        c(these$low[rows], rev(these$high[rows])),
                        col = grDevices::adjustcolor(col[i], alpha.f = alpha),
                        border = NA)
      graphics::lines(these$step[rows], these$mean[rows], col = col[i], lwd = 2)
    }
    if (!identical(legend, "outside")) draw_legend(legend, keys, col = col, lwd = 2)
  }
  if (identical(legend, "outside")) draw_legend(legend, keys, col = col, lwd = 2)
  invisible(x)
}

#' @rdname plot.mervak_outcome_replications
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_outcome_replications <- function(object, what = c("outcomes", "occupancy"),
                                                 probs = c(0.025, 0.975),
                                                 discounted = FALSE, labels = NULL,
                                                 ...) {
  if (missing(what) && length(object$outcomes) == 0L) what <- "occupancy"
  what <- match.arg(what)
  if (what == "outcomes" && length(object$outcomes) == 0L) {
    stop("The run has no outcomes: use `what = \"occupancy\"`.", call. = FALSE)
  }
  bands <- replication_bands(object, what, probs, discounted)
  time <- time_axis(bands$step, object$runs[[1]]$cycle_length)
  bands$step <- time$at
  .data <- ggplot2::.data
  subtitle <- sprintf("Mean and %s%% to %s%% quantiles of %d replications",
                      format(100 * min(probs)), format(100 * max(probs)),
                      length(object$replications))
  if (what == "occupancy") {
    states <- unique(bands$state)
    names <- legend_labels(states, labels)
    bands$state <- factor(names[match(bands$state, states)], levels = unique(names))
    return(ggplot2::ggplot(bands, ggplot2::aes(x = .data$step, colour = .data$state,
                                               fill = .data$state)) +
             ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$low, ymax = .data$high),
                                  alpha = 0.25, colour = NA) +
             ggplot2::geom_line(ggplot2::aes(y = .data$mean)) +
             facets_of(bands, ~strategy) +
             ggplot2::coord_cartesian(ylim = c(0, 1)) +
             ggplot2::labs(x = time$label, y = "Share of units", colour = "State",
                           fill = "State", subtitle = subtitle))
  }
  bands$strategy <- factor(bands$strategy, object$strategies)
  ggplot2::ggplot(bands, ggplot2::aes(x = .data$step, colour = .data$strategy,
                                      fill = .data$strategy)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$low, ymax = .data$high),
                         alpha = 0.25, colour = NA) +
    ggplot2::geom_line(ggplot2::aes(y = .data$mean)) +
    facets_of(bands, ~outcome, scales = "free_y") +
    strategy_scales(strategy_colours(object$strategies), fill = TRUE) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = time$label, y = if (discounted) "Discounted mean per unit" else
      "Mean per unit", colour = "Strategy", fill = "Strategy", subtitle = subtitle)
}

# Per strategy, outcome (or state) and step: the mean across replications
# and the lowest and highest quantile of `probs`, as `mean`, `low`, `high`.
replication_bands <- function(x, what, probs, discounted) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  }
  if (what == "outcomes") {
    frame <- as.data.frame(x, what = "by_step")
    keys <- c("strategy", "outcome", "step")
    column <- if (discounted) "discounted" else "value"
  } else {
    frame <- as.data.frame(x, what = "occupancy")
    keys <- c("strategy", "state", "step")
    column <- "share"
  }
  # Keys are the positions of the values, joined: no two cells share one.
  key <- do.call(paste, c(lapply(keys, function(k) match(frame[[k]], unique(frame[[k]]))),
                          sep = "."))
  first <- !duplicated(key)
  bands <- frame[first, keys, drop = FALSE]
  groups <- split(frame[[column]], factor(key, levels = unique(key)))
  bound <- function(p) {
    vapply(groups, function(v) {
      if (all(is.na(v))) NA_real_ else
        unname(stats::quantile(v, p, na.rm = TRUE, names = FALSE))
    }, numeric(1), USE.NAMES = FALSE)
  }
  bands$mean <- vapply(groups, mean, numeric(1), USE.NAMES = FALSE)
  bands$low <- bound(min(probs))
  bands$high <- bound(max(probs))
  rownames(bands) <- NULL
  bands
}
