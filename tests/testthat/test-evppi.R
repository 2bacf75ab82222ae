# Covers study-evppi.R.
#
# A PSA result with a known EVPPI: two strategies whose incremental net
# benefit at willingness to pay w is
#   w * (0.02 + 0.01 theta) - (1000 + 500 phi) + small noise,
# with theta, phi and an unrelated parameter standard normal. Given theta,
# the expected incremental net benefit is normal over theta with mean
# m = 0.02 w - 1000 and sd s = 0.01 w, so that
#   EVPPI(theta) = E[max(0, Z)] - max(0, m) = m Phi(m/s) + s phi(m/s) - max(0, m).
linear_psa <- function(n = 2000, seed = 42) {
  set.seed(seed)
  parameters <- data.frame(theta = rnorm(n), phi = rnorm(n), unrelated = rnorm(n))
  d_cost <- 1000 + 500 * parameters$phi + rnorm(n, sd = 5)
  d_qaly <- 0.02 + 0.01 * parameters$theta + rnorm(n, sd = 1e-4)
  mean <- array(c(rep(0, n), d_cost, rep(0, n), d_qaly), c(n, 2L, 2L),
                dimnames = list(NULL, c("usual", "treatment"), c("cost", "qaly")))
  mervak:::new_psa(seq_len(n), mean, array(0, dim(mean), dimnames(mean)), parameters)
}

normal_evppi <- function(wtp) {
  m <- 0.02 * wtp - 1000
  s <- 0.01 * wtp
  m * pnorm(m / s) + s * dnorm(m / s) - pmax(m, 0)
}

test_that("the EVPPI of one parameter matches the closed form within its standard error", {
  skip_if_not_installed("mgcv")
  psa <- linear_psa()
  # Below, at and above the threshold of 50,000 where the expected
  # incremental net benefit is 0.
  wtp <- c(30000, 50000, 80000)
  truth <- normal_evppi(wtp)
  for (method in c("gam", "linear")) {
    value <- evppi(psa, "theta", wtp = wtp, method = method, seed = 1)
    expect_s3_class(value, "mervak_evppi")
    expect_named(value, c("wtp", "evppi", "se", "r_squared", "parameters"))
    expect_identical(value$wtp, wtp)
    expect_identical(value$parameters, rep("theta", 3))
    expect_true(all(value$se > 0))
    expect_true(all(abs(value$evppi - truth) < 3 * value$se), label = method)
  }
})

test_that("the EVPPI of every parameter is the EVPI, and no group's exceeds it", {
  skip_if_not_installed("mgcv")
  psa <- linear_psa(n = 1000)
  wtp <- c(0, 30000, 50000, 80000, 150000)
  total <- evpi(psa, wtp)$evpi
  for (method in c("gam", "linear")) {
    all <- evppi(psa, c("theta", "phi", "unrelated"), wtp = wtp, method = method,
                 bootstrap = 50, seed = 1)
    # The noise that no parameter explains is small: what is left of the
    # EVPI is a fraction of a unit of net benefit.
    expect_equal(all$evppi, total, tolerance = 0.01, label = method)
    both <- evppi(psa, c("theta", "phi"), wtp = wtp, method = method,
                  bootstrap = 50, seed = 1)
    expect_equal(both$evppi, total, tolerance = 0.01, label = method)
  }
  for (group in list("theta", "phi", c("theta", "unrelated"))) {
    value <- evppi(psa, group, wtp = wtp, bootstrap = 50, seed = 1)
    expect_true(all(value$evppi <= total + 2 * value$se), label = toString(group))
  }
})

test_that("parameters that move nothing are worth nothing, with two to four strategies", {
  skip_if_not_installed("mgcv")
  # Strategies whose net benefits lie close together, so that fitted noise
  # would change the decision in many sets; theta drives the second
  # strategy's effect, noise_a and noise_b drive nothing.
  noisy_psa <- function(strategies, seed, n = 600) {
    set.seed(seed)
    parameters <- data.frame(theta = rnorm(n), noise_a = runif(n), noise_b = rnorm(n))
    cost <- sapply(seq_len(strategies), function(j) 1000 * (j - 1) + rnorm(n, sd = 300))
    qaly <- sapply(seq_len(strategies), function(j) {
      0.02 * (j - 1) + rnorm(n, sd = 0.02) + if (j == 2) 0.01 * parameters$theta else 0
    })
    mean <- array(c(cost, qaly), c(n, strategies, 2L),
                  dimnames = list(NULL, paste0("s", seq_len(strategies)), c("cost", "qaly")))
    mervak:::new_psa(seq_len(n), mean, array(0, dim(mean), dimnames(mean)), parameters)
  }
  for (case in expand.grid(strategies = 2:4, seed = 1:3, method = c("gam", "linear"),
                           stringsAsFactors = FALSE) |> split(seq_len(18))) {
    psa <- noisy_psa(case$strategies, case$seed)
    label <- sprintf("%d strategies, seed %d, %s", case$strategies, case$seed, case$method)
    noise <- expect_no_warning(evppi(psa, list("noise_a", "noise_b", c("noise_a", "noise_b")),
                                     wtp = c(40000, 50000, 60000), method = case$method,
                                     bootstrap = 0))
    expect_identical(noise$evppi, rep(0, 9), label = label)
    expect_identical(noise$r_squared, rep(0, 9), label = label)
    theta <- evppi(psa, "theta", wtp = 50000, method = case$method, bootstrap = 0)
    expect_gt(theta$evppi, 10)
  }
})

test_that("the bootstrap is repeatable with a seed and leaves the caller's generator", {
  psa <- linear_psa(n = 300)
  set.seed(5)
  before <- .Random.seed
  a <- evppi(psa, "theta", wtp = c(40000, 60000), method = "linear", seed = 9)
  expect_identical(.Random.seed, before)
  b <- evppi(psa, "theta", wtp = c(40000, 60000), method = "linear", seed = 9)
  expect_identical(a, b)
  none <- evppi(psa, "theta", wtp = c(40000, 60000), method = "linear", bootstrap = 0)
  expect_identical(none$evppi, a$evppi)
  expect_true(all(is.na(none$se)))
})

test_that("names and inputs that match nothing are errors", {
  psa <- linear_psa(n = 50)
  cases <- list(
    list(args = list(parameters = "tehta"), error = "not a parameter of the analysis"),
    list(args = list(parameters = c("theta", "gamma", "delta")),
         error = "\"gamma\", \"delta\", not parameters of the analysis: \"theta\", \"phi\", \"unrelated\""),
    list(args = list(parameters = character()), error = "must be names of parameters"),
    list(args = list(parameters = c("theta", "theta")), error = "more than once"),
    list(args = list(parameters = "theta", cost = "costs"),
         error = "`cost` must name one of the outcomes"),
    list(args = list(parameters = "theta", effect = "life_years"),
         error = "`effect` must name one of the outcomes"),
    list(args = list(parameters = "theta", method = "spline"), error = "should be one of"),
    list(args = list(parameters = "theta", wtp = -1), error = "`wtp` must be finite"),
    list(args = list(parameters = "theta", bootstrap = 1.5), error = "`bootstrap` must be"),
    list(args = list(parameters = "theta", bootstrap = Inf), error = "`bootstrap` must be"),
    list(args = list(parameters = "theta", seed = "a"), error = "`seed` must be")
  )
  for (case in cases) {
    expect_error(do.call(evppi, c(list(psa), case$args)), case$error, fixed = TRUE,
                 label = toString(case$args))
  }
  expect_error(evppi(list(), "theta"), "must be a result of simulate_psa()", fixed = TRUE)
  constant <- psa
  constant$parameters$theta <- 1
  expect_error(evppi(constant, "theta", method = "linear"), "the same value in every set")
})

test_that("too few sets for the regression are an error", {
  skip_if_not_installed("mgcv")
  psa <- linear_psa(n = 20)
  expect_error(evppi(psa, c("theta", "phi"), wtp = 50000),
               "The GAM regression has 25 coefficients and needs more parameter sets than that; the analysis has 20",
               fixed = TRUE)
  expect_error(evppi(linear_psa(n = 3), c("theta", "phi", "unrelated"), wtp = 50000,
                     method = "linear"),
               "The linear regression has 4 coefficients")
})

test_that("results print, bind, convert and plot", {
  psa <- linear_psa(n = 200)
  a <- evppi(psa, "theta", wtp = c(0, 50000, 1e5), method = "linear", bootstrap = 20, seed = 1)
  b <- evppi(psa, c("theta", "phi"), wtp = c(0, 50000, 1e5), method = "linear",
             bootstrap = 20, seed = 1)
  expect_output(print(a), "EVPPI of theta: linear regression on 200 parameter sets")
  frame <- as.data.frame(a)
  expect_identical(class(frame), "data.frame")
  expect_identical(frame$evppi, a$evppi)
  both <- rbind(as.data.frame(a), as.data.frame(b))
  expect_identical(levels(both$parameters), c("theta", "theta, phi"))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(a))
  expect_invisible(plot(a, band = 0, col = "red"))
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(a), "ggplot")
})

test_that("the bootstrap gives the same standard errors on any plan and task size", {
  sets <- draw_parameter_sets(60, list(p_hs1 = beta_dist(30, 170),
                                       c_trt = gamma_dist(mean = 12000, sd = 1000)), seed = 5)
  psa <- cohort_psa(sets, function(p) do.call(sick_sicker, p), 1L, steps = 10)
  run <- function() evppi(psa, "c_trt", wtp = c(5e4, 1e5), method = "linear",
                          bootstrap = 12, seed = 3)
  old <- options(mervak.use_future = FALSE)
  reference <- run()
  options(old)
  old <- options(mervak.sets_per_task = 5)
  expect_identical(run(), reference)
  options(old)
  on_two_workers(expect_identical(run(), reference))
})

test_that("the EVPPI of a PSA of one strategy is 0: there is no decision", {
  sets <- draw_parameter_sets(40, list(c_trt = gamma_dist(mean = 12000, sd = 1000)), seed = 1)
  alone <- cohort_psa(sets, function(p) sick_sicker(c_trt = p$c_trt)["usual"], 1L, steps = 5)
  found <- evppi(alone, "c_trt", wtp = c(0, 1e5), method = "linear", bootstrap = 5, seed = 1)
  expect_identical(found$evppi, c(0, 0))
  expect_identical(found$se, c(0, 0))
})

test_that("a parameter that drives one strategy's net benefit is not called noise", {
  # Three strategies: theta moves only drug_a's effect, phi only drug_b's
  # cost by a little. The fit of drug_a's net benefit on theta is good, that
  # of drug_b's on theta is noise: theta's R^2 is drug_a's.
  set.seed(3)
  n <- 600
  parameters <- data.frame(theta = rnorm(n), phi = rnorm(n))
  cost <- cbind(0, 1000 + rnorm(n, sd = 5), 1200 + 20 * parameters$phi + rnorm(n, sd = 50))
  qaly <- cbind(0, 0.02 + 0.01 * parameters$theta + rnorm(n, sd = 1e-4),
                0.025 + rnorm(n, sd = 1e-3))
  mean <- array(c(cost, qaly), c(n, 3L, 2L),
                dimnames = list(NULL, c("usual", "drug_a", "drug_b"), c("cost", "qaly")))
  psa <- mervak:::new_psa(seq_len(n), mean, array(0, dim(mean), dimnames(mean)), parameters)
  value <- expect_no_warning(evppi(psa, "theta", wtp = c(50000, 80000), method = "linear",
                                   bootstrap = 0))
  by_strategy <- attr(value, "r_squared_by_strategy")
  expect_identical(colnames(by_strategy), c("drug_a", "drug_b"))
  expect_true(all(by_strategy[, "drug_a"] > 0.5))
  expect_true(all(by_strategy[, "drug_b"] < 0.05))
  expect_identical(value$r_squared, by_strategy[, "drug_a"])
  expect_true(all(value$evppi > 0))
})

test_that("several groups in one call, and plain tables, give what one call each gives", {
  skip_if_not_installed("mgcv")
  psa <- linear_psa(n = 400)
  groups <- list("theta", c("theta", "phi"))
  both <- suppressWarnings(evppi(psa, groups, wtp = c(40000, 60000), bootstrap = 20, seed = 3))
  one_by_one <- lapply(groups, function(g) {
    as.data.frame(evppi(psa, g, wtp = c(40000, 60000), bootstrap = 20, seed = 3))
  })
  expect_equal(as.data.frame(both), do.call(rbind, one_by_one))
  expect_output(print(both), "EVPPI of 2 groups of parameters")
  # Plain tables with their parameters give the PSA's numbers.
  tables <- list(cost = as.data.frame(psa, outcome = "cost"),
                 effect = as.data.frame(psa, outcome = "qaly"),
                 parameters = psa$parameters)
  expect_equal(as.data.frame(evppi(tables, "theta", wtp = 50000, bootstrap = 0)),
               as.data.frame(evppi(psa, "theta", wtp = 50000, bootstrap = 0)))
  expect_error(evppi(tables[1:2], "theta", wtp = 50000), "data frame `parameters`")
  expect_error(evppi(psa, list(), wtp = 50000), "one group, or a list of groups")
  # Bars by group at one wtp, and lines for several.
  at_one <- suppressWarnings(evppi(psa, list("theta", "phi", "unrelated"), wtp = 50000,
                                   bootstrap = 10, seed = 1))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_invisible(plot(at_one))
  expect_invisible(plot(both))
  grDevices::dev.off()
  unlink(file)
  skip_if_not_installed("ggplot2")
  bars <- ggplot2::autoplot(at_one)
  expect_s3_class(bars$layers[[1]]$geom, "GeomCol")
  expect_identical(levels(bars$data$parameters)[3],
                   as.character(at_one$parameters[which.max(at_one$evppi)]))
})
