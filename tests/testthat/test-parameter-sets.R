# Covers input-distributions.R.

test_that("parameter sets are the base R draws, parameter by parameter", {
  sets <- draw_parameter_sets(5, list(
    p = beta_dist(30, 170),
    c = gamma_dist(shape = 25, scale = 160),
    rr = lognormal_dist(log(0.6), 0.1),
    d = normal_dist(2, 0.5),
    u = fixed_dist(0.8),
    v = 1
  ), seed = 12)
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
  set.seed(12, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  expected <- data.frame(p = rbeta(5, 30, 170),
                         c = rgamma(5, shape = 25, scale = 160),
                         rr = rlnorm(5, log(0.6), 0.1),
                         d = rnorm(5, 2, 0.5), u = 0.8, v = 1)
  expect_identical(sets, expected)
})

test_that("mean and sd give the distribution with that mean and sd", {
  cases <- list(
    list(dist = beta_dist(mean = 0.15, sd = 0.025), own = c(30.45, 172.55)),
    list(dist = gamma_dist(mean = 2000, sd = 400), own = c(25, 80)),
    list(dist = lognormal_dist(mean = 0.6, sd = 0.06),
         own = c(log(0.6) - log(1.01) / 2, sqrt(log(1.01))))
  )
  for (case in cases) {
    expect_equal(unlist(case$dist$parameters, use.names = FALSE), case$own)
  }
  # Checked against many draws, for beta, gamma and lognormal alike.
  sets <- draw_parameter_sets(2e5, list(
    p = beta_dist(mean = 0.15, sd = 0.025),
    c = gamma_dist(mean = 2000, sd = 400),
    rr = lognormal_dist(mean = 0.6, sd = 0.06)
  ), seed = 1)
  expect_equal(vapply(sets, mean, 0), c(p = 0.15, c = 2000, rr = 0.6),
               tolerance = 0.005)
  expect_equal(vapply(sets, sd, 0), c(p = 0.025, c = 400, rr = 0.06),
               tolerance = 0.01)
  expect_output(print(beta_dist(30, 170)),
                "beta\\(shape1 = 30, shape2 = 170\\): mean 0.15, sd 0.02")
})

test_that("a seed leaves the caller's generator as it was; no seed moves it on", {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
  distributions <- list(p = beta_dist(2, 3), c = gamma_dist(2, 10))
  RNGkind("Knuth-TAOCP-2002")
  set.seed(8)
  before <- .Random.seed
  first <- draw_parameter_sets(4, distributions, seed = 3)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "Knuth-TAOCP-2002")
  expect_identical(draw_parameter_sets(4, distributions, seed = 3), first)

  set.seed(8)
  caller <- draw_parameter_sets(4, distributions)
  set.seed(8)
  expect_identical(caller, data.frame(p = rbeta(4, 2, 3),
                                      c = rgamma(4, shape = 2, scale = 10)))
})

test_that("bad distributions are refused with the argument named", {
  cases <- list(
    list(call = quote(beta_dist(30)), error = "`beta_dist()` needs either `shape1` and `shape2`, or `mean` and `sd`."),
    list(call = quote(beta_dist(30, 10, mean = 0.2)), error = "`beta_dist()` needs either"),
    list(call = quote(beta_dist(-1, 10)), error = "`shape1` must be more than zero."),
    list(call = quote(beta_dist(mean = 0.5, sd = 0.6)), error = "`mean` must lie between 0 and 1 and `sd^2` below `mean * (1 - mean)`"),
    list(call = quote(gamma_dist(mean = 10, sd = 0)), error = "`sd` must be more than zero."),
    list(call = quote(gamma_dist(shape = 2, scale = NA)), error = "`scale` must be a single finite number."),
    list(call = quote(lognormal_dist(0, -1)), error = "`sdlog` must be zero or more."),
    list(call = quote(normal_dist(c(1, 2), 1)), error = "`mean` must be a single finite number."),
    list(call = quote(fixed_dist("a")), error = "`value` must be a single finite number."),
    list(call = quote(draw_parameter_sets(0, list(a = 1))), error = "`n` must be a single whole number of 1 or more."),
    list(call = quote(draw_parameter_sets(2, beta_dist(1, 1))), error = "`distributions` must be a named list of distributions"),
    list(call = quote(draw_parameter_sets(2, list(a = 1, 2))), error = "`distributions` must have a distinct name for every parameter."),
    list(call = quote(draw_parameter_sets(2, list(a = 1, b = rbeta))), error = "`distributions$b` must be a distribution such as beta_dist(30, 170), or a single number."),
    list(call = quote(draw_parameter_sets(2, list(a = 1), seed = 1.5)), error = "`seed` must be NULL or a single whole number."),
    # Moments too far apart for doubles give shapes the distribution refuses.
    list(call = quote(beta_dist(mean = 1e-300, sd = 1e-301)), error = "gives a beta distribution with shape1 = Inf"),
    list(call = quote(gamma_dist(mean = 1e300, sd = 1e-300)), error = "gives a gamma distribution with shape = Inf, scale = 0"),
    list(call = quote(lognormal_dist(mean = 1e-300, sd = 1e300)), error = "gives a lognormal distribution with meanlog = -Inf")
  )
  set.seed(1)
  before <- .Random.seed
  for (case in cases) expect_error(eval(case$call), case$error, fixed = TRUE)
  expect_identical(.Random.seed, before)
})

test_that("Dirichlet and correlated parameters are the base R draws of their rule", {
  alpha <- c(H = 80, S1 = 15, D = 5)
  correlation <- matrix(c(1, 0.6, 0.6, 1), 2, dimnames = list(c("b", "a"), c("b", "a")))
  sets <- draw_parameter_sets(50, list(
    a = gamma_dist(mean = 4000, sd = 800), u = 2, p = dirichlet_dist(alpha),
    b = beta_dist(30, 70), c = lognormal_dist(0, 0.2)
  ), correlation = correlation, seed = 9)
  # By hand: the others first in their order (the Dirichlet's gammas one
  # category after another), then the copula of a and b in the order of
  # `distributions`, whatever the order of the matrix.
  set.seed(9, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  g <- sapply(alpha, function(a) rgamma(50, shape = a))
  c_draws <- rlnorm(50, 0, 0.2)
  z <- matrix(rnorm(100), 50) %*% chol(correlation[c("a", "b"), c("a", "b")])
  shape <- (4000 / 800)^2
  expect_identical(names(sets), c("a", "u", "p_H", "p_S1", "p_D", "b", "c"))
  expect_identical(sets$a, qgamma(pnorm(z[, 1]), shape = shape, scale = 800^2 / 4000))
  expect_identical(sets$b, qbeta(pnorm(z[, 2]), 30, 70))
  expect_identical(as.matrix(sets[c("p_H", "p_S1", "p_D")]),
                   g / rowSums(g), ignore_attr = TRUE)
  expect_identical(sets$c, c_draws)
  expect_equal(rowSums(sets[c("p_H", "p_S1", "p_D")]), rep(1, 50))
  expect_output(print(dirichlet_dist(alpha)), "means H 0.80, S1 0.15, D 0.05")

  d <- list(a = gamma_dist(mean = 4000, sd = 800), b = beta_dist(30, 70), u = 1,
            p = dirichlet_dist(alpha))
  pair <- function(r, names = c("a", "b")) matrix(c(1, r, r, 1), 2, dimnames = list(names, names))
  refused <- list(
    list(pair(0.5, c("a", "x")), "`correlation` names \"x\", which `distributions` lacks."),
    list(pair(0.5, c("a", "u")), "which cannot be correlated"),
    list(pair(0.5, c("a", "p")), "which cannot be correlated"),
    list(pair(1.5), "values from -1 to 1"),
    list(matrix(c(1, 0.5, 0.4, 1), 2, dimnames = list(c("a", "b"), c("a", "b"))), "symmetric"),
    list(unname(pair(0.5)), "the same parameter names"),
    list(matrix(c(1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1), 3,
                dimnames = list(c("a", "b", "c"), c("a", "b", "c"))), "positive definite")
  )
  d$c <- normal_dist(0, 1)
  for (case in refused) {
    expect_error(draw_parameter_sets(5, d, correlation = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(dirichlet_dist(c(0.5, 2)), "named by its category")
  expect_error(dirichlet_dist(c(a = 1)), "two or more")
  expect_error(draw_parameter_sets(2, list(p = dirichlet_dist(c(H = 1, D = 1)), p_H = 1)),
               "share the name \"p_H\"")
})
