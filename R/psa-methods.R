# The result of a probabilistic sensitivity analysis (class mervak_psa):
# its constructor, print, summary and data frame methods. Its economics
# (acceptability curve, EVPI) are in psa-economics.R, its plots in
# psa-plot.R.

# Result of a probabilistic sensitivity analysis: per parameter set (rows of
# the arrays), strategy and outcome, the mean over units and its Monte Carlo
# standard error, with the parameters of each set.
new_psa <- function(sets, mean, se, parameters, ...) {
  structure(list(
    sets = as.integer(sets),
    strategies = dimnames(mean)[[2]],
    outcomes = dimnames(mean)[[3]],
    mean = mean,
    se = se,
    parameters = parameters,
    ...
  ), class = "mervak_psa")
}

check_psa <- function(x, arg = "x") {
  if (!inherits(x, "mervak_psa")) {
    stop(sprintf("`%s` must be a result of simulate_psa().", arg), call. = FALSE)
  }
}

#' @export
print.mervak_psa <- function(x, ...) {
  cat(sprintf(
    "<mervak PSA: %s parameter set%s x %d strateg%s%s>\n",
    format(length(x$sets), big.mark = ","), if (length(x$sets) == 1L) "" else "s",
    length(x$strategies), if (length(x$strategies) == 1L) "y" else "ies",
    if (!is.null(x$units)) {
      sprintf(", %s units over %d steps per set",
              format(x$units, big.mark = ","), x$steps)
    } else ""
  ))
  cat("Strategies:", paste(x$strategies, collapse = ", "), "\n")
  cat("Parameters:", paste(names(x$parameters), collapse = ", "), "\n")
  cat("Mean over sets:\n")
  means <- apply(x$mean, c(2, 3), mean)
  print(signif(means, 6))
  cat("Use summary() for increments, the variance split, the acceptability curve",
      "and EVPI;\nplot() for the cost-effectiveness plane.\n")
  invisible(x)
}

#' Results of a probabilistic sensitivity analysis as a long data frame
#'
#' @param x A result of [simulate_psa()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param parameters `TRUE` to add the parameters of each set as further
#'   columns.
#' @param ... Ignored.
#' @returns A data frame with one row per parameter set, strategy and
#'   outcome (sets vary slowest, outcomes fastest) and the columns `set`,
#'   `strategy`, `outcome`, `mean` (the mean over units) and `se` (its Monte
#'   Carlo standard error), followed by the parameters when asked for.
#' @export
#' @examples
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' head(as.data.frame(psa))
#' head(as.data.frame(psa, parameters = TRUE))
as.data.frame.mervak_psa <- function(x, row.names = NULL, optional = FALSE,
                                     parameters = FALSE, ...) {
  n_sets <- length(x$sets)
  n_strategies <- length(x$strategies)
  n_outcomes <- length(x$outcomes)
  # Sets slowest, outcomes fastest: permute the array to outcome x strategy x set.
  order <- c(3L, 2L, 1L)
  out <- data.frame(
    set = rep(x$sets, each = n_strategies * n_outcomes),
    strategy = rep(rep(x$strategies, each = n_outcomes), times = n_sets),
    outcome = rep(x$outcomes, times = n_sets * n_strategies),
    mean = as.vector(aperm(x$mean, order)),
    se = as.vector(aperm(x$se, order))
  )
  if (isTRUE(parameters)) {
    rows <- rep(seq_len(n_sets), each = n_strategies * n_outcomes)
    extra <- x$parameters[rows, , drop = FALSE]
    rownames(extra) <- NULL
    out <- cbind(out, extra)
  }
  out
}

#' Summary of a probabilistic sensitivity analysis
#'
#' Summarises the per-set results of [simulate_psa()]: the mean of each
#' outcome over the parameter sets, the differences against a reference
#' strategy and the incremental cost-effectiveness ratio, how much of the
#' spread of the per-set means comes from the parameters and how much from
#' the Monte Carlo error of a finite number of units, the acceptability
#' curve and the expected value of perfect information.
#'
#' @section Variance split:
#' For each strategy and outcome, the variance of the per-set means over
#' the sets (`total`) is the variance due to the parameters
#' (`between_sets`) plus the mean squared Monte Carlo standard error of a
#' set's mean (`within_sets`), which estimates the noise that a finite
#' number of units adds. `between_sets` is estimated as `total -
#' within_sets` (0 when that is negative). A large `monte_carlo_share`
#' (`within_sets / total`) says that more units per set are needed before
#' the spread reflects the parameters.
#'
#' @param object A result of [simulate_psa()].
#' @param wtp Willingness-to-pay values for the acceptability curve and the
#'   expected value of perfect information, as in [ceac()].
#' @param cost,effect Names of the outcomes that are the cost and the effect.
#' @param reference The strategy the others are compared with: its name or
#'   number.
#' @param probs Probabilities of the quantiles of the per-set means shown.
#' @param ... Ignored.
#' @returns An object of class `mervak_psa_summary`: a list with the data
#'   frames
#'   * `means`: per strategy and outcome, the mean of the per-set means,
#'     their standard deviation over sets and the quantiles `probs`;
#'   * `icer`: per strategy other than the reference, the differences in
#'     mean cost and mean effect over sets against the reference and the
#'     incremental cost-effectiveness ratio, with dominance said in words
#'     (as in [summary.mervak_outcomes()]; see [icer_label()]);
#'   * `variance`: the variance split (see below);
#'   * `ceac`: the acceptability curve, as [ceac()] gives it;
#'   * `evpi`: the expected value of perfect information, as [evpi()] gives
#'     it.
#' @export
#' @examples
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' s <- summary(psa, wtp = c(0, 20000, 50000, 100000))
#' s
#' s$variance
summary.mervak_psa <- function(object, wtp = NULL, cost = "cost",
                               effect = "qaly", reference = 1,
                               probs = c(0.025, 0.975), ...) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  }
  tables <- ce_tables(object, cost, effect)
  wtp <- check_wtp(wtp, tables)
  reference <- object$strategies[strategy_index(reference, object$strategies)]
  structure(list(
    means = psa_means(object, probs),
    icer = icer_table(apply(object$mean, c(2, 3), mean), reference, cost,
                      effect),
    variance = variance_split(object),
    ceac = ceac(object, wtp, cost, effect),
    evpi = evpi(object, wtp, cost, effect),
    sets = length(object$sets), probs = probs,
    cost = cost, effect = effect, reference = reference
  ), class = "mervak_psa_summary")
}

psa_means <- function(x, probs) {
  grid <- expand.grid(strategy = x$strategies, outcome = x$outcomes,
                      stringsAsFactors = FALSE)
  values <- lapply(seq_len(nrow(grid)), function(i) {
    x$mean[, grid$strategy[i], grid$outcome[i]]
  })
  grid$mean <- vapply(values, mean, numeric(1))
  grid$sd <- vapply(values, function(v) {
    if (length(v) > 1L) stats::sd(v) else NA_real_
  }, numeric(1))
  quantiles <- matrix(vapply(values, stats::quantile, numeric(length(probs)),
                             probs = probs, names = FALSE),
                      ncol = length(probs), byrow = TRUE)
  for (i in seq_along(probs)) grid[[quantile_name(probs[i])]] <- quantiles[, i]
  grid
}

format_value <- function(x) formatC(x, digits = 4, format = "fg", big.mark = ",")

#' @export
print.mervak_psa_summary <- function(x, ...) {
  cat(sprintf("<mervak PSA summary over %s parameter sets>\n",
              format(x$sets, big.mark = ",")))
  cat(sprintf("\nMean over sets [%s%%, %s%% quantiles]:\n",
              format(100 * min(x$probs)), format(100 * max(x$probs))))
  means <- x$means
  low <- means[[quantile_name(min(x$probs))]]
  high <- means[[quantile_name(max(x$probs))]]
  cells <- sprintf("%s [%s, %s]", format_value(means$mean),
                   format_value(low), format_value(high))
  print(noquote(matrix(cells, nrow = length(unique(means$strategy)),
                       dimnames = list(strategy = unique(means$strategy),
                                       outcome = unique(means$outcome)))),
        right = TRUE)
  cat("\nDifferences of the means over sets, and ICER:\n")
  icer <- x$icer
  signed <- function(v) paste0(ifelse(v > 0, "+", ""), format_value(v))
  cat(sprintf("  %s vs %s: %s %s, %s %s: %s\n", icer$strategy, icer$reference,
              signed(icer$incremental_cost), x$cost,
              signed(icer$incremental_effect), x$effect, icer$comparison),
      sep = "")
  cat("\nVariance of the per-set means: between sets (parameters) and within",
      "sets (Monte Carlo):\n")
  variance <- x$variance
  variance$monte_carlo_share <- sprintf("%.1f%%", 100 * variance$monte_carlo_share)
  print(variance, row.names = FALSE, digits = 4)
  shown <- unique(x$evpi$wtp)
  if (length(shown) > 6L) shown <- shown[unique(round(seq(1, length(shown), length.out = 6)))]
  cat("\nProbability of being cost-effective, and EVPI per person, by willingness to pay:\n")
  curve <- x$ceac[x$ceac$wtp %in% shown, ]
  table <- matrix(sprintf("%.3f", curve$probability), nrow = length(shown),
                  byrow = TRUE,
                  dimnames = list(wtp = format(shown, big.mark = ",",
                                               scientific = FALSE),
                                  unique(curve$strategy)))
  table <- cbind(table, EVPI = format(x$evpi$evpi[x$evpi$wtp %in% shown],
                                      digits = 4))
  print(noquote(table), right = TRUE)
  invisible(x)
}
