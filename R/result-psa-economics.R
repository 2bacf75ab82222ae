#' Cost-effectiveness acceptability curve
#'
#' For each willingness to pay `wtp` (the value of one unit of effect), the
#' share of parameter sets in which each strategy has the highest net
#' monetary benefit, `wtp * effect - cost`. Strategies that tie for the
#' highest net benefit in a set share that set equally, so that the
#' probabilities at each `wtp` add up to 1.
#'
#' The strategy to choose at a `wtp` is the one of highest expected net
#' benefit, which need not be the one most often best: the column
#' `frontier` marks it, and its probabilities along `wtp` are the
#' cost-effectiveness acceptability frontier (CEAF), which the plot draws
#' as a wide line under the curves. The column `expected_loss` is the
#' expected loss of choosing the strategy: the mean over sets of the net
#' benefit forgone against the best strategy of each set (the
#' expected-loss curves; the frontier strategy's is the EVPI, see
#' [evpi()]).
#'
#' @param x A result of [simulate_psa()], or a list with the tables `cost`
#'   and `effect` (matrices or data frames of the same size, one row per
#'   parameter set and one named column per strategy), as
#'   [as.data.frame(x, outcome = )][as.data.frame.mervak_psa()] gives them.
#' @param wtp Willingness-to-pay values: numbers of 0 or more. By default 51
#'   values from 0 to a round number above twice the largest ratio of the
#'   difference in mean cost to the difference in mean effect between two
#'   strategies (100,000 when no such ratio is positive and finite).
#' @param cost,effect For a result of [simulate_psa()]: the names of the
#'   outcomes that are the cost and the effect.
#' @returns A data frame of class `mervak_ceac` with the columns `wtp`,
#'   `strategy`, `probability`, `frontier` (`TRUE` for the strategy of
#'   highest expected net benefit at that `wtp`, the first of them on a
#'   tie) and `expected_loss`, one row per value of `wtp` and strategy.
#'   It prints as a data frame, `as.data.frame()` gives the plain data
#'   frame, and it has `plot()` and, with ggplot2, `autoplot()` methods
#'   (see [plot.mervak_psa()]).
#' @seealso [evpi()] for the expected value of perfect information.
#' @export
#' @examples
#' # Two strategies, four parameter sets.
#' tables <- list(
#'   cost = cbind(usual = c(100, 120, 90, 110), new = c(150, 160, 170, 140)),
#'   effect = cbind(usual = c(1.0, 1.1, 0.9, 1.0), new = c(1.2, 1.1, 1.3, 1.1))
#' )
#' curve <- ceac(tables, wtp = c(0, 250, 500))
#' curve
#' plot(curve)
ceac <- function(x, wtp = NULL, cost = "cost", effect = "qaly") {
  tables <- ce_tables(x, cost, effect)
  wtp <- check_wtp(wtp, tables)
  strategies <- colnames(tables$cost)
  n_k <- length(strategies)
  by_wtp <- lapply(wtp, function(lambda) {
    nmb <- nmb_by_set(tables, lambda)
    top <- apply(nmb, 1L, max)
    best <- best_strategies(nmb, top)
    means <- colMeans(nmb)
    list(probability = colMeans(best / rowSums(best)),
         frontier = seq_len(n_k) == which.max(means),
         expected_loss = mean(top) - means)
  })
  gather <- function(part, type) as.vector(vapply(by_wtp, `[[`, type(n_k), part))
  structure(
    data.frame(wtp = rep(wtp, each = n_k),
               strategy = rep(strategies, times = length(wtp)),
               probability = gather("probability", numeric),
               frontier = gather("frontier", logical),
               expected_loss = pmax(gather("expected_loss", numeric), 0)),
    class = c("mervak_ceac", "data.frame"),
    effect = if (inherits(x, "mervak_psa")) effect
  )
}

#' Expected value of perfect information
#'
#' For each willingness to pay `wtp`, the expected value of perfect
#' information per person: the mean over parameter sets of the highest net
#' monetary benefit (`wtp * effect - cost`) of any strategy in that set,
#' less the highest mean net benefit of any one strategy:
#' `mean(apply(nmb, 1, max)) - max(colMeans(nmb))`. It is what resolving
#' all parameter uncertainty would be worth, per person, at that `wtp`:
#' multiply by the population affected to compare with the cost of further
#' research.
#'
#' @inheritParams ceac
#' @returns A data frame of class `mervak_evpi` with the columns `wtp`,
#'   `evpi` and `best`, the strategy with the highest mean net benefit (the
#'   first of them on a tie). It prints as a data frame, `as.data.frame()`
#'   gives the plain data frame, and it has `plot()` and, with ggplot2,
#'   `autoplot()` methods (see [plot.mervak_psa()]).
#' @seealso [ceac()] for the acceptability curve.
#' @export
#' @examples
#' tables <- list(
#'   cost = cbind(usual = c(100, 120, 90, 110), new = c(150, 160, 170, 140)),
#'   effect = cbind(usual = c(1.0, 1.1, 0.9, 1.0), new = c(1.2, 1.1, 1.3, 1.1))
#' )
#' value <- evpi(tables, wtp = seq(0, 1000, by = 50))
#' value[value$wtp %in% c(0, 250, 500), ]
#' plot(value)
evpi <- function(x, wtp = NULL, cost = "cost", effect = "qaly") {
  tables <- ce_tables(x, cost, effect)
  wtp <- check_wtp(wtp, tables)
  strategies <- colnames(tables$cost)
  values <- lapply(wtp, function(lambda) {
    nmb <- nmb_by_set(tables, lambda)
    means <- colMeans(nmb)
    best <- which.max(means)
    # The mean over sets of what the best choice of each set gains over the
    # choice that is best on average: every term is 0 or more, and 0 where
    # that choice is best.
    list(evpi = mean(apply(nmb, 1L, max) - nmb[, best]),
         best = strategies[best])
  })
  structure(
    data.frame(wtp = wtp,
               evpi = vapply(values, `[[`, numeric(1), "evpi"),
               best = vapply(values, `[[`, character(1), "best")),
    class = c("mervak_evpi", "data.frame"),
    effect = if (inherits(x, "mervak_psa")) effect
  )
}

# Net monetary benefit of each strategy (columns) in each set (rows).
nmb_by_set <- function(tables, wtp) wtp * tables$effect - tables$cost

# 1 for every strategy with the highest net benefit of its set, 0 elsewhere.
best_strategies <- function(nmb, top = apply(nmb, 1L, max)) {
  (nmb == top) * 1
}

# The cost and effect tables (sets x strategies, numeric matrices) of a PSA
# result or of a list of tables.
ce_tables <- function(x, cost, effect) {
  if (inherits(x, "mervak_psa")) {
    for (name in c(cost, effect)) {
      if (!is.character(name) || length(name) != 1L ||
          !name %in% x$outcomes) {
        stop(sprintf(
          "`%s` must name one of the outcomes of the analysis: %s.",
          if (identical(name, cost)) "cost" else "effect",
          paste0("\"", x$outcomes, "\"", collapse = ", ")
        ), call. = FALSE)
      }
    }
    return(list(cost = matrix_of(x$mean[, , cost], x),
                effect = matrix_of(x$mean[, , effect], x)))
  }
  if (!is.list(x) || !all(c("cost", "effect") %in% names(x))) {
    stop("`x` must be a result of simulate_psa() or a list with the tables ",
         "`cost` and `effect`.", call. = FALSE)
  }
  tables <- lapply(x[c("cost", "effect")], function(table) {
    table <- as.matrix(table)
    storage.mode(table) <- "double"
    table
  })
  cost <- tables$cost
  effect <- tables$effect
  if (!is.numeric(cost) || !is.numeric(effect) ||
      !identical(dim(cost), dim(effect)) || nrow(cost) == 0L ||
      ncol(cost) == 0L) {
    stop("`x$cost` and `x$effect` must be numeric tables of the same size, ",
         "one row per parameter set and one column per strategy.", call. = FALSE)
  }
  if (anyNA(cost) || anyNA(effect)) {
    stop("`x$cost` and `x$effect` must not have missing values.", call. = FALSE)
  }
  strategies <- colnames(cost)
  if (is.null(strategies)) strategies <- colnames(effect)
  if (is.null(strategies)) strategies <- paste0("strategy_", seq_len(ncol(cost)))
  if (!is.null(colnames(effect)) && !identical(colnames(effect), strategies)) {
    stop("`x$cost` and `x$effect` must have the same strategies in the same order.",
         call. = FALSE)
  }
  dimnames(cost) <- dimnames(effect) <- list(NULL, strategies)
  list(cost = cost, effect = effect)
}

# A slice of the sets x strategies x outcomes array as a matrix, kept as a
# matrix when there is one set or one strategy.
matrix_of <- function(values, x) {
  matrix(values, nrow = length(x$sets), ncol = length(x$strategies),
         dimnames = list(NULL, x$strategies))
}

check_wtp <- function(wtp, tables) {
  if (is.null(wtp)) return(default_wtp(tables))
  if (!is.numeric(wtp) || length(wtp) == 0L || anyNA(wtp) ||
      any(!is.finite(wtp)) || any(wtp < 0)) {
    stop("`wtp` must be finite numbers of 0 or more.", call. = FALSE)
  }
  as.numeric(wtp)
}

default_wtp <- function(tables) {
  cost <- colMeans(tables$cost)
  effect <- colMeans(tables$effect)
  ratios <- abs(outer(cost, cost, "-") / outer(effect, effect, "-"))
  ratios <- ratios[is.finite(ratios) & ratios > 0]
  top <- if (length(ratios)) max(pretty(c(0, 2 * max(ratios)))) else 1e5
  seq(0, top, length.out = 51L)
}

# Variance of each strategy's per-set mean of each outcome, split into the
# part due to the parameters (between sets) and the Monte Carlo part
# (within sets: the mean squared standard error of the per-set means).
variance_split <- function(x) {
  grid <- expand.grid(strategy = x$strategies, outcome = x$outcomes,
                      stringsAsFactors = FALSE)
  parts <- mapply(function(strategy, outcome) {
    means <- x$mean[, strategy, outcome]
    se <- x$se[, strategy, outcome]
    total <- if (length(means) > 1L) stats::var(means) else NA_real_
    within <- mean(se^2)
    c(total, max(total - within, 0), within)
  }, grid$strategy, grid$outcome)
  parts <- matrix(parts, nrow = 3L)
  grid$total <- parts[1, ]
  grid$between_sets <- parts[2, ]
  grid$within_sets <- parts[3, ]
  grid$monte_carlo_share <- ifelse(grid$total > 0,
                                   pmin(grid$within_sets / grid$total, 1),
                                   NA_real_)
  grid
}

#' @export
print.mervak_ceac <- function(x, ..., n = 10L) {
  strategies <- unique(x$strategy)
  wtp <- unique(x$wtp)
  if (!all(c("wtp", "strategy", "probability") %in% names(x)) ||
      !identical(as.character(x$strategy), rep(as.character(strategies), length(wtp)))) {
    # A part of a curve (some rows or columns): printed as the data frame it is.
    print(as.data.frame(x), ...)
    return(invisible(x))
  }
  cat(sprintf("<mervak acceptability curve: %d value%s of wtp, %d strateg%s>\n",
              length(wtp), if (length(wtp) == 1L) "" else "s",
              length(strategies), if (length(strategies) == 1L) "y" else "ies"))
  if (length(wtp) == 0L) return(invisible(x))
  probability <- matrix(x$probability, ncol = length(strategies), byrow = TRUE,
                        dimnames = list(NULL, strategies))
  frontier <- if (!is.null(x$frontier)) x$strategy[x$frontier]
  shown <- seq_len(min(n, length(wtp)))
  table <- data.frame(wtp = plain_numbers(wtp[shown]), round(probability[shown, , drop = FALSE], 3),
                      check.names = FALSE)
  if (!is.null(frontier)) table$frontier <- frontier[shown]
  cat("Probability that each strategy is cost-effective", if (!is.null(frontier))
    "; frontier: the strategy of highest expected net benefit", ":\n", sep = "")
  print(table, row.names = FALSE)
  if (length(wtp) > n) {
    cat(sprintf("... %d more values of wtp: as.data.frame() for all of them.\n", length(wtp) - n))
  }
  invisible(x)
}

#' @export
print.mervak_evpi <- function(x, ..., n = 10L) {
  cat(sprintf("<mervak EVPI: %d value%s of wtp>\n", nrow(x), if (nrow(x) == 1L) "" else "s"))
  shown <- utils::head(as.data.frame(x), n)
  shown$wtp <- plain_numbers(shown$wtp)
  print(shown, row.names = FALSE, digits = 6)
  if (nrow(x) > n) {
    cat(sprintf("... %d more values of wtp: as.data.frame() for all of them.\n", nrow(x) - n))
  }
  invisible(x)
}

#' @export
as.data.frame.mervak_ceac <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x
  class(out) <- "data.frame"
  if (!is.null(row.names)) rownames(out) <- row.names
  in_model_order(out)
}

#' @export
as.data.frame.mervak_evpi <- as.data.frame.mervak_ceac
