#' Distributions of model parameters
#'
#' Each function describes the uncertainty of one model parameter, for
#' [draw_parameter_sets()]. Give either the distribution's own parameters or
#' its mean and standard deviation (`mean`, `sd`), from which the own
#' parameters follow by the method of moments:
#'
#' | Function | Own parameters | From `mean` and `sd` | Typical use |
#' | --- | --- | --- | --- |
#' | `beta_dist()` | `shape1` (events), `shape2` (non-events), as [stats::rbeta()] | `shape1 = mean * k`, `shape2 = (1 - mean) * k`, `k = mean * (1 - mean) / sd^2 - 1` | probabilities, utilities |
#' | `gamma_dist()` | `shape`, `scale`, as [stats::rgamma()] | `shape = (mean / sd)^2`, `scale = sd^2 / mean` | costs, rates |
#' | `lognormal_dist()` | `meanlog`, `sdlog`, the mean and sd of the log, as [stats::rlnorm()] | `sdlog = sqrt(log(1 + (sd / mean)^2))`, `meanlog = log(mean) - sdlog^2 / 2` | relative risks, hazard ratios |
#' | `normal_dist()` | `mean`, `sd`, as [stats::rnorm()] | the same | differences, log odds |
#' | `fixed_dist()` | `value`: no uncertainty | | known values |
#' | `dirichlet_dist()` | `alpha`, one positive number per category (counts seen, such as moves out of one state) | | probabilities that add up to 1 |
#'
#' A Dirichlet distribution draws several columns at once, one per category,
#' each row adding up to 1: `p_H = dirichlet_dist(c(H = 80, S1 = 15, D = 5))`
#' gives the columns `p_H_H`, `p_H_S1` and `p_H_D` (gamma draws of shapes
#' `alpha`, one category after another, divided by their sum).
#'
#' A relative risk reported as a point estimate with a 95% interval
#' (`lower`, `upper`) is usually drawn as `lognormal_dist(log(estimate),
#' (log(upper) - log(lower)) / (2 * qnorm(0.975)))`.
#'
#' @param shape1,shape2 Shape parameters of the beta distribution: positive
#'   numbers (for a probability seen in `r` of `n` cases, `r` and `n - r`).
#' @param shape,scale Shape and scale of the gamma distribution: positive
#'   numbers (mean `shape * scale`).
#' @param meanlog,sdlog Mean and standard deviation of the logarithm of a
#'   lognormal parameter; `sdlog` not negative.
#' @param mean,sd Mean and standard deviation of the parameter itself: the
#'   alternative to the distribution's own parameters (`sd` positive; for
#'   the beta distribution `mean` between 0 and 1 and `sd^2` less than
#'   `mean * (1 - mean)`). For `normal_dist()` they are its own parameters.
#' @param value The value of a parameter without uncertainty: one number.
#' @param alpha For `dirichlet_dist()`: the concentration of each category,
#'   positive numbers named by the categories (two or more).
#' @returns An object of class `mervak_distribution`: a list with the
#'   distribution's `family` and its own `parameters`. It prints its mean
#'   and standard deviation.
#' @seealso [draw_parameter_sets()] to draw sets of parameters from them.
#' @name parameter_distributions
#' @examples
#' beta_dist(30, 170)               # 30 events in 200 cases
#' beta_dist(mean = 0.15, sd = 0.025)
#' gamma_dist(mean = 2000, sd = 400)
#' lognormal_dist(log(0.6), 0.1)    # a relative risk around 0.6
#' normal_dist(0, 1)
#' fixed_dist(1)
#' dirichlet_dist(c(H = 80, S1 = 15, D = 5))  # moves out of one state
NULL

#' @rdname parameter_distributions
#' @export
beta_dist <- function(shape1 = NULL, shape2 = NULL, mean = NULL, sd = NULL) {
  if (own_parameters_given(list(shape1 = shape1, shape2 = shape2),
                           mean, sd, "beta_dist")) {
    check_positive(shape1, "shape1")
    check_positive(shape2, "shape2")
  } else {
    check_number(mean, "mean")
    check_positive(sd, "sd")
    if (mean <= 0 || mean >= 1 || sd^2 >= mean * (1 - mean)) {
      stop("`mean` must lie between 0 and 1 and `sd^2` below `mean * (1 - mean)` ",
           "for a beta distribution.", call. = FALSE)
    }
    size <- mean * (1 - mean) / sd^2 - 1
    shape1 <- mean * size
    shape2 <- (1 - mean) * size
    check_moment_parameters(list(shape1 = shape1, shape2 = shape2), mean, sd, "beta")
  }
  new_distribution("beta", list(shape1 = shape1, shape2 = shape2))
}

#' @rdname parameter_distributions
#' @export
gamma_dist <- function(shape = NULL, scale = NULL, mean = NULL, sd = NULL) {
  if (own_parameters_given(list(shape = shape, scale = scale), mean, sd,
                           "gamma_dist")) {
    check_positive(shape, "shape")
    check_positive(scale, "scale")
  } else {
    check_positive(mean, "mean")
    check_positive(sd, "sd")
    shape <- (mean / sd)^2
    scale <- sd^2 / mean
    check_moment_parameters(list(shape = shape, scale = scale), mean, sd, "gamma")
  }
  new_distribution("gamma", list(shape = shape, scale = scale))
}

#' @rdname parameter_distributions
#' @export
lognormal_dist <- function(meanlog = NULL, sdlog = NULL, mean = NULL,
                           sd = NULL) {
  if (own_parameters_given(list(meanlog = meanlog, sdlog = sdlog), mean, sd,
                           "lognormal_dist")) {
    check_number(meanlog, "meanlog")
    check_positive(sdlog, "sdlog", zero = TRUE)
  } else {
    check_positive(mean, "mean")
    check_positive(sd, "sd")
    sdlog <- sqrt(log(1 + (sd / mean)^2))
    meanlog <- log(mean) - sdlog^2 / 2
    check_moment_parameters(list(meanlog = meanlog, sdlog = sdlog), mean, sd, "lognormal",
                            positive = FALSE)
  }
  new_distribution("lognormal", list(meanlog = meanlog, sdlog = sdlog))
}

#' @rdname parameter_distributions
#' @export
normal_dist <- function(mean, sd) {
  check_number(mean, "mean")
  check_positive(sd, "sd", zero = TRUE)
  new_distribution("normal", list(mean = mean, sd = sd))
}

#' @rdname parameter_distributions
#' @export
fixed_dist <- function(value) {
  check_number(value, "value")
  new_distribution("fixed", list(value = value))
}

#' @rdname parameter_distributions
#' @export
dirichlet_dist <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) < 2L || !all(is.finite(alpha)) || any(alpha <= 0) ||
      is.null(names(alpha)) || anyNA(names(alpha)) || any(names(alpha) == "") ||
      anyDuplicated(names(alpha))) {
    stop("`alpha` must be two or more positive numbers, each named by its category.",
         call. = FALSE)
  }
  structure(list(family = "dirichlet", parameters = list(alpha = as.numeric(alpha)),
                 categories = names(alpha)),
            class = "mervak_distribution")
}

new_distribution <- function(family, parameters) {
  parameters <- lapply(parameters, as.numeric)
  structure(list(family = family, parameters = parameters),
            class = "mervak_distribution")
}

# TRUE when the distribution's own parameters are given, FALSE when `mean`
# and `sd` are; anything else is an error.
own_parameters_given <- function(own, mean, sd, fun) {
  has_own <- !vapply(own, is.null, logical(1))
  has_moments <- c(!is.null(mean), !is.null(sd))
  if (all(has_own) && !any(has_moments)) return(TRUE)
  if (all(has_moments) && !any(has_own)) return(FALSE)
  stop(sprintf("`%s()` needs either `%s` and `%s`, or `mean` and `sd`.",
               fun, names(own)[1], names(own)[2]), call. = FALSE)
}

check_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x)) {
    stop(sprintf("`%s` must be a single finite number.", name), call. = FALSE)
  }
}

check_positive <- function(x, name, zero = FALSE) {
  check_number(x, name)
  if (x < 0 || (!zero && x == 0)) {
    stop(sprintf("`%s` must be %s.", name,
                 if (zero) "zero or more" else "more than zero"), call. = FALSE)
  }
}

# Mean and standard deviation of a distribution.
distribution_moments <- function(x) {
  p <- x$parameters
  switch(x$family,
    beta = {
      total <- p$shape1 + p$shape2
      mean <- p$shape1 / total
      c(mean, sqrt(mean * (1 - mean) / (total + 1)))
    },
    gamma = c(p$shape * p$scale, sqrt(p$shape) * p$scale),
    lognormal = c(exp(p$meanlog + p$sdlog^2 / 2),
                  exp(p$meanlog + p$sdlog^2 / 2) * sqrt(expm1(p$sdlog^2))),
    normal = c(p$mean, p$sd),
    fixed = c(p$value, 0),
    dirichlet = {
      total <- sum(p$alpha)
      mean <- p$alpha / total
      cbind(mean, sqrt(mean * (1 - mean) / (total + 1)))
    }
  )
}

#' @export
format.mervak_distribution <- function(x, ...) {
  if (identical(x$family, "dirichlet")) {
    moments <- distribution_moments(x)
    return(sprintf("dirichlet(%s): means %s", paste(x$categories, format(x$parameters$alpha, digits = 4, trim = TRUE),
                                                  sep = " = ", collapse = ", "),
                   paste(x$categories, format(moments[, 1], digits = 3, trim = TRUE), sep = " ",
                         collapse = ", ")))
  }
  own <- paste(names(x$parameters),
               vapply(x$parameters, format, character(1), digits = 4),
               sep = " = ", collapse = ", ")
  moments <- distribution_moments(x)
  sprintf("%s(%s): mean %s, sd %s", x$family, own,
          format(moments[1], digits = 4), format(moments[2], digits = 4))
}

#' @export
print.mervak_distribution <- function(x, ...) {
  cat("<mervak distribution> ", format(x), "\n", sep = "")
  invisible(x)
}

#' Draw parameter sets for a probabilistic sensitivity analysis
#'
#' Draws `n` sets of model parameters, each parameter from its own
#' distribution, independently of the others: one row per set, one column per
#' parameter, ready for [simulate_psa()] or for any model function.
#'
#' The draws for one parameter are `n` calls' worth of its base R generator,
#' in the order of `distributions`: [stats::rbeta()], [stats::rgamma()],
#' [stats::rlnorm()] and [stats::rnorm()] with the parameters shown in
#' [parameter_distributions]; a fixed value draws nothing. A parameter
#' given as a plain number is fixed at that number. The same table can be
#' made with base R alone, for example
#'
#' ```
#' set.seed(1)
#' data.frame(p_HS1 = rbeta(1000, 30, 170),
#'            c_S1 = rgamma(1000, shape = 25, scale = 160),
#'            u_H = 1)
#' ```
#'
#' which is what `draw_parameter_sets(1000, list(p_HS1 = beta_dist(30, 170),
#' c_S1 = gamma_dist(25, 160), u_H = 1))` gives after `set.seed(1)` with R's
#' default generator. The probabilities out of one state, which must add up
#' to 1, are drawn together by [dirichlet_dist()].
#'
#' @section Correlated parameters:
#' With `correlation`, a correlation matrix whose row and column names are
#' some of the parameters, those parameters are drawn together by a
#' Gaussian copula: normal draws with that correlation (one row of
#' [stats::rnorm()] values per set, times the Cholesky factor of the
#' matrix) turned into each parameter's own distribution by its quantile
#' function, so that every parameter keeps its distribution and the ranks
#' of the parameters move together (the correlation of the draws
#' themselves is close to, not exactly, the one given). The other
#' parameters are drawn first, as without `correlation`, and the
#' correlated ones after them; a Dirichlet or fixed parameter cannot be
#' correlated.
#'
#' @param n Number of parameter sets: a single whole number of 1 or more.
#' @param distributions A named list with one element per parameter: a
#'   distribution made by [beta_dist()], [gamma_dist()], [lognormal_dist()],
#'   [normal_dist()] or [fixed_dist()], or a single number for a fixed
#'   value. The names become the column names.
#' @param correlation `NULL`, or a correlation matrix (symmetric, positive
#'   definite, 1 on the diagonal) whose row and column names name
#'   parameters of `distributions` (see the section on correlated
#'   parameters).
#' @param seed `NULL` to draw from the caller's generator (which moves on),
#'   or a single whole number: the sets are then drawn after `set.seed(seed,
#'   kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind =
#'   "Rejection")` and the caller's generator, its kind included, is left as
#'   it was.
#' @returns A data frame with `n` rows (the sets) and one numeric column per
#'   parameter (one per category of a Dirichlet parameter, named
#'   `<parameter>_<category>`), in the order of `distributions`.
#' @seealso [parameter_distributions] for the distributions and their
#'   parameters; [simulate_psa()] to run a model on every set.
#' @export
#' @examples
#' sets <- draw_parameter_sets(1000, list(
#'   p_HS1 = beta_dist(30, 170),
#'   c_S1 = gamma_dist(mean = 4000, sd = 800),
#'   rr_trt = lognormal_dist(log(0.6), 0.08),
#'   u_H = 1
#' ), seed = 42)
#' head(sets)
#' colMeans(sets)
#'
#' # Costs that move together, and the moves out of a state.
#' together <- draw_parameter_sets(1000, list(
#'   c_S1 = gamma_dist(mean = 4000, sd = 800),
#'   c_S2 = gamma_dist(mean = 15000, sd = 2000),
#'   p_S1 = dirichlet_dist(c(H = 50, S1 = 130, S2 = 20))
#' ), correlation = matrix(c(1, 0.6, 0.6, 1), 2, dimnames = list(c("c_S1", "c_S2"),
#'                                                            c("c_S1", "c_S2"))),
#' seed = 42)
#' cor(together$c_S1, together$c_S2, method = "spearman")
#' summary(rowSums(together[c("p_S1_H", "p_S1_S1", "p_S1_S2")]))
draw_parameter_sets <- function(n, distributions, seed = NULL, correlation = NULL) {
  n <- check_whole_number(n, "`n` must be a single whole number of 1 or more.", min = 1)
  distributions <- check_distributions(distributions)
  check_seed(seed)
  if (!is.null(seed)) {
    keep_caller_rng()
    set.seed(as.integer(seed), kind = "Mersenne-Twister",
             normal.kind = "Inversion", sample.kind = "Rejection")
  }
  correlation <- check_correlation(correlation, distributions)
  correlated <- rownames(correlation)
  columns <- lapply(names(distributions), function(name) {
    if (!name %in% correlated) draw_distribution(distributions[[name]], n)
  })
  if (length(correlated) > 0L) {
    normal <- matrix(stats::rnorm(n * length(correlated)), n) %*% chol(correlation)
    for (j in seq_along(correlated)) {
      columns[[match(correlated[j], names(distributions))]] <-
        quantile_of(distributions[[correlated[j]]], normal[, j])
    }
  }
  # A Dirichlet parameter gives a column per category.
  columns <- unlist(unname(Map(function(name, column) {
    if (!is.matrix(column)) return(stats::setNames(list(column), name))
    stats::setNames(lapply(seq_len(ncol(column)), function(j) column[, j]),
                    paste(name, colnames(column), sep = "_"))
  }, names(distributions), columns)), recursive = FALSE)
  if (anyDuplicated(names(columns))) {
    stop(sprintf("The columns of the sets would share the name %s: rename a parameter.",
                 quoted(names(columns)[duplicated(names(columns))][1L])), call. = FALSE)
  }
  as.data.frame(columns, optional = TRUE)
}

# The values of a parameter at the standard normal draws `z`: its quantile
# function at pnorm(z) (a normal parameter directly).
quantile_of <- function(x, z) {
  p <- x$parameters
  switch(x$family,
    beta = stats::qbeta(stats::pnorm(z), p$shape1, p$shape2),
    gamma = stats::qgamma(stats::pnorm(z), shape = p$shape, scale = p$scale),
    lognormal = exp(p$meanlog + p$sdlog * z),
    normal = p$mean + p$sd * z
  )
}

# NULL, or a correlation matrix over some of the parameters, in their order.
check_correlation <- function(correlation, distributions) {
  if (is.null(correlation)) return(NULL)
  names <- rownames(correlation)
  if (!is.matrix(correlation) || !is.numeric(correlation) || is.null(names) ||
      !identical(names, colnames(correlation)) || anyDuplicated(names) ||
      !all(is.finite(correlation))) {
    stop("`correlation` must be a numeric matrix with the same parameter names on its rows and columns.",
         call. = FALSE)
  }
  unknown <- setdiff(names, names(distributions))
  if (length(unknown) > 0L) {
    stop(sprintf("`correlation` names %s, which `distributions` lacks.", quoted(unknown)),
         call. = FALSE)
  }
  families <- vapply(distributions[names], `[[`, "", "family")
  fixed <- names[families %in% c("fixed", "dirichlet")]
  if (length(fixed) > 0L) {
    stop(sprintf("`correlation` names %s, which cannot be correlated (a fixed or Dirichlet parameter).",
                 quoted(fixed)), call. = FALSE)
  }
  if (!isSymmetric(unname(correlation)) || any(diag(correlation) != 1) ||
      any(abs(correlation) > 1)) {
    stop("`correlation` must be symmetric with 1 on its diagonal and values from -1 to 1.",
         call. = FALSE)
  }
  ordered <- names(distributions)[names(distributions) %in% names]
  correlation <- correlation[ordered, ordered, drop = FALSE]
  if (inherits(try(chol(correlation), silent = TRUE), "try-error")) {
    stop("`correlation` must be positive definite.", call. = FALSE)
  }
  correlation
}

check_distributions <- function(distributions) {
  if (!is.list(distributions) || inherits(distributions, "mervak_distribution") ||
      length(distributions) == 0L) {
    stop("`distributions` must be a named list of distributions, one per parameter.",
         call. = FALSE)
  }
  names <- names(distributions)
  if (is.null(names) || anyNA(names) || any(names == "") || anyDuplicated(names)) {
    stop("`distributions` must have a distinct name for every parameter.",
         call. = FALSE)
  }
  for (name in names) {
    element <- distributions[[name]]
    if (is.numeric(element) && length(element) == 1L && is.finite(element)) {
      distributions[[name]] <- fixed_dist(element)
    } else if (!inherits(element, "mervak_distribution")) {
      stop(sprintf(paste0("`distributions$%s` must be a distribution such as ",
                          "beta_dist(30, 170), or a single number."), name),
           call. = FALSE)
    }
  }
  distributions
}

draw_distribution <- function(x, n) {
  p <- x$parameters
  switch(x$family,
    beta = stats::rbeta(n, p$shape1, p$shape2),
    gamma = stats::rgamma(n, shape = p$shape, scale = p$scale),
    lognormal = stats::rlnorm(n, p$meanlog, p$sdlog),
    normal = stats::rnorm(n, p$mean, p$sd),
    fixed = rep(p$value, n),
    dirichlet = {
      draws <- vapply(p$alpha, function(a) stats::rgamma(n, shape = a), numeric(n))
      draws <- matrix(draws, n, dimnames = list(NULL, x$categories))
      draws / rowSums(draws)
    }
  )
}

# The parameters that a mean and standard deviation give must be what the
# distribution takes directly (finite, and above 0 when `positive`): moments
# too far apart for doubles would otherwise give a distribution other than
# the one asked for.
check_moment_parameters <- function(parameters, mean, sd, family, positive = TRUE) {
  values <- unlist(parameters)
  if (all(is.finite(values) & (!positive | values > 0))) return(invisible())
  stop(sprintf(paste(
    "`mean` = %s with `sd` = %s gives a %s distribution with %s, which must be finite%s:",
    "the moments are too far apart to be represented."),
    format(mean), format(sd), family,
    paste(names(values), vapply(values, format, character(1)), sep = " = ", collapse = ", "),
    if (positive) " and above 0" else ""), call. = FALSE)
}
