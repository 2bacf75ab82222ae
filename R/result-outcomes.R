#' Summarise the outcomes of a study
#'
#' Gives, for every strategy and outcome, the mean discounted total per unit
#' with its Monte Carlo standard error; the increments of every strategy
#' against a reference strategy with the standard error of the paired
#' difference (the units are the same in every strategy, so the difference
#' is taken unit by unit); and, when the run has a cost and an effect
#' outcome, the incremental cost-effectiveness ratio with dominance said in
#' words (see below). For a cohort model ([cohort_outcomes()]) the values
#' are exact and the standard errors `NA`.
#'
#' @section ICER and dominance:
#' The incremental cost-effectiveness ratio divides the incremental cost of
#' a strategy by its incremental effect against the reference, where that
#' ratio means something: when the strategy gains effect at a cost (the
#' ratio is the cost per unit of effect gained) or loses effect and saves
#' cost (the saving per unit of effect lost). Where one strategy is better
#' on both counts the ratio is `NA` and `comparison` says so in words
#' instead of showing a negative ratio:
#' * `"dominant"`: costs no more and gains more effect, or costs less for
#'   the same effect;
#' * `"dominated"`: costs no less and gains less effect, or costs more for
#'   the same effect;
#' * `"<ratio> per unit of effect gained"` and `"<ratio> saved per unit of
#'   effect lost"` (the ratio to 4 significant digits): the trade-offs;
#' * `"no difference"`: the same cost and effect;
#' * `NA` where either difference is `NA`.
#'
#' With three or more strategies the ICERs against one reference can
#' mislead (a strategy can look worth its cost against the reference while a
#' cheaper one gives nearly all its effect): `frontier` holds the
#' incremental analysis along the cost-effectiveness frontier
#' ([icer_frontier()]), and the printed summary shows it.
#'
#' Every ICER of the package ([summary()][summary.mervak_psa()] of a PSA,
#' of replications, [sensitivity_oneway()]) is computed and worded so.
#'
#' @param object A result of [simulate_outcomes()] or [cohort_outcomes()].
#' @param reference The strategy the others are compared with, by its name
#'   or number; by default the first.
#' @section Numbers shown:
#' The printed tables show every number of one outcome with the same
#' decimals, chosen from the largest absolute mean of that outcome: none
#' when it is 100 or more (costs, to the unit: `75,976`), 3 when it is below
#' 100 (QALYs and life years: `15.858`), and for an outcome whose means are
#' all below 0.1 as many as show 3 significant figures. Standard errors
#' have the decimals of their outcome, or more where that would show fewer
#' than 2 significant figures. The numbers in the returned tables are not rounded.
#'
#' @param cost,effect The outcomes to compare in the ICER, by name. Left at
#'   their defaults `"cost"` and `"qaly"`, they give an ICER when the run has
#'   those outcomes, and otherwise no ICER and a note in the printed summary
#'   that says why and names the outcomes there are; a name given that is no
#'   outcome of the run is an error. `NULL` for no ICER.
#' @param ... Ignored.
#' @returns An object of class `mervak_outcomes_summary`: a list with the
#'   data frames `outcomes` (`strategy`, `outcome`, `mean`, `se`),
#'   `increments` (`strategy`, `reference`, `outcome`, `difference`, `se`)
#'   and `icer` (`strategy`, `reference`, `incremental_cost`,
#'   `incremental_effect`, `icer`, `comparison`; `NULL` without a cost and
#'   an effect), `frontier` (the incremental analysis along the frontier,
#'   see [icer_frontier()]; `NULL` without a cost and an effect),
#'   `icer_note` (why there is no ICER, or `NULL`), and the size and
#'   conventions of the run. It prints as tables, and with three or more
#'   strategies the frontier after the comparisons with the reference.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_outcomes(rep(1L, 1000), steps = 30, sick_sicker(),
#'                          discount = 0.03)
#' result <- summary(run)
#' result
#' result$icer
summary.mervak_outcomes <- function(object, reference = 1, cost = "cost",
                                    effect = "qaly", ...) {
  reference <- object$strategies[strategy_index(reference, object$strategies)]
  choice <- icer_choice(object$outcomes, cost, effect, !missing(cost), !missing(effect))
  outcomes_summary(object, reference, choice)
}

# The summary of one run, its ICER outcomes chosen by icer_choice().
outcomes_summary <- function(object, reference, choice) {
  compared <- choice$outcomes
  strategies <- object$strategies
  outcomes <- object$outcomes
  paired_se <- if (!is.null(object$se_difference)) {
    function(s, r) object$se_difference[s, r, ]
  }
  structure(list(
    outcomes = data.frame(
      strategy = rep(strategies, times = length(outcomes)),
      outcome = rep(outcomes, each = length(strategies)),
      mean = as.vector(object$mean), se = as.vector(object$se),
      stringsAsFactors = FALSE
    ),
    increments = increments_table(object$mean, reference, paired_se),
    icer = if (!is.null(compared)) {
      icer_table(object$mean, reference, compared[1], compared[2])
    },
    frontier = if (!is.null(compared)) {
      icer_frontier(object$mean[, compared[1]], object$mean[, compared[2]], strategies)
    },
    icer_note = choice$note,
    cost = compared[1], effect = compared[2],
    units = object$units, steps = object$steps, discount = object$discount,
    timing = object$timing, cycle_length = object$cycle_length,
    cohort = inherits(object, "mervak_cohort")
  ), class = "mervak_outcomes_summary")
}

#' @rdname summary.mervak_outcomes
#' @export
summary.mervak_cohort <- summary.mervak_outcomes

#' @rdname summary.mervak_outcomes
#' @param x A summary made by `summary()` of outcomes, for `as.data.frame()`.
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param what Which table of the summary: `"outcomes"`, `"increments"`,
#'   `"icer"` or `"frontier"`.
#' @export
as.data.frame.mervak_outcomes_summary <- function(x, row.names = NULL, optional = FALSE, ...,
                                                  what = c("outcomes", "increments", "icer",
                                                           "frontier")) {
  what <- match.arg(what)
  table <- x[[what]]
  if (is.null(table)) {
    stop(sprintf("The summary has no `%s` table: it compares no cost and effect.", what),
         call. = FALSE)
  }
  in_model_order(table, unique(x$outcomes$strategy), unique(x$outcomes$outcome))
}

#' @export
print.mervak_outcomes_summary <- function(x, ...) {
  cat(run_header(x), "\n")
  if (nrow(x$outcomes) == 0L) {
    cat("No outcomes: the strategies give no values.\n")
  } else {
    decimals <- decimals_by_outcome(x$outcomes, "mean")
    cat(if (x$cohort) "Expected discounted total per unit:\n" else
      "Mean discounted total per unit (Monte Carlo standard error):\n")
    print(estimate_table(x$outcomes, "mean", decimals, x$cohort), quote = FALSE,
          right = TRUE)
    if (nrow(x$increments) > 0L) {
      cat(sprintf("\nIncrements against \"%s\"%s:\n", x$increments$reference[1],
                  if (x$cohort) "" else " (standard error of the paired difference)"))
      print(estimate_table(x$increments, "difference", decimals, x$cohort, sign = TRUE),
            quote = FALSE, right = TRUE)
    }
  }
  print_icer(x)
  invisible(x)
}

# The ICER lines of a summary, or why there are none.
print_icer <- function(x) {
  if (!is.null(x$icer) && nrow(x$icer) > 0L) {
    cat(sprintf("\nIncremental cost-effectiveness (%s per %s):\n", x$cost, x$effect))
    for (i in seq_len(nrow(x$icer))) {
      cat(sprintf("  %s vs %s: %s\n", x$icer$strategy[i], x$icer$reference[i],
                  x$icer$comparison[i]))
    }
    print_frontier(x$frontier, x$effect)
  } else if (!is.null(x$icer)) {
    cat("\nNo ICER: there is one strategy, with nothing to compare it with.\n")
  } else if (!is.null(x$icer_note)) {
    cat("\n", paste(strwrap(x$icer_note), collapse = "\n"), "\n", sep = "")
  }
}

run_header <- function(x) {
  rates <- if (length(x$discount) == 0L) "none" else
    paste(sprintf("%s %s%%", names(x$discount), format(100 * x$discount, trim = TRUE)),
          collapse = ", ")
  size <- if (x$cohort) "cohort model" else
    sprintf("simulated, %s units", format(x$units, big.mark = ","))
  cycle_length <- x$cycle_length %||% 1
  steps <- if (cycle_length == 1) sprintf("%d steps", x$steps) else {
    # Steps of another length than 1 give the time they reach, and rates
    # of discount are per unit of that time.
    if (length(x$discount) > 0L) rates <- paste(rates, "per unit of time")
    sprintf("%d steps of %s (time %s)", x$steps, format(cycle_length, digits = 3),
            format(x$steps * cycle_length, digits = 4))
  }
  sprintf("<mervak outcomes, %s: %s, timing %s, discount %s>",
          size, steps, timing_name(x$timing), rates)
}

# Strategies x outcomes, each cell "estimate (se)"; the numbers of one
# outcome have the decimals `decimals[outcome]` (see outcome_decimals()).
estimate_table <- function(rows, column, decimals, cohort, sign = FALSE) {
  strategies <- unique(rows$strategy)
  outcomes <- unique(rows$outcome)
  table <- matrix("", length(strategies), length(outcomes),
                  dimnames = list(strategy = strategies, outcome = outcomes))
  for (outcome in outcomes) {
    these <- rows[rows$outcome == outcome, , drop = FALSE]
    shown <- format_fixed(these[[column]], decimals[[outcome]], sign = sign)
    if (!cohort) shown <- paste0(shown, " (", format_spread(these$se, decimals[[outcome]]), ")")
    table[match(these$strategy, strategies), outcome] <- shown
  }
  table
}

#' @export
print.mervak_outcomes <- function(x, ...) {
  print(summary(x, cost = NULL))
  cat("\nsummary() for increments and the ICER; as.data.frame() and plot() by step.\n")
  invisible(x)
}

#' @export
print.mervak_cohort <- print.mervak_outcomes

#' Outcomes by step, by unit, occupancy or transitions as a long data frame
#'
#' @param x A result of [simulate_outcomes()] or [cohort_outcomes()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param what The table to give:
#'   * `"by_step"`: one row per strategy, outcome and step with the mean
#'     value per unit counted at that step, undiscounted, from states
#'     (`state_value`), from transitions (`transition_value`) and both
#'     (`value`), and `discounted`, the step's part of the mean discounted
#'     total (its values at their weights under the run's timing), so that
#'     the `discounted` column adds up to the mean total over the steps;
#'   * `"units"`: one row per strategy, unit and outcome with the unit's
#'     discounted `total` (simulations only);
#'   * `"occupancy"`: one row per strategy, step and state with the `count`
#'     and `share` of units in the state (expected counts for a cohort; in
#'     an open population, the share of the units that have entered by
#'     that step);
#'   * `"transitions"`: one row per strategy, step (from 1) and pair of
#'     states `from`, `to` with the `count` of units that moved.
#'
#'   Occupancy and transitions cover the states that occur in the run.
#' @param ... Ignored.
#' @returns A data frame.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_outcomes(rep(1L, 500), steps = 5, sick_sicker(),
#'                          discount = 0.03)
#' head(as.data.frame(run))
#' head(as.data.frame(run, what = "units"))
#' head(as.data.frame(run, what = "occupancy"))
#' deaths <- as.data.frame(run, what = "transitions")
#' deaths[deaths$to == 4 & deaths$from != 4 & deaths$count > 0, ]
as.data.frame.mervak_outcomes <- function(x, row.names = NULL, optional = FALSE,
                                          ...,
                                          what = c("by_step", "units", "occupancy",
                                                   "transitions")) {
  what <- match.arg(what)
  switch(what,
    by_step = by_step_frame(x),
    units = unit_frame(x),
    occupancy = occupancy_frame(x),
    transitions = transition_frame(x)
  )
}

#' @rdname as.data.frame.mervak_outcomes
#' @export
as.data.frame.mervak_cohort <- as.data.frame.mervak_outcomes

by_step_frame <- function(x) {
  # The arrays run over steps, then outcomes, then strategies.
  frame <- expand.grid(step = 0:x$steps, outcome = x$outcomes,
                       strategy = x$strategies, stringsAsFactors = FALSE,
                       KEEP.OUT.ATTRS = FALSE)
  frame <- frame[c("strategy", "outcome", "step")]
  frame$step <- as.integer(frame$step)
  frame$state_value <- as.vector(x$state_values)
  frame$transition_value <- as.vector(x$transition_values)
  frame$value <- frame$state_value + frame$transition_value
  state_weight <- as.vector(x$weights$state)
  transition_weight <- as.vector(x$weights$transition)
  frame$discounted <- state_weight * frame$state_value +
    transition_weight * frame$transition_value
  order_frame(frame, c("strategy", "outcome", "step"), x)
}

unit_frame <- function(x) {
  if (is.null(x$totals)) {
    stop("A cohort model has no units: `what = \"units\"` is for simulations.",
         call. = FALSE)
  }
  frame <- do.call(rbind, lapply(x$strategies, function(s) {
    totals <- x$totals[[s]]
    data.frame(strategy = s,
               unit = rep(seq_len(nrow(totals)), times = ncol(totals)),
               outcome = rep(colnames(totals), each = nrow(totals)),
               total = as.vector(totals), stringsAsFactors = FALSE)
  }))
  order_frame(frame, c("strategy", "unit", "outcome"), x)
}

occupancy_frame <- function(x) {
  kept <- occurring_states(x)
  counts <- x$occupancy[kept, , , drop = FALSE]
  frame <- as.data.frame.table(counts, responseName = "count", stringsAsFactors = FALSE)
  frame <- data.frame(strategy = frame$strategy, step = as.integer(frame$step),
                      state = x$states[kept][match(frame$state, dimnames(counts)$state)],
                      count = frame$count,
                      # The table runs over the array's cells in their order.
                      share = as.vector(shares_of_present(counts, x)),
                      stringsAsFactors = FALSE)
  order_frame(frame, c("strategy", "step", "state"), x)
}

transition_frame <- function(x) {
  kept <- occurring_states(x)
  counts <- x$transitions[kept, kept, , , drop = FALSE]
  frame <- as.data.frame.table(counts, responseName = "count", stringsAsFactors = FALSE)
  codes <- x$states[kept]
  labels <- dimnames(counts)$from
  frame <- data.frame(strategy = frame$strategy, step = as.integer(frame$step),
                      from = codes[match(frame$from, labels)],
                      to = codes[match(frame$to, labels)],
                      count = frame$count, stringsAsFactors = FALSE)
  order_frame(frame, c("strategy", "step", "from", "to"), x)
}

# States some unit is in (or is expected in) at some step.
occurring_states <- function(x) {
  which(apply(x$occupancy, 1L, function(counts) any(counts > 0)))
}

# Rows in the order of the strategies of the run, then of the other keys.
order_frame <- function(frame, keys, x) {
  keys_values <- lapply(keys, function(k) {
    if (k == "strategy") match(frame$strategy, x$strategies)
    else if (k == "outcome") match(frame$outcome, x$outcomes)
    else if (k %in% c("state", "from", "to")) match(frame[[k]], x$states)
    else frame[[k]]
  })
  frame <- frame[do.call(order, keys_values), , drop = FALSE]
  rownames(frame) <- NULL
  in_model_order(frame, x$strategies, x$outcomes, state_labels(x$states))
}

#' Plot outcomes by step, or occupancy, by strategy
#'
#' With `what = "outcomes"`, draws for each outcome (one panel each) its
#' mean value per unit at each step, one line per strategy. With
#' `what = "occupancy"`, draws the share of units in each state at each
#' step: one colour per state, one line type per strategy. Base graphics.
#' A run whose strategies give no values draws its occupancy unless `what`
#' is given; a run of no units draws empty axes.
#'
#' @param x A result of [simulate_outcomes()] or [cohort_outcomes()].
#' @param what `"outcomes"` or `"occupancy"`.
#' @param outcomes The outcomes to draw (with `what = "outcomes"`).
#' @param discounted If `TRUE`, draw each step's part of the discounted
#'   total in place of the undiscounted value (see
#'   [as.data.frame.mervak_outcomes()]).
#' @param labels Names of the states for the legend (with `what =
#'   "occupancy"`), as in [plot.mervak_occupancy()].
#' @param col Colours: of the strategies (outcomes) or of the states
#'   (occupancy).
#' @param xlab,main Axis label and titles (by default the steps, or the time
#'   they reach when the model's `cycle_length` is not 1, and the outcomes'
#'   names).
#' @param legend Where to put the legend: `"outside"` (the default) right of
#'   the plot, never over its data; a keyword of [graphics::legend()] such
#'   as `"topright"` to draw it inside; or `NULL` for none.
#' @param ... Further arguments to [graphics::matplot()].
#' @returns `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' run <- simulate_outcomes(rep(1L, 1000), steps = 30, sick_sicker(),
#'                          discount = 0.03)
#' plot(run)
#' plot(run, what = "occupancy",
#'      labels = c("1" = "H", "2" = "S1", "3" = "S2", "4" = "D"))
plot.mervak_outcomes <- function(x, what = c("outcomes", "occupancy"),
                                 outcomes = x$outcomes, discounted = FALSE,
                                 labels = NULL, col = NULL, xlab = NULL,
                                 main = NULL, legend = "outside", ...) {
  # A run with no outcomes has only its occupancy to show.
  if (missing(what) && length(x$outcomes) == 0L) what <- "occupancy"
  what <- match.arg(what)
  time <- time_axis(0:x$steps, x$cycle_length)
  steps <- time$at
  xlab <- xlab %||% time$label
  if (what == "occupancy") {
    kept <- occurring_states(x)
    shares <- shares_of_present(x$occupancy[kept, , , drop = FALSE], x)
    n_s <- length(kept)
    n_k <- length(x$strategies)
    if (is.null(col)) col <- seq_len(max(1L, n_s))
    col <- rep_len(col, n_s)
    if (n_s == 0L) {
      # No unit is in any state: the empty axes.
      graphics::plot(range(steps, 1), c(0, 1), type = "n", xlab = xlab,
                     ylab = "Share of units",
                     main = if (is.null(main)) "State occupancy" else main, ...)
      return(invisible(x))
    }
    lines <- matrix(aperm(shares, c(2L, 1L, 3L)), length(steps), n_s * n_k)
    keys <- c(legend_labels(x$states[kept], labels), x$strategies)
    old <- legend_room(legend, keys)
    on.exit(graphics::par(old), add = TRUE)
    graphics::matplot(steps, lines, type = "l", col = rep(col, n_k),
                      lty = rep(seq_len(n_k), each = n_s), lwd = 2, xlab = xlab,
                      ylab = "Share of units", ylim = c(0, 1),
                      main = if (is.null(main)) "State occupancy" else main, ...)
    draw_legend(legend, keys, col = c(col, rep("black", n_k)),
                lty = c(rep(1, n_s), seq_len(n_k)), lwd = 2)
    return(invisible(x))
  }
  unknown <- setdiff(outcomes, x$outcomes)
  if (length(unknown) > 0L || length(outcomes) == 0L) {
    stop(sprintf("`outcomes` must name outcomes of the run: %s.",
                 if (length(x$outcomes) == 0L) "it has none" else
                   paste(x$outcomes, collapse = ", ")), call. = FALSE)
  }
  frame <- by_step_frame(x)
  column <- if (discounted) "discounted" else "value"
  if (is.null(col)) col <- strategy_colours(x$strategies)
  room <- legend_room(legend, x$strategies)
  on.exit(graphics::par(room), add = TRUE)
  if (length(outcomes) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(outcomes)))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (outcome in outcomes) {
    these <- frame[frame$outcome == outcome, , drop = FALSE]
    values <- matrix(these[[column]], length(steps), length(x$strategies))
    # A run of no units has no values: the axes alone.
    limits <- if (any(is.finite(values))) range(values, finite = TRUE) else c(0, 1)
    graphics::matplot(steps, values, type = "l", lty = 1, lwd = 2, col = col,
                      xlab = xlab, ylim = limits, yaxt = "n",
                      ylab = if (discounted) "Discounted mean per unit" else "Mean per unit",
                      main = if (is.null(main)) outcome else main, ...)
    plain_axis(2L)
    # A legend inside goes on every panel, the one outside once.
    if (!identical(legend, "outside")) {
      draw_legend(legend, x$strategies, col = rep_len(col, length(x$strategies)),
                  lty = 1, lwd = 2)
    }
  }
  if (identical(legend, "outside")) {
    draw_legend(legend, x$strategies, col = rep_len(col, length(x$strategies)),
                lty = 1, lwd = 2)
  }
  invisible(x)
}

#' @rdname plot.mervak_outcomes
#' @export
plot.mervak_cohort <- plot.mervak_outcomes

#' Plot outcomes with ggplot2
#'
#' When ggplot2 is installed, `ggplot2::autoplot()` draws the plots of
#' [plot.mervak_outcomes()] as a ggplot: the outcomes by step (one facet per
#' outcome, one colour per strategy) or the occupancy (one facet per
#' strategy, one colour per state); the occupancy when the run has no
#' outcomes and `what` is not given.
#'
#' @param object A result of [simulate_outcomes()] or [cohort_outcomes()].
#' @param what `"outcomes"` or `"occupancy"`.
#' @param discounted If `TRUE`, each step's part of the discounted total.
#' @param ... Ignored.
#' @returns A ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   set.seed(1)
#'   run <- simulate_outcomes(rep(1L, 500), steps = 20, sick_sicker())
#'   ggplot2::autoplot(run)
#' }
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_outcomes <- function(object, what = c("outcomes", "occupancy"),
                              discounted = FALSE, ...) {
  if (missing(what) && length(object$outcomes) == 0L) what <- "occupancy"
  what <- match.arg(what)
  .data <- ggplot2::.data
  if (what == "occupancy") {
    frame <- occupancy_frame(object)
    frame$state <- factor(state_labels(frame$state), unique(state_labels(frame$state)))
    frame$time <- time_axis(frame$step, object$cycle_length)$at
    return(ggplot2::ggplot(frame, ggplot2::aes(.data$time, .data$share,
                                               colour = .data$state)) +
             ggplot2::geom_line() +
             facets_of(frame, ~strategy) +
             ggplot2::labs(x = time_axis(0, object$cycle_length)$label,
                           y = "Share of units", colour = "State"))
  }
  if (length(object$outcomes) == 0L) {
    stop("The run has no outcomes: use `what = \"occupancy\"`.", call. = FALSE)
  }
  frame <- by_step_frame(object)
  frame$shown <- if (discounted) frame$discounted else frame$value
  frame$strategy <- factor(frame$strategy, object$strategies)
  time <- time_axis(frame$step, object$cycle_length)
  frame$time <- time$at
  ggplot2::ggplot(frame, ggplot2::aes(.data$time, .data$shown,
                                      colour = .data$strategy)) +
    ggplot2::geom_line() +
    facets_of(frame, ~outcome, scales = "free_y") +
    strategy_scales(strategy_colours(object$strategies)) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = time$label, y = if (discounted) "Discounted mean per unit" else
      "Mean per unit", colour = "Strategy")
}

#' @rdname autoplot.mervak_outcomes
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_cohort <- autoplot.mervak_outcomes

# ---- The result ------------------------------------------------------------------

# A cohort (class mervak_cohort) from its setup and the results of its
# strategies: outcomes with the trace, the shares of units by state.
new_cohort <- function(setup, results) {
  x <- outcome_result(setup, results, "mervak_cohort")
  x$trace <- shares_of_present(x$occupancy, x)
  x
}

# The number of units that have entered by each step of an open population
# (0 to `steps`), NULL for a population whose units all start at step 0.
units_present <- function(entry, steps) {
  if (is.null(entry) || all(entry == 0L)) return(NULL)
  cumsum(tabulate(entry + 1L, steps + 1L))
}

# Counts by state (states x steps x ...) as shares of the units present at
# each step: of all units in a closed population, of those that have
# entered in an open one (NA at a step before any unit has).
shares_of_present <- function(counts, x) {
  if (is.null(x$present)) return(counts / x$units)
  sweep(counts, 2L, divisors_of_present(x$present), "/")
}

# The units present at each step as divisors of shares: NA at a step that
# has none.
divisors_of_present <- function(present) ifelse(present > 0, present, NA_real_)

# A run's states include -1 (units with no row) and NA, which models
# rarely reach: they are kept in the counts only when some unit is in them.
# unused_marks() tells which they are, from counts with states first.
unused_marks <- function(states, counts) {
  marks <- states %in% c(-1L, "-1") | is.na(states)
  marks & apply(counts, 1L, function(n) all(n == 0))
}

without_unused_marks <- function(x) {
  unused <- unused_marks(x$states, x$occupancy)
  if (!any(unused)) return(x)
  keep <- !unused
  x$states <- x$states[keep]
  x$occupancy <- x$occupancy[keep, , , drop = FALSE]
  x$transitions <- x$transitions[keep, keep, , , drop = FALSE]
  x
}

# The result object of simulate_outcomes() and cohort_outcomes() from the
# results of each strategy.
outcome_result <- function(setup, results, class) {
  strategies <- setup$strategies
  outcomes <- setup$outcomes
  named_states <- name_states(setup$states, setup$labels)
  labels <- state_labels(named_states)
  steps <- 0:setup$steps
  gather <- function(element, dims, dimnames) {
    array(unlist(lapply(results, `[[`, element)), dims, dimnames)
  }
  n_o <- length(outcomes)
  n_k <- length(strategies)
  n_s <- length(labels)
  by_step <- list(step = steps, outcome = outcomes, strategy = strategies)
  x <- list(
    strategies = strategies, outcomes = outcomes, states = named_states,
    units = setup$units, steps = setup$steps, discount = setup$discount,
    timing = setup$timing, cycle_length = setup$cycle_length %||% 1,
    present = units_present(setup$entry, setup$steps),
    totals = if (!is.null(results[[1]]$totals)) {
      stats::setNames(lapply(results, `[[`, "totals"), strategies)
    },
    mean = matrix(NA_real_, n_k, n_o, dimnames = list(strategy = strategies, outcome = outcomes)),
    se = matrix(NA_real_, n_k, n_o, dimnames = list(strategy = strategies, outcome = outcomes)),
    state_values = gather("state_values", c(setup$steps + 1L, n_o, n_k), by_step),
    transition_values = gather("transition_values", c(setup$steps + 1L, n_o, n_k), by_step),
    weights = setup$weights,
    occupancy = gather("occupancy", c(n_s, setup$steps + 1L, n_k),
                       list(state = labels, step = steps, strategy = strategies)),
    transitions = gather("transitions", c(n_s, n_s, setup$steps, n_k),
                         list(from = labels, to = labels, step = steps[-1L],
                              strategy = strategies)),
    trajectories = NULL
  )
  x <- without_unused_marks(x)
  x$se_difference <- array(NA_real_, c(n_k, n_k, n_o),
                           list(strategy = strategies, reference = strategies,
                                outcome = outcomes))
  for (k in seq_len(n_k)) {
    if (!is.null(x$totals)) {
      totals <- x$totals[[k]]
      n <- setup$units
      moments <- if (n > 0L) column_moments(totals)
      if (n > 0L) x$mean[k, ] <- moments$mean
      if (n > 1L) {
        x$se[k, ] <- sqrt(moments$m2 / (n - 1L) / n)
        x$se_difference[k, k, ] <- 0
        # Strategy r against k is k against r negated: the same errors.
        for (r in seq_len(k - 1L)) {
          x$se_difference[k, r, ] <- x$se_difference[r, k, ] <-
            standard_errors(totals, x$totals[[r]])
        }
      }
    } else {
      x$mean[k, ] <- results[[k]]$mean
    }
  }
  class(x) <- class
  x
}
