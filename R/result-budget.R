# The results of budget_impact(): budgets by step per scenario, their
# differences from the reference, their sums over the steps, and plots.

# The budgets of every scenario other than the reference minus the
# reference's, step by step (the rows of `budget` in its order).
budget_differences <- function(x) {
  budget <- x$budget
  reference <- budget[budget$scenario == x$reference, , drop = FALSE]
  others <- budget[budget$scenario != x$reference, , drop = FALSE]
  at <- match(paste(others$step, others$outcome), paste(reference$step, reference$outcome))
  others$value <- others$value - reference$value[at]
  others$discounted <- others$discounted - reference$discounted[at]
  others$scenario <- factor(as.character(others$scenario), setdiff(x$scenarios, x$reference))
  rownames(others) <- NULL
  others
}

# Without a start year, steps have no calendar year to show.
without_empty_year <- function(frame, x) {
  if (is.null(x$years)) frame$year <- NULL
  frame
}

#' Budgets by step as a data frame
#'
#' @param x A result of [budget_impact()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param what `"budget"` for every scenario's budget at every step, or
#'   `"difference"` for each scenario's budget minus the reference's.
#' @param ... Ignored.
#' @returns A data frame with the columns `scenario` and `outcome` (factors
#'   in the order of the model), `step`, `year` (with a start year),
#'   `value` (undiscounted) and `discounted`.
#' @export
#' @examples
#' model <- simulation_model(rep(1L, 100), sick_sicker(), start_year = 2025,
#'                           entry = rep(0:4, 20))
#' budget <- budget_impact(model, steps = 4, method = "cohort")
#' head(as.data.frame(budget, what = "difference"))
as.data.frame.mervak_budget <- function(x, row.names = NULL, optional = FALSE, ...,
                                        what = c("budget", "difference")) {
  what <- match.arg(what)
  frame <- if (what == "budget") x$budget else budget_differences(x)
  without_empty_year(frame, x)
}

#' Summarise a budget impact
#'
#' Sums every scenario's budget over the steps, undiscounted and
#' discounted, and gives each scenario's difference from the reference.
#' A simulated budget gives the Monte Carlo standard error of each total
#' and difference beside it: the units are independent, and the variance
#' of a sum over units alike (of one entry step, start state, group and
#' covariates) is estimated by their number times the sample variance of
#' their totals over their steps (of their paired differences, for a
#' difference; under uptake, of their totals weighed by the shares of their
#' entry step); the variance of a total is the sum of these. Units alike to
#' no other of their entry step are taken together (with the most numerous
#' units alike, when there is one such unit), which overstates the
#' variance when they differ. It is `NA` when some entry step has a single
#' unit. With births, each unit of the model counts with its descendants.
#'
#' @param object A result of [budget_impact()].
#' @param ... Ignored.
#' @returns An object of class `mervak_budget_summary`: a list with the data
#'   frames `totals` (`scenario`, `outcome`, `value`, `discounted`, and for
#'   a simulated budget their standard errors `value_mcse` and
#'   `discounted_mcse`) and `differences` (the same, minus the
#'   reference's totals), and the `reference`, `steps`, `years` and
#'   `method` of the run. It has a `print()` method.
#' @export
#' @examples
#' model <- simulation_model(rep(1L, 100), sick_sicker(), start_year = 2025,
#'                           entry = rep(0:4, 20))
#' summary(budget_impact(model, steps = 4, method = "cohort", discount = 0.03))
summary.mervak_budget <- function(object, ...) {
  sum_over_steps <- function(frame) {
    keys <- unique(frame[c("scenario", "outcome")])
    keys$value <- vapply(seq_len(nrow(keys)), function(i) {
      sum(frame$value[frame$scenario == keys$scenario[i] & frame$outcome == keys$outcome[i]])
    }, numeric(1))
    keys$discounted <- vapply(seq_len(nrow(keys)), function(i) {
      sum(frame$discounted[frame$scenario == keys$scenario[i] & frame$outcome == keys$outcome[i]])
    }, numeric(1))
    rownames(keys) <- NULL
    keys
  }
  with_mcse <- function(frame, mcse) {
    if (is.null(mcse)) return(frame)
    at <- match(paste(frame$scenario, frame$outcome, sep = "\r"),
                paste(mcse$scenario, mcse$outcome, sep = "\r"))
    frame$value_mcse <- mcse$value[at]
    frame$discounted_mcse <- mcse$discounted[at]
    frame
  }
  structure(list(totals = with_mcse(sum_over_steps(object$budget), object$mcse$totals),
                 differences = with_mcse(sum_over_steps(budget_differences(object)),
                                         object$mcse$differences),
                 reference = object$reference, steps = object$steps, years = object$years,
                 method = object$method),
            class = "mervak_budget_summary")
}

# Where a budget's steps run, in words: "2025 to 2030 (steps 0 to 5)".
budget_span <- function(x) {
  steps <- describe_steps(x$steps)
  if (is.null(x$years)) return(steps)
  sprintf("%s to %s (%s)", format(x$years[1L]), format(x$years[length(x$years)]), steps)
}

#' @export
print.mervak_budget_summary <- function(x, ...) {
  cat(sprintf("<mervak budget impact summary, %s: %s>\n",
              if (x$method == "cohort") "cohort" else "simulated", budget_span(x)))
  show <- function(frame, title, sign) {
    cat(title, "\n", sep = "")
    decimals <- decimals_by_outcome(frame, "value")[as.character(frame$outcome)]
    formatted <- function(values) {
      vapply(seq_along(values), function(i) format_fixed(values[i], decimals[i], sign),
             character(1))
    }
    shown <- data.frame(scenario = as.character(frame$scenario),
                        outcome = as.character(frame$outcome),
                        undiscounted = formatted(frame$value),
                        discounted = formatted(frame$discounted))
    if (!is.null(frame$value_mcse)) {
      spread <- function(values) {
        vapply(seq_along(values), function(i) format_spread(values[i], decimals[i]), character(1))
      }
      shown <- data.frame(shown[1:3], mcse = spread(frame$value_mcse),
                          discounted = shown$discounted,
                          discounted_mcse = spread(frame$discounted_mcse))
      names(shown)[c(4L, 6L)] <- "MCSE"
    }
    print(shown, row.names = FALSE, right = TRUE)
  }
  show(x$totals, "Totals over the steps:", FALSE)
  if (nrow(x$differences) > 0L) {
    cat("\n")
    show(x$differences, sprintf("Differences from \"%s\":", x$reference), TRUE)
  }
  invisible(x)
}

#' @export
print.mervak_budget <- function(x, ...) {
  cat(sprintf("<mervak budget impact, %s: %s units%s, %s; reference \"%s\"%s>\n",
              if (x$method == "cohort") "cohort" else "simulated",
              format(x$units, big.mark = ","), if (!is.null(x$born)) " and their births" else "",
              budget_span(x), x$reference,
              if (!is.null(x$uptake)) ", with uptake" else ""))
  labels <- if (is.null(x$years)) as.character(x$steps) else format(x$years)
  for (outcome in x$outcomes) {
    these <- x$budget[x$budget$outcome == outcome, , drop = FALSE]
    values <- matrix(these$value, length(x$steps), length(x$scenarios))
    decimals <- outcome_decimals(values)
    shown <- matrix(format_fixed(values, decimals), nrow(values),
                    dimnames = list(labels, x$scenarios))
    cat(sprintf("\n%s by %s (undiscounted):\n", outcome,
                if (is.null(x$years)) "step" else "year"))
    print(shown, quote = FALSE, right = TRUE)
  }
  if (!is.null(x$born)) {
    cat("\nborn in all:\n")
    print(round(colSums(x$born), 1))
  }
  cat("\nsummary() for totals and differences; as.data.frame() and plot() by step.\n")
  invisible(x)
}

# The budgets of one outcome that a plot shows: steps x scenarios (or x
# scenarios other than the reference, for differences), with the labels
# of the lines.
budget_lines <- function(x, outcome, what, discounted) {
  if (!is.character(outcome) || length(outcome) != 1L || !(outcome %in% x$outcomes)) {
    stop(sprintf("`outcome` must name one outcome of the budget: %s.", quoted(x$outcomes)),
         call. = FALSE)
  }
  frame <- as.data.frame(x, what = what)
  frame <- frame[frame$outcome == outcome, , drop = FALSE]
  shown <- levels(frame$scenario)
  values <- matrix(frame[[if (discounted) "discounted" else "value"]], length(x$steps),
                   length(shown))
  list(frame = frame, values = values, scenarios = shown,
       colours = strategy_colours(x$scenarios)[shown],
       at = if (is.null(x$years)) x$steps else x$years,
       xlab = if (is.null(x$years)) "Step" else "Year",
       ylab = paste0(if (what == "difference") sprintf("Difference from \"%s\"", x$reference)
                     else "Budget", if (discounted) ", discounted" else ""))
}

#' Plot budgets by year
#'
#' Draws each scenario's budget of one outcome at every step (by calendar
#' year with a start year), or its difference from the reference: one line
#' per scenario in the colours the package gives the strategies
#' everywhere, the world with uptake in the next colour; the legend to the
#' right of the plot, clear of the lines; the axis of amounts with
#' thousands marks. With ggplot2 installed, `autoplot()` draws the same.
#'
#' @param x,object A result of [budget_impact()].
#' @param outcome The outcome to show, by name; by default the first.
#' @param what `"budget"` or `"difference"` (each scenario minus the
#'   reference).
#' @param discounted If `TRUE`, the discounted budgets.
#' @param main The title; by default the outcome.
#' @param ... Further arguments to [graphics::matplot()] (ignored by
#'   `autoplot()`).
#' @returns `plot()`: `x`, invisibly; `autoplot()`: a ggplot object.
#' @export
#' @examples
#' model <- simulation_model(rep(1L, 100), sick_sicker(), start_year = 2025,
#'                           entry = rep(0:4, 20))
#' budget <- budget_impact(model, steps = 4, method = "cohort")
#' plot(budget)
#' plot(budget, what = "difference")
plot.mervak_budget <- function(x, outcome = x$outcomes[1L], what = c("budget", "difference"),
                               discounted = FALSE, main = NULL, ...) {
  what <- match.arg(what)
  lines <- budget_lines(x, outcome, what, discounted)
  if (length(lines$scenarios) == 0L) {
    stop("There is no strategy but the reference to take the difference of.", call. = FALSE)
  }
  labels <- lines$scenarios
  # Room on the left for amounts with thousands marks, written across; the
  # legend goes right of the plot.
  limits <- if (any(is.finite(lines$values))) range(lines$values, 0, finite = TRUE) else c(0, 1)
  left <- max(nchar(plain_numbers(pretty(limits)))) * 0.55 + 2
  room <- legend_room("outside", labels)
  old <- graphics::par(mar = c(5.1, left, 4.1, 2.1))
  on.exit(graphics::par(c(old, room)))
  graphics::matplot(lines$at, lines$values, type = "b", pch = 19, lty = 1, lwd = 2,
                    col = lines$colours, xlab = lines$xlab, ylab = "", ylim = limits,
                    yaxt = "n", xaxt = "n", main = if (is.null(main)) outcome else main, ...)
  graphics::axis(1L, at = lines$at, labels = format(lines$at))
  graphics::axis(2L, at = graphics::axTicks(2L), labels = plain_numbers(graphics::axTicks(2L)),
                 las = 1L)
  graphics::mtext(lines$ylab, side = 2L, line = left - 1)
  if (what == "difference") graphics::abline(h = 0, col = "grey60")
  draw_legend("outside", labels, col = lines$colours, lty = 1, lwd = 2, pch = 19)
  invisible(x)
}

#' @rdname plot.mervak_budget
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_budget <- function(object, outcome = object$outcomes[1L],
                                   what = c("budget", "difference"), discounted = FALSE,
                                   ...) {
  what <- match.arg(what)
  lines <- budget_lines(object, outcome, what, discounted)
  frame <- lines$frame
  frame$at <- if (is.null(object$years)) frame$step else frame$year
  frame$shown <- if (discounted) frame$discounted else frame$value
  .data <- ggplot2::.data
  ggplot2::ggplot(frame, ggplot2::aes(.data$at, .data$shown, colour = .data$scenario)) +
    ggplot2::geom_line() +
    ggplot2::geom_point() +
    strategy_scales(lines$colours) +
    ggplot2::scale_x_continuous(breaks = lines$at) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = lines$xlab, y = lines$ylab, colour = "Scenario", title = outcome)
}
