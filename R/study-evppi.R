# Expected value of partial perfect information from a PSA result, by
# regression of the incremental costs and effects on the parameters.

#' Expected value of partial perfect information
#'
#' For each willingness to pay `wtp`, the expected value of perfect
#' information about one parameter or a group of parameters (EVPPI) per
#' person: what learning their true values, with all other parameters still
#' uncertain, would be worth. It is estimated from the parameter sets of a
#' probabilistic sensitivity analysis by nonparametric regression (Strong,
#' Oakley and Brennan, 2014): the net monetary benefit of each strategy,
#' `wtp * effect - cost`, is regressed on the parameters, and
#'
#' `EVPPI = mean over sets of (max over strategies of the fitted net benefit)
#'          - max over strategies of the mean net benefit`.
#'
#' With all parameters of the analysis in the group it estimates the EVPI
#' ([evpi()]); with parameters that do not matter it is close to 0.
#'
#' @section Regression:
#' The incremental effect and the incremental cost of every strategy against
#' the first are each regressed on the parameters once, and the fitted
#' incremental net benefit at each `wtp` is `wtp` times the one less the
#' other (the EVPPI does not change when the same function of the
#' parameters is taken from every strategy's net benefit, and the fits serve
#' every `wtp`). With `method = "gam"` each regression is a generalised
#' additive model of the mgcv package, fitted by REML:
#' * one parameter: a smooth `s(p)` (a cubic regression spline of up to 10
#'   basis functions);
#' * two parameters: a tensor-product smooth `te(p1, p2)`, which follows
#'   their interaction (up to 5 x 5 basis functions);
#' * more than two: the sum of one smooth per parameter,
#'   `s(p1) + s(p2) + ...`. This misses interactions between parameters,
#'   which bias the EVPPI down where they matter; `method = "linear"` (no
#'   interactions either) or groups of one or two parameters are the
#'   alternatives.
#'
#' `method = "linear"` is ordinary least squares on the parameters: exact
#' when the net benefit is linear in them, fast, and usable with fewer sets.
#'
#' A regression that cannot be told from noise is not used: when the
#' parameters' terms are not significant at the 1% level (the approximate
#' p-values of mgcv's smooths, with a Bonferroni correction over the
#' terms; the F-test of the least-squares fit against its mean), that
#' incremental effect or cost is fitted by its mean. The fitted noise of a
#' parameter that moves nothing would otherwise give it a value whenever
#' strategies are close, the more so the more strategies there are; with
#' this rule such a parameter's EVPPI is 0 in all but about 1 in 100 of the
#' regressions. A parameter that matters is significant far below 1%.
#'
#' @section Standard error and checks:
#' The standard error is that of a bootstrap over the parameter sets: the
#' sets are resampled `bootstrap` times, the regressions refitted on each
#' resample with their basis and smoothing parameters held at those of the
#' fit to all sets, and the EVPPI recomputed. It covers the sampling of the
#' sets and the error of the fitted values, but not the upward bias that
#' fitting noise gives when the parameters explain little: the column
#' `r_squared` (the adjusted R^2 of the fitted incremental net benefit of
#' each strategy against the first, the highest over the strategies) shows
#' how well the regression fits, and a warning says when it is below 0.01
#' at every `wtp`: when the parameters explain the net benefit of no
#' strategy. A parameter that drives one strategy's net benefit and not the
#' others' is not noise; the R^2 of each strategy is in the attribute
#' `"r_squared_by_strategy"` (a matrix, one row per `wtp`). The regression needs
#' more parameter sets than it has coefficients: fewer are an error. The
#' Monte Carlo error of each set's means is part of the residual noise.
#' The resamples are drawn in this session (from `seed`) and refitted in
#' tasks on the current [future::plan()], with progress per task (see
#' [simulate_replications()]): the same standard error on any plan.
#'
#' @param x A result of [simulate_psa()] or [cohort_psa()], or a list with
#'   the tables `cost` and `effect` (as [evpi()] takes them) and the data
#'   frame `parameters` of their sets (one row per set).
#' @param parameters Names of the parameters (columns of `x$parameters`)
#'   whose value would be learnt: one name or several, taken as a group; or
#'   a list of such groups, each computed on its own (one table, with the
#'   groups told apart by the column `parameters`; plotted as bars by group
#'   at one `wtp`, or as a line per group).
#' @param wtp,cost,effect As in [evpi()].
#' @param method `"gam"` (the default) for generalised additive models of
#'   the mgcv package, `"linear"` for ordinary least squares (see the section
#'   on the regression).
#' @param bootstrap The number of bootstrap resamples of the sets for the
#'   standard error; 0 for none (`se` is then `NA`).
#' @param seed `NULL` to draw the resamples from the caller's generator, or
#'   a single whole number to draw them from a generator set by it, leaving
#'   the caller's generator as it was.
#' @returns A data frame of class `mervak_evppi` with one row per `wtp` and
#'   the columns `wtp`, `evppi` (per person), `se` (its bootstrap standard
#'   error), `r_squared` and `parameters` (the names of the group, separated
#'   by commas), so that the results for several groups can be bound into
#'   one table with [rbind()]. It has `print()`, `plot()`,
#'   `as.data.frame()` and, with ggplot2, `autoplot()` methods.
#' @references Strong M, Oakley JE, Brennan A (2014). Estimating
#'   multiparameter partial expected value of perfect information from a
#'   probabilistic sensitivity analysis sample: a nonparametric regression
#'   approach. Medical Decision Making 34(3), 311-326.
#' @seealso [evpi()] for all parameters at once.
#' @export
#' @examples
#' sets <- draw_parameter_sets(100, list(p_hs1 = beta_dist(30, 170),
#'                                       c_trt = gamma_dist(mean = 12000, sd = 1000)),
#'                             seed = 1)
#' psa <- simulate_psa(sets, function(p) do.call(sick_sicker, p),
#'                     rep(1L, 200), steps = 30, discount = 0.03, seed = 1)
#' wtp <- seq(0, 3e5, by = 25000)
#' cost_of_treatment <- evppi(psa, "c_trt", wtp = wtp, seed = 1)
#' cost_of_treatment
#' plot(cost_of_treatment)
#'
#' # Both parameters together, by a straight line. The EVPI is higher: it
#' # also counts the Monte Carlo noise of only 200 units per set, which no
#' # knowledge of the parameters resolves.
#' both <- evppi(psa, c("p_hs1", "c_trt"), wtp = wtp, method = "linear", seed = 1)
#' cbind(as.data.frame(both)[c("wtp", "evppi")], evpi = evpi(psa, wtp)$evpi)
evppi <- function(x, parameters, wtp = NULL, cost = "cost", effect = "qaly",
                  method = c("gam", "linear"), bootstrap = 200L, seed = NULL) {
  method <- match.arg(method)
  tables <- ce_tables(x, cost, effect)
  check_evppi_sets(x, tables)
  wtp <- check_wtp(wtp, tables)
  groups <- if (is.list(parameters)) parameters else list(parameters)
  if (length(groups) == 0L) {
    stop("`parameters` must name parameters: one group, or a list of groups.", call. = FALSE)
  }
  thetas <- lapply(groups, function(group) evppi_parameters(x, group))
  bootstrap <- check_whole_number(
    bootstrap, "`bootstrap` must be a whole number of resamples, 0 or more.")
  check_seed(seed)
  if (method == "gam" && !requireNamespace("mgcv", quietly = TRUE)) {
    stop("`method = \"gam\"` needs the mgcv package: install it, or use `method = \"linear\"`.",
         call. = FALSE)
  }
  results <- lapply(thetas, evppi_of_group, tables = tables, wtp = wtp, method = method,
                    bootstrap = bootstrap, seed = seed)
  effect_name <- if (inherits(x, "mervak_psa")) effect
  if (length(results) == 1L) return(structure(results[[1L]], effect = effect_name))
  combined <- do.call(rbind, lapply(results, as.data.frame))
  structure(combined, class = c("mervak_evppi", "data.frame"),
            groups = lapply(results, attr, "group"), method = method, sets = nrow(thetas[[1L]]),
            bootstrap = as.integer(bootstrap),
            r_squared_by_strategy = lapply(results, attr, "r_squared_by_strategy"),
            effect = effect_name)
}

# The sets of `x` for evppi(): a PSA result, or tables with the parameters
# of their sets.
check_evppi_sets <- function(x, tables) {
  if (inherits(x, "mervak_psa")) return(invisible())
  if (!is.data.frame(x$parameters) || nrow(x$parameters) != nrow(tables$cost)) {
    stop("`x` must be a result of simulate_psa() or cohort_psa(), or a list of the tables `cost` and `effect` with the data frame `parameters` of their sets, one row per set.",
         call. = FALSE)
  }
  invisible()
}

# The EVPPI of one group of parameters `theta` (sets x parameters).
evppi_of_group <- function(theta, tables, wtp, method, bootstrap, seed) {
  n <- nrow(theta)
  others <- seq_len(ncol(tables$cost))[-1L]
  # Incremental effects and costs of each strategy against the first.
  d_effect <- tables$effect[, others, drop = FALSE] - tables$effect[, 1L]
  d_cost <- tables$cost[, others, drop = FALSE] - tables$cost[, 1L]
  responses <- cbind(d_effect, d_cost)
  fits <- lapply(seq_len(ncol(responses)), function(j) {
    evppi_fit(theta, responses[, j], method, design = bootstrap > 0L)
  })
  fitted <- vapply(fits, `[[`, numeric(n), "fitted")
  fitted <- matrix(fitted, nrow = n)
  k <- length(others)
  observed <- list(effect = d_effect, cost = d_cost)
  value <- evppi_values(split_fits(fitted, k), observed, wtp)
  edf <- max(vapply(fits, `[[`, numeric(1), "edf"), 1)
  by_strategy <- evppi_r_squared(split_fits(fitted, k), observed, wtp, edf)
  colnames(by_strategy) <- colnames(tables$cost)[others]
  r_squared <- if (k > 0L) {
    apply(by_strategy, 1L, function(r2) if (all(is.na(r2))) NA_real_ else max(r2, na.rm = TRUE))
  } else {
    rep(NA_real_, length(wtp))
  }
  se <- rep(NA_real_, length(wtp))
  if (bootstrap > 0L && k > 0L) {
    # The resamples are drawn here, and refitted in tasks on the future plan:
    # the same resamples, and so the same values, on any plan.
    resamples <- with_seed(seed, lapply(seq_len(bootstrap), function(b) {
      sample.int(n, n, replace = TRUE)
    }))
    tasks <- lapply(set_groups(bootstrap, 1L, task_workers()), function(at) resamples[at])
    values <- run_tasks(tasks, bootstrap_values, fits = fits, responses = responses,
                        observed = observed, wtp = wtp, k = k, steps = bootstrap,
                        describe = function(lost) {
                          sprintf("%d bootstrap resamples", sum(lengths(tasks[lost])))
                        })
    values <- matrix(unlist(values, use.names = FALSE), nrow = length(wtp))
    se <- apply(values, 1L, stats::sd, na.rm = TRUE)
  } else if (bootstrap > 0L) {
    se <- rep(0, length(wtp))
  }
  if (k > 0L && any(value > 0, na.rm = TRUE) && all(is.na(r_squared) | r_squared < 0.01)) {
    warning(sprintf(paste(
      "%s explain%s almost none of the spread of any strategy's incremental net",
      "benefit (adjusted R^2 below 0.01 at every `wtp`): the EVPPI is mostly",
      "fitted noise, biased upward."),
      quoted(names(theta)), if (ncol(theta) == 1L) "s" else ""), call. = FALSE)
  }
  structure(
    data.frame(wtp = wtp, evppi = pmax(value, 0), se = se,
               r_squared = r_squared,
               parameters = paste(names(theta), collapse = ", "),
               stringsAsFactors = FALSE),
    class = c("mervak_evppi", "data.frame"),
    group = names(theta), method = method, sets = n,
    bootstrap = as.integer(bootstrap), r_squared_by_strategy = by_strategy
  )
}

# The fitted incremental effects and costs of the k strategies after the
# first, from the columns of all fits (effects first).
split_fits <- function(f, k) {
  list(effect = f[, seq_len(k), drop = FALSE], cost = f[, k + seq_len(k), drop = FALSE])
}

# The EVPPI at every `wtp` (a column per resample) of the bootstrap
# resamples of one task: the regressions refitted on each resample's sets.
bootstrap_values <- function(task, fits, responses, observed, wtp, k, progress) {
  n <- nrow(responses)
  values <- vapply(task, function(rows) {
    refitted <- vapply(seq_along(fits), function(j) {
      refit(fits[[j]], responses[, j], rows)
    }, numeric(n))
    refitted <- matrix(refitted, nrow = n)
    evppi_values(split_fits(refitted, k),
                 lapply(observed, function(o) o[rows, , drop = FALSE]), wtp)
  }, numeric(length(wtp)))
  progress("bootstrap resamples", amount = length(task))
  values
}

# The columns of the parameters named, checked: numeric, finite, and not
# the same in every set.
evppi_parameters <- function(x, parameters) {
  available <- names(x$parameters)
  if (!is.character(parameters) || length(parameters) == 0L ||
      anyNA(parameters) || any(parameters == "")) {
    stop("`parameters` must be names of parameters of the analysis: ",
         quoted(available), ".", call. = FALSE)
  }
  if (anyDuplicated(parameters)) {
    stop(sprintf("`parameters` names %s more than once.",
                 quoted(unique(parameters[duplicated(parameters)]))), call. = FALSE)
  }
  unknown <- setdiff(parameters, available)
  if (length(unknown) > 0L) {
    stop(sprintf("`parameters` names %s, not %s of the analysis: %s.",
                 quoted(unknown),
                 if (length(unknown) == 1L) "a parameter" else "parameters",
                 quoted(available)), call. = FALSE)
  }
  theta <- x$parameters[parameters]
  for (name in parameters) {
    v <- theta[[name]]
    if (!is.numeric(v) || anyNA(v) || any(!is.finite(v))) {
      stop(sprintf("Parameter \"%s\" must have a finite number in every set.", name),
           call. = FALSE)
    }
    if (length(unique(v)) < 2L) {
      stop(sprintf("Parameter \"%s\" has the same value in every set: it has no uncertainty to resolve.",
                   name), call. = FALSE)
    }
  }
  theta
}

# One regression of `y` on the parameters: its design matrix, the penalty
# of its coefficients (zero for least squares), its fitted values and
# effective degrees of freedom. A response that is the same in every set is
# fitted by its mean.
evppi_fit <- function(theta, y, method, design = TRUE) {
  n <- length(y)
  if (all(y == y[1L])) return(mean_fit(y))
  if (method == "linear") {
    design <- cbind(1, as.matrix(theta))
    coefficients <- ncol(design)
    check_enough_sets(n, coefficients, method)
    if (qr(design)$rank < coefficients) {
      stop("The parameters are collinear in the sets: the regression cannot tell them apart.",
           call. = FALSE)
    }
    penalty <- matrix(0, coefficients, coefficients)
    fitted <- as.vector(design %*% solve(crossprod(design), crossprod(design, y)))
    if (!beats_mean_linear(y, fitted, coefficients)) return(mean_fit(y))
    return(list(design = design, penalty = penalty, fitted = fitted,
                edf = coefficients))
  }
  data <- theta
  names(data) <- paste0("p", seq_along(theta))
  levels <- vapply(data, function(v) length(unique(v)), integer(1))
  terms <- if (ncol(data) == 2L) {
    sprintf("te(p1, p2, k = c(%d, %d))", min(5L, levels[1]), min(5L, levels[2]))
  } else {
    sprintf("s(%s, k = %d, bs = \"cr\")", names(data), pmin(10L, levels))
  }
  coefficients <- if (ncol(data) == 2L) {
    prod(pmin(5L, levels))
  } else {
    1L + sum(pmin(10L, levels) - 1L)
  }
  if (any(levels < 3L)) {
    stop(sprintf("`method = \"gam\"` needs at least 3 distinct values of each parameter; %s.",
                 paste(sprintf("\"%s\" has %d", names(theta)[levels < 3L],
                               levels[levels < 3L]), collapse = ", ")),
         call. = FALSE)
  }
  check_enough_sets(n, coefficients, method)
  data$.y <- y
  formula <- stats::as.formula(paste(".y ~", paste(terms, collapse = " + ")))
  fit <- mgcv::gam(formula, data = data, method = "REML")
  if (!beats_mean_gam(fit)) return(mean_fit(y))
  # The design and penalty serve the bootstrap's refits only.
  if (!design) return(list(fitted = as.vector(stats::fitted(fit)), edf = sum(fit$edf)))
  design <- stats::predict(fit, type = "lpmatrix")
  penalty <- matrix(0, ncol(design), ncol(design))
  at_sp <- 0L
  for (smooth in fit$smooth) {
    at <- smooth$first.para:smooth$last.para
    for (S in smooth$S) {
      at_sp <- at_sp + 1L
      penalty[at, at] <- penalty[at, at] + fit$sp[at_sp] * S
    }
  }
  list(design = design, penalty = penalty, fitted = as.vector(stats::fitted(fit)),
       edf = sum(fit$edf))
}

# The fit of a response by its mean alone.
mean_fit <- function(y) {
  n <- length(y)
  list(design = matrix(1, n, 1L), penalty = matrix(0, 1L, 1L),
       fitted = rep(mean(y), n), edf = 1)
}

# Whether a regression explains more than noise would, at the 1% level.
evppi_significance <- 0.01

beats_mean_linear <- function(y, fitted, coefficients) {
  n <- length(y)
  residual <- sum((y - fitted)^2)
  explained <- sum((fitted - mean(y))^2)
  if (residual <= 0) return(explained > 0)
  f <- (explained / (coefficients - 1)) / (residual / (n - coefficients))
  stats::pf(f, coefficients - 1, n - coefficients, lower.tail = FALSE) < evppi_significance
}

beats_mean_gam <- function(fit) {
  p <- summary(fit)$s.pv
  any(is.finite(p) & p * length(p) < evppi_significance)
}

check_enough_sets <- function(n, coefficients, method) {
  if (n <= coefficients) {
    stop(sprintf(paste(
      "The %s regression has %d coefficients and needs more parameter sets than",
      "that; the analysis has %d.%s"), if (method == "gam") "GAM" else "linear",
      coefficients, n,
      if (method == "gam") " Run more sets, or use `method = \"linear\"`." else " Run more sets."),
      call. = FALSE)
  }
}

# The fitted values of a regression refitted on the sets `rows` (with
# repeats), with its basis and penalty held fixed.
refit <- function(fit, y, rows) {
  design <- fit$design[rows, , drop = FALSE]
  coefficients <- tryCatch(
    solve(crossprod(design) + fit$penalty, crossprod(design, y[rows])),
    error = function(e) NULL
  )
  if (is.null(coefficients)) return(rep(NA_real_, length(rows)))
  as.vector(design %*% coefficients)
}

# EVPPI at each wtp from the fitted and observed incremental effects and
# costs (sets x strategies other than the first): the mean over sets of the
# best fitted incremental net benefit (0 for the first strategy) less the
# best mean incremental net benefit.
evppi_values <- function(fitted, observed, wtp) {
  vapply(wtp, function(lambda) {
    g <- lambda * fitted$effect - fitted$cost
    if (anyNA(g)) return(NA_real_)
    # One strategy leaves no decision to inform.
    if (ncol(g) == 0L) return(0)
    best <- 0
    for (d in seq_len(ncol(g))) best <- pmax(best, g[, d])
    nmb <- lambda * observed$effect - observed$cost
    value <- mean(best) - max(0, colMeans(nmb))
    # The two terms are equal when no set's decision differs from that of
    # the means: keep rounding error out of the result.
    if (abs(value) < 1e-9 * (mean(abs(nmb)) + 1)) 0 else value
  }, numeric(1))
}

# Adjusted R^2 of the fitted incremental net benefit of each strategy
# against the first (wtp x strategies); NA where a strategy's net benefit
# is the same in every set.
evppi_r_squared <- function(fitted, observed, wtp, edf) {
  n <- nrow(observed$effect)
  k <- ncol(observed$effect)
  r2 <- vapply(wtp, function(lambda) {
    y <- lambda * observed$effect - observed$cost
    residual <- y - (lambda * fitted$effect - fitted$cost)
    total <- colSums(sweep(y, 2L, colMeans(y))^2)
    r2 <- 1 - (colSums(residual^2) / max(n - edf, 1)) / (total / (n - 1))
    r2[abs(r2) < 1e-12] <- 0
    ifelse(total > 0, r2, NA_real_)
  }, numeric(k))
  matrix(r2, nrow = length(wtp), ncol = k, byrow = TRUE)
}

#' @export
print.mervak_evppi <- function(x, ...) {
  group <- attr(x, "group")
  shown <- c("wtp", "evppi", "se", "r_squared")
  groups <- attr(x, "groups")
  if (!is.null(groups) && all(c(shown, "parameters") %in% names(x))) {
    cat(sprintf("<mervak EVPPI of %d groups of parameters: %s regression on %s parameter sets>\n",
                length(groups), if (identical(attr(x, "method"), "gam")) "GAM" else "linear",
                format(attr(x, "sets"), big.mark = ",")))
    table <- as.data.frame(x)[c("parameters", shown)]
    table$wtp <- plain_numbers(table$wtp)
    print(table, row.names = FALSE, digits = 4)
    return(invisible(x))
  }
  if (is.null(group) || !all(shown %in% names(x))) {
    # A part of a result: printed as the data frame it is.
    print(as.data.frame(x), ...)
    return(invisible(x))
  }
  cat(sprintf(
    "<mervak EVPPI of %s: %s regression on %s parameter sets%s>\n",
    paste(group, collapse = ", "),
    if (identical(attr(x, "method"), "gam")) "GAM" else "linear",
    format(attr(x, "sets"), big.mark = ","),
    if (isTRUE(attr(x, "bootstrap") > 0L)) {
      sprintf(", standard errors from %d bootstrap resamples", attr(x, "bootstrap"))
    } else ""
  ))
  table <- as.data.frame(x)[shown]
  table$wtp <- plain_numbers(table$wtp)
  print(table, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname evppi
#' @param row.names,optional,... Passed on to [as.data.frame()]; ignored
#'   by the plots.
#' @export
as.data.frame.mervak_evppi <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(unclass(x)[names(x)], stringsAsFactors = FALSE,
                    check.names = !optional)
  if (!is.null(row.names)) rownames(out) <- row.names
  in_model_order(out)
}

#' @rdname evppi
#' @param col,xlab,ylab,main Colour of the line and axis labels and title;
#'   `NULL` for the defaults.
#' @param band The width of the band around the line in standard errors
#'   (about 95% for 1.96); 0 for none.
#' @export
plot.mervak_evppi <- function(x, col = NULL, xlab = NULL, ylab = NULL,
                              main = NULL, band = 1.96, ...) {
  if (length(unique(x$parameters)) > 1L) return(plot_evppi_groups(x, col, xlab, ylab, main, band, ...))
  col <- col %||% 1
  low <- pmax(x$evppi - band * x$se, 0)
  high <- x$evppi + band * x$se
  shown <- band > 0 && !all(is.na(x$se))
  graphics::plot(x$wtp, x$evppi, type = "n",
                 ylim = c(0, max(x$evppi, if (shown) high, 0, na.rm = TRUE)),
                 xlab = xlab %||% wtp_label(attr(x, "effect")),
                 ylab = ylab %||% "EVPPI per person", xaxt = "n", yaxt = "n",
                 main = main %||% sprintf("EVPPI of %s", unique(x$parameters)[1]), ...)
  plain_axis(1L)
  plain_axis(2L)
  if (shown) {
    keep <- !is.na(x$se)
    graphics::polygon(c(x$wtp[keep], rev(x$wtp[keep])), c(low[keep], rev(high[keep])),
                      col = grDevices::adjustcolor(col, alpha.f = 0.2), border = NA)
  }
  graphics::lines(x$wtp, x$evppi, lwd = 2, col = col)
  invisible(x)
}

# Several groups: bars by group at one willingness to pay (the largest
# first, with whiskers of `band` standard errors), or a line per group.
plot_evppi_groups <- function(x, col, xlab, ylab, main, band, ...) {
  groups <- unique(as.character(x$parameters))
  if (length(unique(x$wtp)) == 1L) {
    at <- order(-x$evppi)
    high <- x$evppi + band * x$se
    top <- max(x$evppi, if (band > 0) high, 0, na.rm = TRUE)
    old <- graphics::par(mar = c(5, max(8, 0.5 * max(nchar(groups))), 4, 2))
    on.exit(graphics::par(old))
    mids <- graphics::barplot(rev(x$evppi[at]), names.arg = rev(x$parameters[at]), horiz = TRUE,
                              las = 1, col = col %||% "grey70", xlim = c(0, top * 1.05),
                              xlab = xlab %||% "EVPPI per person", axes = FALSE,
                              main = main %||% sprintf("EVPPI by group of parameters at %s per %s",
                                                       plain_numbers(x$wtp[1L]),
                                                       attr(x, "effect") %||% "unit of effect"), ...)
    plain_axis(1L)
    low <- pmax(rev(x$evppi[at] - band * x$se[at]), 0)
    wide <- !is.na(low) & rev(high[at]) > low
    if (band > 0 && any(wide)) {
      graphics::arrows(low[wide], mids[wide], rev(high[at])[wide], mids[wide],
                       angle = 90, code = 3, length = 0.04)
    }
    return(invisible(x))
  }
  col <- rep_len(col %||% seq_along(groups), length(groups))
  room <- legend_room("outside", groups)
  on.exit(graphics::par(room))
  graphics::plot(x$wtp, x$evppi, type = "n", ylim = c(0, max(x$evppi, 0, na.rm = TRUE)),
                 xlab = xlab %||% wtp_label(attr(x, "effect")),
                 ylab = ylab %||% "EVPPI per person", xaxt = "n",
                 main = main %||% "EVPPI by group of parameters", ...)
  plain_axis(1L)
  for (g in seq_along(groups)) {
    these <- x$parameters == groups[g]
    graphics::lines(x$wtp[these], x$evppi[these], lwd = 2, col = col[g])
  }
  draw_legend("outside", groups, col = col, lwd = 2)
  invisible(x)
}

#' @rdname evppi
#' @param object A result of `evppi()`, for `autoplot()`.
#' @exportS3Method ggplot2::autoplot
autoplot.mervak_evppi <- function(object, band = 1.96, ...) {
  data <- as.data.frame(object)
  .data <- ggplot2::.data
  if (length(unique(data$parameters)) > 1L) {
    data$parameters <- factor(data$parameters, levels = unique(data$parameters))
    if (length(unique(data$wtp)) == 1L) {
      data$parameters <- stats::reorder(data$parameters, data$evppi)
      return(ggplot2::ggplot(data, ggplot2::aes(.data$evppi, .data$parameters)) +
               ggplot2::geom_col(fill = "grey70") +
               ggplot2::scale_x_continuous(labels = plain_numbers) +
               ggplot2::labs(x = "EVPPI per person", y = NULL,
                             title = sprintf("EVPPI by group of parameters at %s per %s",
                                             plain_numbers(data$wtp[1L]),
                                             attr(object, "effect") %||% "unit of effect")))
    }
    return(ggplot2::ggplot(data, ggplot2::aes(.data$wtp, .data$evppi, colour = .data$parameters)) +
             ggplot2::geom_line() + ggplot2::expand_limits(y = 0) +
             ggplot2::scale_x_continuous(labels = plain_numbers) +
             ggplot2::scale_y_continuous(labels = plain_numbers) +
             ggplot2::labs(x = wtp_label(attr(object, "effect")), y = "EVPPI per person",
                           colour = NULL, title = "EVPPI by group of parameters"))
  }
  data$low <- pmax(data$evppi - band * data$se, 0)
  data$high <- data$evppi + band * data$se
  plot <- ggplot2::ggplot(data, ggplot2::aes(.data$wtp, .data$evppi))
  if (band > 0 && !all(is.na(data$se))) {
    plot <- plot + ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$low, ymax = .data$high),
                                        alpha = 0.2)
  }
  plot +
    ggplot2::geom_line() +
    ggplot2::expand_limits(y = 0) +
    ggplot2::scale_x_continuous(labels = plain_numbers) +
    ggplot2::scale_y_continuous(labels = plain_numbers) +
    ggplot2::labs(x = wtp_label(attr(object, "effect")),
                  y = "EVPPI per person",
                  title = sprintf("EVPPI of %s", data$parameters[1]))
}
