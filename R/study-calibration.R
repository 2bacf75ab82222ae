# Calibration: the parameters of a model function fitted to observed
# targets through the exact cohort or the simulation, by the best fit
# (Nelder-Mead from several starts) or by a Bayesian fit
# (sampling-importance-resampling, incremental mixture importance sampling).

#' Targets of a calibration
#'
#' What a calibration fits the model to: observed values and the rule by
#' which the model's predictions of them are judged. `output` turns the
#' model's result (a [cohort_outcomes()] result, or with `engine =
#' "simulation"` in [calibrate()] a [simulate_outcomes()] result) into the
#' predictions, one per target, in the order of `values`; for example the
#' share of people sick at three steps in the cohort,
#' `function(x) x$trace["S1", c("10", "20", "30"), 1]`, or in the simulation
#' `function(x) x$occupancy["S1", c("10", "20", "30"), 1] / x$units`.
#'
#' The log-likelihood of the predictions `p`:
#' * `"normal"`: each value observed with its standard error `se`,
#'   `sum(dnorm(values, p, se, log = TRUE))`;
#' * `"binomial"`: each value a count of events in `size` trials, `p` a
#'   probability, `sum(dbinom(values, size, p, log = TRUE))`;
#' * `"poisson"`: each value a count, `p` its expected count,
#'   `sum(dpois(values, p, log = TRUE))`.
#'
#' @param values The observed values (numbers, one per target).
#' @param output A function of one model result giving the predicted value
#'   of every target, in the order of `values`.
#' @param likelihood `"normal"`, `"binomial"` or `"poisson"`.
#' @param se For `"normal"`: the standard error of each value (positive).
#' @param size For `"binomial"`: the number of trials of each value.
#' @param names Names of the targets, for prints and plots; by default the
#'   names of `values`, or `"1"`, `"2"`, ...
#' @returns An object of class `mervak_targets`.
#' @seealso [calibrate()].
#' @export
#' @examples
#' # The share sick (S1) after 10 and 20 yearly cycles, seen as 12% and 9%.
#' targets <- calibration_targets(c(after_10 = 0.12, after_20 = 0.09),
#'                                function(x) x$trace["2", c("10", "20"), 1],
#'                                se = c(0.01, 0.01))
#' targets
calibration_targets <- function(values, output, likelihood = c("normal", "binomial", "poisson"),
                                se = NULL, size = NULL, names = NULL) {
  likelihood <- match.arg(likelihood)
  if (!is.numeric(values) || length(values) == 0L || !all(is.finite(values))) {
    stop("`values` must be finite numbers, one per target.", call. = FALSE)
  }
  if (!is.function(output)) {
    stop("`output` must be a function of a model's result giving one prediction per target.",
         call. = FALSE)
  }
  n <- length(values)
  per_target <- function(x, arg) {
    if (!is.numeric(x) || !(length(x) %in% c(1L, n)) || !all(is.finite(x)) || any(x <= 0)) {
      stop(sprintf("`%s` must be positive numbers, one per target (or one for all).", arg),
           call. = FALSE)
    }
    rep_len(as.double(x), n)
  }
  if (likelihood == "normal") se <- per_target(se, "se")
  if (likelihood == "binomial") {
    size <- per_target(size, "size")
    if (any(values < 0 | values > size | values != trunc(values))) {
      stop("Binomial `values` must be whole counts from 0 to `size`.", call. = FALSE)
    }
  }
  if (likelihood == "poisson" && any(values < 0 | values != trunc(values))) {
    stop("Poisson `values` must be whole counts of 0 or more.", call. = FALSE)
  }
  names <- names %||% names(values) %||% as.character(seq_len(n))
  if (length(names) != n || anyNA(names) || anyDuplicated(names)) {
    stop("`names` must give each target a name of its own.", call. = FALSE)
  }
  structure(list(values = unname(as.double(values)), output = output, likelihood = likelihood,
                 se = se, size = size, names = as.character(names)),
            class = "mervak_targets")
}

#' @export
print.mervak_targets <- function(x, ...) {
  cat(sprintf("<mervak calibration targets: %d, %s likelihood>\n", length(x$values),
              x$likelihood))
  shown <- data.frame(target = x$names, value = x$values)
  if (!is.null(x$se)) shown$se <- x$se
  if (!is.null(x$size)) shown$size <- x$size
  print(shown, row.names = FALSE)
  invisible(x)
}

# The log-likelihood of predictions of the targets; -Inf where the model
# cannot give them (NA, or outside what the likelihood allows).
target_log_likelihood <- function(targets, predicted) {
  if (length(predicted) != length(targets$values) || !is.numeric(predicted)) {
    stop(sprintf("`output` gave %d predictions for %d targets.", length(predicted),
                 length(targets$values)), call. = FALSE)
  }
  if (anyNA(predicted)) return(-Inf)
  value <- switch(targets$likelihood,
    normal = sum(stats::dnorm(targets$values, predicted, targets$se, log = TRUE)),
    binomial = if (any(predicted < 0 | predicted > 1)) -Inf else
      sum(stats::dbinom(targets$values, targets$size, predicted, log = TRUE)),
    poisson = if (any(predicted < 0)) -Inf else
      sum(stats::dpois(targets$values, predicted, log = TRUE))
  )
  if (is.nan(value)) -Inf else value
}

#' Calibrate a model to observed targets
#'
#' Fits the parameters of a model function, within their bounds, so that
#' the exact cohort of the model reproduces observed targets (see
#' [calibration_targets()]):
#' * `method = "nelder_mead"`: the best fit, the parameter set of the
#'   highest log-likelihood, by [stats::optim()]'s Nelder-Mead from
#'   `starts` points of a Latin hypercube over the bounds (the parameters
#'   mapped to the real line by the logit of their place between their
#'   bounds, so that no step leaves them);
#' * `method = "sir"`: a Bayesian fit by sampling-importance-resampling:
#'   `draws` sets from the prior (uniform between the bounds, by a Latin
#'   hypercube), each weighted by its likelihood, and `resample` sets drawn
#'   from them with replacement by those weights (each the first draw whose
#'   running sum of weights passes a uniform number): parameter sets that
#'   [cohort_psa()] and [simulate_psa()] take as they are;
#' * `method = "imis"`: incremental mixture importance sampling (Raftery and
#'   Bao, 2010): the prior draws as for `"sir"`, then, up to `iterations`
#'   times, `draws / 10` more drawn from a normal distribution around the
#'   draw of highest weight (its covariance that of the nearest draws), all
#'   weighted by likelihood times prior over the mixture they came from,
#'   until the effective sample size reaches `resample`; then resampled as
#'   for `"sir"`. Better than `"sir"` when the likelihood is narrow against
#'   the bounds.
#'
#' Every evaluation runs `model` on one set and [cohort_outcomes()] on what
#' it returns, or with `engine = "simulation"` [simulate_outcomes()]: every
#' set's simulation on the same random numbers (common random numbers, set
#' by the first number drawn from `seed`), so that the likelihood of a set
#' is the same at every evaluation and sets differ by their parameters only.
#' The evaluations run as tasks on the current [future::plan()], with the
#' same results on any plan. A set that the model function or the cohort refuses
#' (parameters outside what the model allows) has no likelihood: it gets
#' weight 0, or is a point the search leaves; when no set can be judged,
#' the error says why. The random numbers of the calibration (the hypercube,
#' the resampling) come from `seed`, and a model function that draws
#' numbers of its own never moves them.
#'
#' @param targets Targets made by [calibration_targets()].
#' @param parameters A data frame with the columns `parameter` (names),
#'   `low` and `high` (the bounds, `low < high`), one row per parameter to
#'   fit; and optionally `fixed`, a one-row data frame or named list of
#'   other values the model function reads.
#' @param model A function of one parameter set (a one-row data frame)
#'   that returns strategies or a model, as for [cohort_psa()].
#' @param start,steps,... The population and steps of the run, passed to
#'   [cohort_outcomes()] (or [simulate_outcomes()]) with `...` (`discount`,
#'   `groups`, ...).
#' @param method `"nelder_mead"` or `"sir"`.
#' @param starts For `"nelder_mead"`: the number of starting points.
#' @param draws,resample For `"sir"` and `"imis"`: the number of prior
#'   draws, and of sets resampled from them.
#' @param iterations For `"imis"`: the most steps of the mixture.
#' @param seed `NULL` for the caller's generator, or a whole number (see
#'   [simulate_psa()]).
#' @param fixed Values of other parameters the model reads, the same in
#'   every evaluation: a named list or a one-row data frame.
#' @param engine `"cohort"` (the default) for the exact cohort, or
#'   `"simulation"` for the microsimulation, whose result `output` then
#'   reads (for models the cohort has no exact form of, or targets of the
#'   units themselves).
#' @returns An object of class `mervak_calibration`: a list with `method`;
#'   `best` (the best set found, a one-row data frame with the fixed values)
#'   and `log_likelihood` (its log-likelihood); `fit` (a data frame of the
#'   targets with their observed and predicted values at the best set);
#'   for `"nelder_mead"`, `starts` (each start's result: the set, its
#'   log-likelihood and whether `optim()` converged); for `"sir"`, `sets`
#'   (the resampled parameter sets), `draws` (the prior draws with their
#'   `log_likelihood` and `weight`) and `ess` (the effective sample size of
#'   the weights, `1 / sum(weight^2)`). It has `print()` and `plot()`
#'   methods.
#' @seealso [calibration_targets()]; [cohort_psa()] for a PSA of the
#'   calibrated sets.
#' @export
#' @examples
#' # Targets made by the model itself with p_hs1 = 0.2, then recovered.
#' truth <- cohort_outcomes(1L, 30, sick_sicker(p_hs1 = 0.2))
#' observed <- truth$trace["2", c("10", "20", "30"), 1]
#' targets <- calibration_targets(observed, function(x) x$trace["2", c("10", "20", "30"), 1],
#'                                se = 0.005)
#' fitted <- calibrate(targets, data.frame(parameter = "p_hs1", low = 0.05, high = 0.5),
#'                     function(p) sick_sicker(p_hs1 = p$p_hs1), start = 1L, steps = 30,
#'                     starts = 3, seed = 1)
#' fitted
calibrate <- function(targets, parameters, model, start = NULL, steps, ...,
                      method = c("nelder_mead", "sir", "imis"), starts = 10L, draws = 1000L,
                      resample = 1000L, iterations = 10L, seed = NULL, fixed = list(),
                      engine = c("cohort", "simulation")) {
  method <- match.arg(method)
  engine <- match.arg(engine)
  if (!inherits(targets, "mervak_targets")) {
    stop("`targets` must be made by calibration_targets().", call. = FALSE)
  }
  bounds <- check_calibration_bounds(parameters)
  if (!is.function(model)) {
    stop("`model` must be a function of one parameter set that returns the strategies.",
         call. = FALSE)
  }
  if (!is.list(fixed) || (length(fixed) > 0L && is.null(names(fixed)))) {
    stop("`fixed` must be a named list or a one-row data frame.", call. = FALSE)
  }
  fixed <- as.list(fixed)
  check_seed(seed)
  starts <- check_whole_number(starts, "`starts` must be a whole number of 1 or more.", min = 1)
  draws <- check_whole_number(draws, "`draws` must be a whole number of 2 or more.", min = 2)
  resample <- check_whole_number(resample, "`resample` must be a whole number of 1 or more.",
                                 min = 1)
  iterations <- check_whole_number(iterations, "`iterations` must be a whole number of 1 or more.",
                                   min = 1)
  evaluation <- list(targets = targets, model = portable_function(model),
                     output = portable_function(targets$output), fixed = fixed,
                     run_args = c(list(start = start, steps = steps), list(...)),
                     engine = engine)
  if (engine == "simulation") {
    # One seed for the simulation of every set: common random numbers, so
    # that sets differ by their parameters only and the search meets a
    # likelihood that does not move from one evaluation to the next.
    evaluation$simulation_seed <- with_seed(seed, sample.int(.Machine$integer.max, 1L))
  }
  # Every random number of the calibration, drawn before any evaluation:
  # the hypercube, and the uniforms that resample the prior draws.
  if (method == "imis") {
    # The mixture's draws depend on the weights found so far: its random
    # numbers come one step at a time, from `seed` (or the caller's
    # generator), and the evaluations between them never move them.
    result <- with_seed(seed, imis_fit(bounds, evaluation, draws, resample, iterations))
    return(calibration_result(result, result$best, targets, evaluation, bounds, fixed))
  }
  drawn <- with_seed(seed, list(
    points = latin_hypercube(if (method == "sir") draws else starts, nrow(bounds)),
    uniforms = if (method == "sir") stats::runif(resample)))
  sets <- sets_in_box(drawn$points, bounds)
  if (method == "nelder_mead") {
    found <- run_tasks(lapply(seq_len(nrow(sets)), function(i) sets[i, ]), calibration_start,
                       evaluation = evaluation, bounds = bounds, starts = starts,
                       describe = function(lost) sprintf("starting points %s", toString(which(lost))))
    log_likelihoods <- vapply(found, `[[`, numeric(1), "log_likelihood")
    refuse_unfitted(log_likelihoods, lapply(found, `[[`, "error"), "starting point")
    best <- found[[which.max(log_likelihoods)]]$set
    starts_table <- data.frame(do.call(rbind, lapply(found, `[[`, "set")),
                               log_likelihood = log_likelihoods,
                               converged = vapply(found, `[[`, logical(1), "converged"))
    result <- list(method = method, starts = starts_table)
  } else {
    log_likelihoods <- calibration_log_likelihoods(sets, evaluation, "prior draw")
    weight <- normalised_weights(log_likelihoods)
    picked <- resampled(drawn$uniforms, weight)
    best <- sets[which.max(log_likelihoods), ]
    result <- list(method = method,
                   sets = sets[picked, , drop = FALSE],
                   draws = data.frame(sets, log_likelihood = log_likelihoods, weight = weight),
                   ess = 1 / sum(weight^2))
  }
  result$refused <- if (method == "sir") sum(!is.finite(log_likelihoods)) else 0L
  calibration_result(result, best, targets, evaluation, bounds, fixed)
}

# The result of a calibration from its method's parts and its best set.
calibration_result <- function(result, best, targets, evaluation, bounds, fixed) {
  best_set <- with_fixed(matrix(best, 1L, dimnames = list(NULL, bounds$parameter)), fixed)
  predicted <- calibration_predictions(best_set, evaluation)
  if (!is.null(result$sets)) result$sets <- with_fixed(result$sets, fixed)
  result$best <- NULL
  structure(c(result, list(
    best = best_set,
    log_likelihood = target_log_likelihood(targets, predicted),
    fit = data.frame(target = targets$names, observed = targets$values, predicted = predicted,
                     se = targets$se %||% NA_real_),
    bounds = bounds, engine = evaluation$engine
  )), class = "mervak_calibration")
}

# The log-likelihoods of the sets (a matrix, one row per set), in tasks of
# 50. When every set is refused, an error names `what` they were, unless
# `what` is NULL (draws added to sets that have been judged).
calibration_log_likelihoods <- function(sets, evaluation, what = NULL) {
  tasks <- unname(split(seq_len(nrow(sets)), ceiling(seq_len(nrow(sets)) / 50)))
  values <- run_tasks(lapply(tasks, function(at) sets[at, , drop = FALSE]),
                      calibration_batch, evaluation = evaluation, steps = length(tasks),
                      describe = function(lost) sprintf("%d parameter sets",
                                                        sum(lengths(tasks[lost]))))
  log_likelihoods <- unlist(lapply(values, `[[`, "values"), use.names = FALSE)
  if (!is.null(what)) refuse_unfitted(log_likelihoods, lapply(values, `[[`, "error"), what)
  log_likelihoods
}

# Points of the unit cube (one row each) as sets within the bounds.
sets_in_box <- function(points, bounds) {
  sets <- bounds$low + t(points) * (bounds$high - bounds$low)
  matrix(sets, ncol = nrow(bounds), byrow = TRUE, dimnames = list(NULL, bounds$parameter))
}

# Weights that add up to 1 from their logarithms (-Inf for none).
normalised_weights <- function(log_weight) {
  weight <- exp(log_weight - max(log_weight))
  weight / sum(weight)
}

# The sets drawn by `uniforms`: each the first whose running sum of weights
# passes its uniform number.
resampled <- function(uniforms, weight) {
  pmin(findInterval(uniforms, cumsum(weight)) + 1L, length(weight))
}

# Incremental mixture importance sampling over the box of `bounds` with a
# uniform prior, on the current generator.
imis_fit <- function(bounds, evaluation, draws, resample, iterations) {
  d <- nrow(bounds)
  width <- bounds$high - bounds$low
  sets <- sets_in_box(latin_hypercube(draws, d), bounds)
  log_likelihoods <- calibration_log_likelihoods(sets, evaluation, "prior draw")
  inside <- function(x) {
    rowSums(x < matrix(bounds$low, nrow(x), d, byrow = TRUE) |
              x > matrix(bounds$high, nrow(x), d, byrow = TRUE)) == 0
  }
  log_prior <- -sum(log(width))
  prior_sd <- width / sqrt(12)
  per_step <- max(d + 1L, ceiling(draws / 10))
  components <- list()
  weights_of <- function() {
    # The density each set was drawn from: the prior's share and every
    # normal component's, as a mixture.
    n <- nrow(sets)
    mixture <- draws * ifelse(inside(sets), exp(log_prior), 0)
    for (component in components) {
      mixture <- mixture + per_step * normal_density(sets, component$mean, component$root)
    }
    mixture <- mixture / n
    normalised_weights(ifelse(inside(sets) & is.finite(log_likelihoods),
                              log_likelihoods + log_prior - log(mixture), -Inf))
  }
  weight <- weights_of()
  done <- 0L
  while (1 / sum(weight^2) < resample && done < iterations) {
    done <- done + 1L
    centre <- sets[which.max(weight), ]
    # The nearest sets on the prior's scale give the new component's spread.
    distance <- colSums(((t(sets) - centre) / prior_sd)^2)
    nearest <- order(distance)[seq_len(min(per_step, nrow(sets)))]
    near_weight <- (weight[nearest] + 1 / nrow(sets)) / 2
    near_weight <- near_weight / sum(near_weight)
    spread <- t(sets[nearest, , drop = FALSE]) - centre
    covariance <- spread %*% (near_weight * t(spread)) + diag(d) * (prior_sd * 1e-3)^2
    root <- chol(covariance)
    new_sets <- matrix(stats::rnorm(per_step * d), per_step, d) %*% root +
      matrix(centre, per_step, d, byrow = TRUE)
    colnames(new_sets) <- bounds$parameter
    new_log_likelihoods <- rep(-Inf, per_step)
    keep <- inside(new_sets)
    if (any(keep)) {
      new_log_likelihoods[keep] <- calibration_log_likelihoods(new_sets[keep, , drop = FALSE],
                                                               evaluation)
    }
    components[[done]] <- list(mean = centre, root = root)
    sets <- rbind(sets, new_sets)
    log_likelihoods <- c(log_likelihoods, new_log_likelihoods)
    weight <- weights_of()
  }
  picked <- resampled(stats::runif(resample), weight)
  list(method = "imis", sets = sets[picked, , drop = FALSE],
       draws = data.frame(sets, log_likelihood = log_likelihoods, weight = weight),
       ess = 1 / sum(weight^2), iterations = done,
       refused = sum(!is.finite(log_likelihoods)),
       best = sets[which.max(log_likelihoods), ])
}

# The normal density at the rows of `x` with mean `mean` and covariance
# t(root) %*% root.
normal_density <- function(x, mean, root) {
  z <- backsolve(root, t(x) - mean, transpose = TRUE)
  exp(-colSums(z^2) / 2 - sum(log(diag(root))) - ncol(x) / 2 * log(2 * pi))
}

check_calibration_bounds <- function(parameters) {
  if (!is.data.frame(parameters) || !all(c("parameter", "low", "high") %in% names(parameters)) ||
      nrow(parameters) == 0L) {
    stop("`parameters` must be a data frame with the columns `parameter`, `low` and `high`.",
         call. = FALSE)
  }
  names <- as.character(parameters$parameter)
  if (anyNA(names) || any(names == "") || anyDuplicated(names)) {
    stop("`parameters$parameter` must name each parameter once.", call. = FALSE)
  }
  if (!is.numeric(parameters$low) || !is.numeric(parameters$high) ||
      !all(is.finite(c(parameters$low, parameters$high))) ||
      any(parameters$low >= parameters$high)) {
    stop("`parameters` must give finite bounds with `low` below `high`.", call. = FALSE)
  }
  data.frame(parameter = names, low = as.double(parameters$low),
             high = as.double(parameters$high), stringsAsFactors = FALSE)
}

# `n` points of a Latin hypercube in [0, 1]^d: each coordinate takes one
# point in each of n equal slices, the slices in random order.
latin_hypercube <- function(n, d) {
  points <- vapply(seq_len(d), function(j) (sample.int(n) - stats::runif(n)) / n, numeric(n))
  matrix(points, n, d)
}

# Sets (a matrix of one row per set) as data frames with the fixed values.
with_fixed <- function(sets, fixed) {
  frame <- as.data.frame(sets)
  for (name in names(fixed)) frame[[name]] <- fixed[[name]]
  frame
}

# The predictions of the targets for one set (a one-row data frame): the
# model function run on it, on the caller's generator put back after it.
calibration_predictions <- function(set, evaluation) {
  keep_caller_rng()
  value <- evaluation$model(set)
  population <- evaluation$run_args[intersect(names(evaluation$run_args),
                                              c("start", population_args))]
  check_model_value(value, population)
  args <- evaluation$run_args
  runner <- if (identical(evaluation$engine, "simulation")) simulate_outcomes else cohort_outcomes
  run <- function() {
    if (inherits(value, "mervak_model")) {
      args$start <- NULL
      do.call(runner, c(list(value), args))
    } else {
      do.call(runner, c(args[c("start", "steps")], list(strategies = value),
                        args[setdiff(names(args), c("start", "steps"))]))
    }
  }
  result <- if (is.null(evaluation$simulation_seed)) run() else {
    with_seed(evaluation$simulation_seed, run())
  }
  as.double(evaluation$output(result))
}

# The log-likelihood of one set; a set that the model or the cohort
# refuses (parameters outside what the model allows) has none: -Inf, with
# the reason as the attribute "error".
calibration_log_likelihood <- function(values, evaluation, names) {
  set <- with_fixed(matrix(values, 1L, dimnames = list(NULL, names)), evaluation$fixed)
  tryCatch(target_log_likelihood(evaluation$targets, calibration_predictions(set, evaluation)),
           error = function(e) structure(-Inf, error = conditionMessage(e)))
}

# The log-likelihoods of a batch of prior draws (a matrix of sets), with
# the first reason a set was refused.
calibration_batch <- function(task, evaluation, progress) {
  error <- NULL
  values <- vapply(seq_len(nrow(task)), function(i) {
    value <- calibration_log_likelihood(task[i, ], evaluation, colnames(task))
    if (is.null(error)) error <<- attr(value, "error")
    as.double(value)
  }, numeric(1))
  progress("prior draws", amount = 1L)
  list(values = values, error = error)
}

# Stops when no set could be judged, with the first reason one was refused.
refuse_unfitted <- function(log_likelihoods, errors, what) {
  if (any(is.finite(log_likelihoods))) return(invisible())
  first <- Filter(Negate(is.null), errors)
  stop(sprintf("No %s gave the targets a finite likelihood: look at the bounds and at `output`%s",
               what, if (length(first) > 0L) sprintf(" (the model said: %s)", first[[1L]]) else "."),
       call. = FALSE)
}

# The best fit from one starting point, by Nelder-Mead on the logits of the
# parameters' places between their bounds. One parameter is searched by
# Brent's method between its bounds, within one `starts`-th of their span
# of the start on either side: the starts of a Latin hypercube, one in each
# such part, cover the span together, and a likelihood that is flat far
# from the fit (a simulation's counts that no longer change) cannot lead
# the search away from it.
calibration_start <- function(task, evaluation, bounds, starts, progress) {
  to_real <- function(x) stats::qlogis((x - bounds$low) / (bounds$high - bounds$low))
  from_real <- function(z) bounds$low + stats::plogis(z) * (bounds$high - bounds$low)
  error <- NULL
  objective <- function(z) {
    value <- calibration_log_likelihood(from_real(z), evaluation, bounds$parameter)
    if (is.null(error)) error <<- attr(value, "error")
    if (is.finite(value)) -as.double(value) else .Machine$double.xmax
  }
  fit <- if (nrow(bounds) == 1L) {
    width <- (bounds$high - bounds$low) / starts
    found <- stats::optimize(function(x) objective(to_real(x)),
                             c(max(bounds$low, task - width), min(bounds$high, task + width)),
                             tol = 1e-8 * (bounds$high - bounds$low))
    list(par = to_real(found$minimum), value = found$objective, convergence = 0L)
  } else {
    stats::optim(to_real(task), objective, method = "Nelder-Mead",
                 control = list(maxit = 2000L, reltol = 1e-10))
  }
  progress("starting points", amount = 1L)
  set <- from_real(fit$par)
  names(set) <- bounds$parameter
  list(set = set, log_likelihood = if (fit$value >= .Machine$double.xmax) -Inf else -fit$value,
       converged = fit$convergence == 0L, error = error)
}

#' @export
print.mervak_calibration <- function(x, ...) {
  cat(sprintf("<mervak calibration: %s on the %s, %d parameter%s, %d target%s>\n",
              switch(x$method, sir = "sampling-importance-resampling",
                     imis = "incremental mixture importance sampling", "Nelder-Mead"),
              x$engine %||% "cohort",
              nrow(x$bounds), if (nrow(x$bounds) == 1L) "" else "s",
              nrow(x$fit), if (nrow(x$fit) == 1L) "" else "s"))
  cat("Best set found (log-likelihood ", format(x$log_likelihood, digits = 6), "):\n", sep = "")
  print(x$best[x$bounds$parameter], row.names = FALSE, digits = 6)
  if (x$method %in% c("sir", "imis")) {
    cat(sprintf("\n%d sets resampled from %d draws%s%s; effective sample size %s.\n",
                nrow(x$sets), nrow(x$draws),
                if (x$method == "imis") sprintf(" (%d steps of the mixture)", x$iterations) else "",
                if (x$refused > 0L) sprintf(" (%d refused by the model, weight 0)", x$refused) else "",
                format(x$ess, digits = 4)))
    summary <- vapply(x$bounds$parameter, function(name) {
      v <- x$sets[[name]]
      c(mean = mean(v), stats::quantile(v, c(0.025, 0.975)))
    }, numeric(3))
    print(t(summary), digits = 4)
  } else {
    cat(sprintf("\n%d of %d starting points converged.\n", sum(x$starts$converged),
                nrow(x$starts)))
  }
  cat("\nFit to the targets:\n")
  print(x$fit, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname calibrate
#' @param x A result of `calibrate()`, for `plot()`.
#' @param main Title; `NULL` for the default.
#' @export
plot.mervak_calibration <- function(x, main = NULL, ...) {
  fit <- x$fit
  n <- nrow(fit)
  se <- if (all(is.na(fit$se))) rep(0, n) else fit$se
  low <- fit$observed - 1.96 * se
  high <- fit$observed + 1.96 * se
  graphics::plot(seq_len(n), fit$observed, ylim = range(low, high, fit$predicted, na.rm = TRUE),
                 pch = 16, xaxt = "n", xlab = "", ylab = "Value",
                 main = main %||% "Targets (observed, 95% interval) and the best fit", ...)
  graphics::axis(1, at = seq_len(n), labels = fit$target)
  wide <- high > low
  if (any(wide)) {
    graphics::arrows(seq_len(n)[wide], low[wide], seq_len(n)[wide], high[wide], angle = 90,
                     code = 3, length = 0.04)
  }
  graphics::points(seq_len(n), fit$predicted, pch = 4, col = 2, cex = 1.5, lwd = 2)
  graphics::legend("topright", legend = c("observed", "best fit"), pch = c(16, 4),
                   col = c(1, 2), bty = "n")
  invisible(x)
}
