# How the print methods show numbers, and how summaries pick the outcomes of
# the incremental cost-effectiveness ratio.

# Decimals for the numbers of one outcome, from the largest absolute value
# among them: none when it is 100 or more (costs, to the unit), 3 when it
# is below 100 (QALYs, life years, counts per unit: 15.858), and for values
# all below 0.1 as many as show 3 significant figures of the largest
# (0.00123). Every number of one outcome in a table shares its decimals.
outcome_decimals <- function(x) {
  x <- abs(x[is.finite(x)])
  if (length(x) == 0L) return(0L)
  largest <- max(x)
  if (largest >= 100) return(0L)
  if (largest >= 0.1 || largest == 0) return(3L)
  min(12L, as.integer(ceiling(-log10(largest))) + 2L)
}

# Decimals by outcome: a named integer vector, from a table with the
# columns `outcome` and `column`.
decimals_by_outcome <- function(table, column) {
  outcomes <- unique(table$outcome)
  stats::setNames(vapply(outcomes, function(o) {
    outcome_decimals(table[[column]][table$outcome == o])
  }, integer(1)), outcomes)
}

# Numbers with a fixed number of decimals and thousands marks, never in
# scientific notation; "NA" for missing values, "+" before positive ones
# with `sign`.
format_fixed <- function(x, decimals, sign = FALSE) {
  shown <- trimws(formatC(x, format = "f", digits = decimals, big.mark = ","))
  shown[is.na(x)] <- "NA"
  if (sign) shown <- ifelse(!is.na(x) & x > 0, paste0("+", shown), shown)
  # A value that rounds to zero shows no sign.
  shown[grepl("^[-+]?0(\\.0*)?$", shown)] <- formatC(0, format = "f", digits = decimals)
  shown
}

# Standard errors and standard deviations: the decimals of the numbers
# they go with, or more where that shows fewer than 2 significant figures;
# never in scientific notation.
format_spread <- function(x, decimals = 0L) {
  vapply(x, function(v) {
    if (is.na(v)) return("NA")
    shown <- if (v > 0) max(decimals, min(12L, 1L - floor(log10(v)))) else decimals
    trimws(formatC(v, format = "f", digits = shown, big.mark = ","))
  }, character(1), USE.NAMES = FALSE)
}

# Labels of a numeric axis: thousands marks, no scientific notation.
plain_numbers <- function(x) {
  shown <- format(x, big.mark = ",", scientific = FALSE, trim = TRUE,
                  drop0trailing = TRUE)
  shown[is.na(x)] <- NA_character_
  shown
}

# Facets of a ggplot, or none for data of no rows (which facets refuse):
# the plot is then the empty panel.
facets_of <- function(data, facets, ...) {
  if (nrow(data) == 0L) return(NULL)
  ggplot2::facet_wrap(facets, ...)
}

# A base-graphics axis labelled with plain_numbers().
plain_axis <- function(side) {
  at <- graphics::axTicks(side)
  graphics::axis(side, at = at, labels = plain_numbers(at))
}

# The colour of each strategy in every plot, base and ggplot2 alike: R's
# palette in the order of the study's strategies, named by strategy.
strategy_colours <- function(strategies) {
  palette <- grDevices::palette()
  stats::setNames(palette[(seq_along(strategies) - 1L) %% length(palette) + 1L], strategies)
}

# ggplot2 colour (and fill) scales giving `shown` (strategies or labels of
# strategies, in order) the colours `colours`.
strategy_scales <- function(colours, shown = names(colours), fill = FALSE) {
  values <- stats::setNames(unname(colours), shown)
  list(ggplot2::scale_colour_manual(values = values, breaks = shown, limits = shown),
       if (fill) ggplot2::scale_fill_manual(values = values, breaks = shown, limits = shown))
}

# The axis of willingness to pay, per unit of the effect outcome when its
# name is known.
wtp_label <- function(effect) {
  if (is.null(effect)) "Willingness to pay per unit of effect" else
    sprintf("Willingness to pay per %s", effect)
}

# "steps 0 to 30", "step 0", "no steps".
describe_steps <- function(steps) {
  if (length(steps) == 0L) return("no steps")
  if (length(steps) == 1L) return(sprintf("step %s", steps))
  sprintf("steps %s to %s", steps[1], steps[length(steps)])
}

# A table that leaves the package with its names as factors in the model's
# order, so that ggplot2, table() and split() keep that order: strategies
# (and the columns that name one), outcomes and states. Only character
# columns are turned; names missing from an order follow it in the order
# they appear, and with no order given the order of appearance is the
# model's.
in_model_order <- function(frame, strategies = NULL, outcomes = NULL, states = NULL,
                           parameters = NULL) {
  orders <- list(strategy = strategies, reference = strategies, compared_with = strategies,
                 best = strategies, outcome = outcomes, state = states, from = states,
                 to = states, parameter = parameters, parameters = parameters)
  for (column in intersect(names(orders), names(frame))) {
    values <- frame[[column]]
    if (!is.character(values)) next
    levels <- unique(c(as.character(orders[[column]]), values[!is.na(values)]))
    frame[[column]] <- factor(values, levels = levels)
  }
  frame
}

# Legends of base plots, kept off the data. With `where = "outside"` the
# legend goes right of the plots, in an outer margin that legend_room()
# makes before they are drawn (it returns the settings to restore); any
# other keyword of graphics::legend() draws it inside, NULL not at all.
legend_room <- function(where, labels) {
  if (!identical(where, "outside") || length(labels) == 0L) return(NULL)
  outer <- graphics::par("oma")
  outer[4L] <- outer[4L] + 2 + 0.5 * max(nchar(as.character(labels)), 1L)
  graphics::par(oma = outer)
}

draw_legend <- function(where, labels, ...) {
  if (is.null(where) || length(labels) == 0L) return(invisible())
  if (!identical(where, "outside")) {
    graphics::legend(where, legend = labels, bty = "n", ...)
    return(invisible())
  }
  old <- graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0),
                       new = TRUE)
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::legend("right", legend = labels, bty = "n", xpd = NA, ...)
  invisible()
}

# The time axis of plots by step: the steps themselves for steps of length
# 1, else the time they reach (step x cycle length) in the unit of the
# model's rates and clocks.
time_axis <- function(steps, cycle_length = NULL) {
  cycle_length <- cycle_length %||% 1
  if (cycle_length == 1) return(list(at = steps, label = "Step"))
  list(at = steps * cycle_length,
       label = sprintf("Time (steps of %s)", format(cycle_length, digits = 3)))
}
