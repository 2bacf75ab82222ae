# The result of a probabilistic sensitivity analysis (class mervak_psa):
# its constructor, print, summary and data frame methods. Its economics
# (acceptability curve, EVPI) are in result-psa-economics.R, its plots in
# result-psa-plot.R.

# Result of a probabilistic sensitivity analysis: per parameter set (rows of
# the arrays, named by the set numbers), strategy and outcome, the mean over units and its Monte Carlo
# standard error, with the parameters of each set.
new_psa <- function(sets, mean, se, parameters, ...) {
  # Rows are named by the numbers of their sets: after `sets = c(3, 1)`,
  # row "3" is set 3.
  dimnames(mean)[[1]] <- dimnames(se)[[1]] <- as.character(sets)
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

#' Combine the results of one PSA run in several calls
#'
#' A PSA may be run in pieces, each call with its own `which` (on machines
#' of their own, say): `c()` puts the pieces back together as the one call
#' over all their sets would have given them, in the order given. The
#' pieces must be of one analysis: the same strategies, outcomes, method,
#' steps (and units), the same parameters, and no set given twice.
#'
#' @param ... Results of [simulate_psa()] or [cohort_psa()].
#' @returns A result of the class of its pieces, holding their sets one
#'   after another.
#' @export
#' @examples
#' sets <- draw_parameter_sets(6, list(c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' model <- function(p) sick_sicker(c_trt = p$c_trt)
#' first <- cohort_psa(sets, model, 1L, steps = 30, which = 1:3)
#' rest <- cohort_psa(sets, model, 1L, steps = 30, which = 4:6)
#' whole <- cohort_psa(sets, model, 1L, steps = 30)
#' all.equal(c(first, rest), whole)
c.mervak_psa <- function(...) {
  pieces <- list(...)
  if (!all(vapply(pieces, inherits, logical(1), "mervak_psa"))) {
    stop("`c()` combines results of simulate_psa() or cohort_psa() only.", call. = FALSE)
  }
  first <- pieces[[1L]]
  core <- c("sets", "strategies", "outcomes", "mean", "se", "parameters")
  rest <- setdiff(names(first), core)
  for (piece in pieces[-1L]) {
    same <- identical(piece$strategies, first$strategies) &&
      identical(piece$outcomes, first$outcomes) &&
      identical(names(piece$parameters), names(first$parameters)) &&
      identical(setdiff(names(piece), core), rest) &&
      identical(piece[rest], first[rest])
    if (!same) {
      stop("The results are not of one analysis: their strategies, outcomes, parameters, method or steps differ.",
           call. = FALSE)
    }
  }
  sets <- unlist(lapply(pieces, `[[`, "sets"), use.names = FALSE)
  if (anyDuplicated(sets)) {
    stop(sprintf("The results share parameter sets (%s): combine the pieces of one analysis, each run with its own `which`.",
                 paste(unique(sets[duplicated(sets)]), collapse = ", ")), call. = FALSE)
  }
  bind <- function(element) {
    parts <- lapply(pieces, `[[`, element)
    dims <- dim(parts[[1L]])
    out <- array(NA_real_, c(length(sets), dims[2L], dims[3L]),
                 c(list(NULL), dimnames(parts[[1L]])[2:3]))
    at <- 0L
    for (part in parts) {
      n <- dim(part)[1L]
      out[at + seq_len(n), , ] <- part
      at <- at + n
    }
    out
  }
  parameters <- do.call(rbind, lapply(pieces, `[[`, "parameters"))
  rownames(parameters) <- NULL
  do.call(new_psa, c(list(sets, bind("mean"), bind("se"), parameters), first[rest]))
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
    } else if (identical(x$method, "cohort")) {
      sprintf(", exact cohort over %d steps per set", x$steps)
    } else ""
  ))
  cat("Strategies:", paste(x$strategies, collapse = ", "), "\n")
  cat("Parameters:", if (length(x$parameters) == 0L) "none" else
    paste(names(x$parameters), collapse = ", "), "\n")
  if (length(x$outcomes) == 0L) {
    cat("No outcomes: the strategies give no values.\n")
    return(invisible(x))
  }
  cat("Mean over sets:\n")
  means <- apply(x$mean, c(2, 3), mean)
  shown <- means
  shown[] <- ""
  for (outcome in x$outcomes) {
    shown[, outcome] <- format_fixed(means[, outcome], outcome_decimals(means[, outcome]))
  }
  names(dimnames(shown)) <- c("strategy", "outcome")
  print(noquote(shown), right = TRUE)
  cat("Use summary() for increments, the ICER and the variance split; ceac() and",
      "evpi() for\nthe acceptability curve and EVPI; plot() for the cost-effectiveness plane.\n")
  invisible(x)
}

#' Results of a probabilistic sensitivity analysis as a data frame
#'
#' By default a long data frame of every set, strategy and outcome. With
#' `outcome`, the wide table of one outcome that the usual R
#' decision-analysis tools take: one row per parameter set and one column
#' per strategy. The tables go straight into other packages, for example
#' (with the packages installed):
#'
#' ```
#' cost <- as.data.frame(psa, outcome = "cost")
#' effect <- as.data.frame(psa, outcome = "qaly")
#' # dampack
#' dampack::make_psa_obj(cost = cost, effectiveness = effect,
#'                       parameters = psa$parameters,
#'                       strategies = psa$strategies)
#' # BCEA: effects first, then costs, as matrices
#' BCEA::bcea(as.matrix(effect), as.matrix(cost), ref = 2,
#'            interventions = psa$strategies)
#' # voi (value of information): net benefit at one willingness to pay
#' voi::evppi(as.matrix(50000 * effect - cost), psa$parameters, pars = "p_HS1")
#' ```
#'
#' @param x A result of [simulate_psa()].
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @param parameters `TRUE` to add the parameters of each set as further
#'   columns.
#' @param outcome `NULL` for the long data frame, or the name of one outcome
#'   for its wide table.
#' @param ... Ignored.
#' @returns Without `outcome`, a data frame with one row per parameter set,
#'   strategy and outcome (sets vary slowest, outcomes fastest) and the
#'   columns `set`, `strategy`, `outcome`, `mean` (the mean over units) and
#'   `se` (its Monte Carlo standard error), followed by the parameters when
#'   asked for. With `outcome`, a data frame with one row per parameter set
#'   in the order of `x$sets` (row names are the set numbers) and one column
#'   per strategy, the mean of that outcome over the units of the set,
#'   followed by the parameters when asked for. [ceac()] and [evpi()] take
#'   the tables of the cost and the effect as a list.
#' @export
#' @examples
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' head(as.data.frame(psa))
#' head(as.data.frame(psa, parameters = TRUE))
#' head(as.data.frame(psa, outcome = "cost"))
#' head(as.data.frame(psa, outcome = "qaly"))
as.data.frame.mervak_psa <- function(x, row.names = NULL, optional = FALSE,
                                     parameters = FALSE, outcome = NULL, ...) {
  check_flag(parameters, "parameters")
  if (!is.null(outcome)) {
    if (!is.character(outcome) || length(outcome) != 1L || !outcome %in% x$outcomes) {
      stop(sprintf("`outcome` must name one of the outcomes of the analysis: %s.",
                   quoted(x$outcomes)), call. = FALSE)
    }
    out <- as.data.frame(matrix_of(x$mean[, , outcome], x), optional = TRUE)
    if (parameters) out <- cbind(out, x$parameters)
    rownames(out) <- x$sets
    return(out)
  }
  n_sets <- length(x$sets)
  n_strategies <- length(x$strategies)
  n_outcomes <- length(x$outcomes)
  # Sets slowest, outcomes fastest: permute the array to outcome x strategy x set.
  order <- c(3L, 2L, 1L)
  out <- data.frame(
    set = rep(x$sets, each = n_strategies * n_outcomes),
    strategy = rep(rep(x$strategies, each = n_outcomes), times = n_sets),
    outcome = rep(as.character(x$outcomes), times = n_sets * n_strategies),
    mean = as.vector(aperm(x$mean, order)),
    se = as.vector(aperm(x$se, order))
  )
  if (isTRUE(parameters)) {
    rows <- rep(seq_len(n_sets), each = n_strategies * n_outcomes)
    extra <- x$parameters[rows, , drop = FALSE]
    rownames(extra) <- NULL
    out <- cbind(out, extra)
  }
  in_model_order(out, x$strategies, x$outcomes)
}

#' Summary of a probabilistic sensitivity analysis
#'
#' Summarises the per-set results of [simulate_psa()]: the mean of each
#' outcome over the parameter sets, the differences against a reference
#' strategy and the incremental cost-effectiveness ratio, how much of the
#' spread of the per-set means comes from the parameters and how much from
#' the Monte Carlo error of a finite number of units. The acceptability
#' curve and the expected value of perfect information are results of
#' their own: [ceac()] and [evpi()].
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
#' @param cost,effect Names of the outcomes that are the cost and the
#'   effect. Left at their defaults `"cost"` and `"qaly"` when the analysis
#'   has no such outcomes, the summary has no ICER, and its print says why and names the outcomes there are; a name
#'   given that is no outcome is an error.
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
#'     (see "ICER and dominance" in [summary.mervak_outcomes()]);
#'   * `frontier`: the incremental analysis of the means over sets along
#'     the cost-effectiveness frontier ([icer_frontier()]), printed with
#'     three or more strategies;
#'   * `variance`: the variance split (see below).
#'
#'   `icer` and `frontier` are `NULL` without a cost and an effect outcome, and `icer_note`
#'   then says why. It prints the numbers of each
#'   outcome with the decimals of [summary.mervak_outcomes()] (costs to the
#'   unit, QALYs to 3 decimals).
#' @export
#' @examples
#' sets <- draw_parameter_sets(20, list(p_hs1 = beta_dist(30, 170),
#'                                      c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' s <- summary(psa)
#' s
#' s$icer
#' s$variance
summary.mervak_psa <- function(object, cost = "cost", effect = "qaly",
                               reference = 1,
                               probs = c(0.025, 0.975), ...) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    stop("`probs` must be probabilities between 0 and 1.", call. = FALSE)
  }
  if ("wtp" %in% names(list(...))) {
    stop("The acceptability curve and EVPI are results of their own: `ceac(x, wtp)` and `evpi(x, wtp)`.",
         call. = FALSE)
  }
  reference <- object$strategies[strategy_index(reference, object$strategies)]
  choice <- icer_choice(object$outcomes, cost, effect, !missing(cost), !missing(effect))
  compared <- choice$outcomes
  means <- apply(object$mean, c(2, 3), mean)
  dim(means) <- c(length(object$strategies), length(object$outcomes))
  dimnames(means) <- list(object$strategies, object$outcomes)
  structure(list(
    means = psa_means(object, probs),
    icer = if (!is.null(compared)) {
      icer_table(means, reference, compared[1], compared[2])
    },
    frontier = if (!is.null(compared)) {
      icer_frontier(means[, compared[1]], means[, compared[2]], object$strategies)
    },
    variance = if (length(object$outcomes) > 0L) variance_split(object) else
      data.frame(strategy = character(), outcome = character(), total = numeric(),
                 between_sets = numeric(), within_sets = numeric(),
                 monte_carlo_share = numeric()),
    icer_note = choice$note,
    sets = length(object$sets), probs = probs,
    cost = compared[1], effect = compared[2], reference = reference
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

#' @export
print.mervak_psa_summary <- function(x, ...) {
  cat(sprintf("<mervak PSA summary over %s parameter set%s>\n",
              format(x$sets, big.mark = ","), if (x$sets == 1L) "" else "s"))
  means <- x$means
  if (nrow(means) == 0L) {
    cat("\nNo outcomes: the strategies give no values.\n")
    return(invisible(x))
  }
  decimals <- decimals_by_outcome(means, "mean")
  shown <- function(v, outcome, sign = FALSE) format_fixed(v, decimals[[outcome]], sign)
  cat(sprintf("\nMean over sets [%s%%, %s%% quantiles]:\n",
              format(100 * min(x$probs)), format(100 * max(x$probs))))
  low <- means[[quantile_name(min(x$probs))]]
  high <- means[[quantile_name(max(x$probs))]]
  cells <- vapply(seq_len(nrow(means)), function(i) {
    o <- means$outcome[i]
    sprintf("%s [%s, %s]", shown(means$mean[i], o), shown(low[i], o), shown(high[i], o))
  }, character(1))
  print(noquote(matrix(cells, nrow = length(unique(means$strategy)),
                       dimnames = list(strategy = unique(means$strategy),
                                       outcome = unique(means$outcome)))),
        right = TRUE)
  icer <- x$icer
  if (!is.null(icer) && nrow(icer) > 0L) {
    cat("\nDifferences of the means over sets, and ICER:\n")
    cat(sprintf("  %s vs %s: %s %s, %s %s: %s\n", icer$strategy, icer$reference,
                shown(icer$incremental_cost, x$cost, TRUE), x$cost,
                shown(icer$incremental_effect, x$effect, TRUE), x$effect,
                icer$comparison),
        sep = "")
    print_frontier(x$frontier, x$effect)
  } else if (!is.null(icer)) {
    cat("\nNo ICER: there is one strategy, with nothing to compare it with.\n")
  } else if (!is.null(x$icer_note)) {
    cat("\n", paste(strwrap(x$icer_note), collapse = "\n"), "\n", sep = "")
  }
  cat("\nVariance of the per-set means: between sets (parameters) and within",
      "sets (Monte Carlo):\n")
  variance <- x$variance
  for (column in c("total", "between_sets", "within_sets")) {
    variance[[column]] <- vapply(variance[[column]], function(v) {
      if (is.na(v)) "NA" else format(signif(v, 4), big.mark = ",", scientific = FALSE,
                                     trim = TRUE)
    }, character(1))
  }
  variance$monte_carlo_share <- ifelse(is.na(variance$monte_carlo_share), "NA",
                                       sprintf("%.1f%%", 100 * variance$monte_carlo_share))
  print(variance, row.names = FALSE, right = TRUE)
  invisible(x)
}
