# Covers study-calibration.R.
#
# Targets made by the model itself at known parameters, so that the fit must
# recover them: the share sick (state 2) of the Sick-Sicker cohort.

sick_targets <- function(p_hs1 = 0.2, p_s1h = 0.4, se = 0.005) {
  truth <- cohort_outcomes(1L, 30, sick_sicker(p_hs1 = p_hs1, p_s1h = p_s1h))
  at <- c("10", "20", "30")
  calibration_targets(truth$trace["2", at, 1], function(x) x$trace["2", c("10", "20", "30"), 1],
                      se = se, names = paste("step", at))
}
sick_model <- function(p) sick_sicker(p_hs1 = p$p_hs1, p_s1h = p$p_s1h)
sick_bounds <- data.frame(parameter = c("p_hs1", "p_s1h"), low = c(0.05, 0.1), high = c(0.5, 0.9))

test_that("the best fit recovers the parameters that made the targets", {
  targets <- sick_targets()
  one <- calibrate(targets, sick_bounds[1, ], function(p) sick_sicker(p_hs1 = p$p_hs1, p_s1h = 0.4),
                   start = 1L, steps = 30, starts = 2, seed = 1)
  expect_equal(one$best$p_hs1, 0.2, tolerance = 1e-4)
  both <- calibrate(targets, sick_bounds, sick_model, start = 1L, steps = 30, starts = 3, seed = 2)
  expect_s3_class(both, "mervak_calibration")
  expect_equal(unlist(both$best), c(p_hs1 = 0.2, p_s1h = 0.4), tolerance = 1e-3)
  expect_identical(nrow(both$starts), 3L)
  expect_equal(both$fit$predicted, both$fit$observed, tolerance = 1e-4)
  expect_identical(both$fit$target, c("step 10", "step 20", "step 30"))
  # Every start stays inside the bounds.
  expect_true(all(both$starts$p_hs1 > 0.05 & both$starts$p_hs1 < 0.5))
  expect_output(print(both), "Nelder-Mead on the cohort, 2 parameters, 3 targets")
  # Fixed values reach the model.
  fixed <- calibrate(targets, sick_bounds[1, ], sick_model, start = 1L, steps = 30, starts = 2,
                     seed = 1, fixed = list(p_s1h = 0.4))
  expect_equal(fixed$best$p_hs1, 0.2, tolerance = 1e-4)
  expect_identical(fixed$best$p_s1h, 0.4)
})

test_that("sampling-importance-resampling gives sets a PSA takes, the same on any plan", {
  targets <- sick_targets(se = 0.01)
  fit <- function() {
    calibrate(targets, sick_bounds, sick_model, start = 1L, steps = 30, method = "sir",
              draws = 300, resample = 100, seed = 4)
  }
  set.seed(9)
  before <- .Random.seed
  sir <- fit()
  expect_identical(.Random.seed, before)
  expect_identical(names(sir$sets), c("p_hs1", "p_s1h"))
  expect_identical(nrow(sir$sets), 100L)
  expect_equal(sum(sir$draws$weight), 1)
  expect_true(sir$ess >= 1 && sir$ess <= 300)
  # Each resampled set is a prior draw, drawn by its weight.
  key <- function(d) paste(d$p_hs1, d$p_s1h)
  expect_true(all(key(sir$sets) %in% key(sir$draws[sir$draws$weight > 0, ])))
  expect_identical(fit(), sir)
  on_two_workers(expect_identical(fit(), sir))
  psa <- cohort_psa(sir$sets[1:3, ], sick_model, start = 1L, steps = 5)
  expect_identical(dim(psa$mean), c(3L, 2L, 2L))
  # A model that draws numbers of its own moves nothing of the calibration.
  drawing <- function(p) {
    stats::runif(3)
    sick_model(p)
  }
  expect_identical(calibrate(targets, sick_bounds, drawing, start = 1L, steps = 30,
                             method = "sir", draws = 300, resample = 100, seed = 4)$sets,
                   sir$sets)
})

test_that("the likelihoods are the base R densities, and what no set can fit is said", {
  counts <- calibration_targets(c(a = 3, b = 7), function(x) x, likelihood = "binomial",
                                size = c(10, 20))
  expect_equal(mervak:::target_log_likelihood(counts, c(0.3, 0.4)),
               sum(dbinom(c(3, 7), c(10, 20), c(0.3, 0.4), log = TRUE)))
  expect_identical(mervak:::target_log_likelihood(counts, c(0.3, 1.2)), -Inf)
  events <- calibration_targets(c(4, 0), function(x) x, likelihood = "poisson")
  expect_equal(mervak:::target_log_likelihood(events, c(2.5, 0.1)),
               sum(dpois(c(4, 0), c(2.5, 0.1), log = TRUE)))
  refused <- list(
    list(quote(calibration_targets(c(1, NA), identity, se = 1)), "`values` must be finite"),
    list(quote(calibration_targets(1, 2, se = 1)), "`output` must be a function"),
    list(quote(calibration_targets(c(1, 2), identity)), "`se` must be positive"),
    list(quote(calibration_targets(c(1.5, 2), identity, "binomial", size = 3)), "whole counts"),
    list(quote(calibrate(list(), sick_bounds, sick_model, 1L, 5)), "made by calibration_targets"),
    list(quote(calibrate(sick_targets(), data.frame(parameter = "p_hs1", low = 0.5, high = 0.1),
                         sick_model, 1L, 5)), "`low` below `high`"),
    list(quote(calibrate(calibration_targets(c(1, 2, 3), function(x) x$trace[1, 1:2, 1], se = 1),
                         sick_bounds, sick_model, 1L, 5, starts = 1)),
         "the model said: `output` gave 2 predictions for 3 targets.")
  )
  for (case in refused) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("incremental mixture importance sampling finds more of a narrow likelihood", {
  targets <- sick_targets(se = 0.002)
  fit <- function(method) {
    calibrate(targets, sick_bounds, sick_model, start = 1L, steps = 30, method = method,
              draws = 400, resample = 200, iterations = 6, seed = 8)
  }
  sir <- fit("sir")
  imis <- fit("imis")
  expect_output(print(imis), "incremental mixture importance sampling")
  expect_gt(imis$ess, 2 * sir$ess)
  expect_true(imis$iterations >= 1L && imis$iterations <= 6L)
  expect_equal(sum(imis$draws$weight), 1)
  expect_true(all(imis$sets$p_hs1 >= 0.05 & imis$sets$p_hs1 <= 0.5 &
                    imis$sets$p_s1h >= 0.1 & imis$sets$p_s1h <= 0.9))
  expect_identical(names(imis$best), c("p_hs1", "p_s1h"))
  on_two_workers(expect_identical(fit("imis"), imis))
})

test_that("the simulation calibrates on common random numbers, the same on any plan", {
  # Targets made by the simulation itself on the random numbers that the
  # calibration gives every evaluation: the first number drawn from its seed.
  set.seed(5)
  run_seed <- sample.int(.Machine$integer.max, 1L)
  share_sick <- function(x) x$occupancy["2", c("10", "20"), 1] / x$units
  set.seed(run_seed)
  truth <- simulate_outcomes(rep(1L, 500), 20, sick_model(list(p_hs1 = 0.2, p_s1h = 0.4)))
  targets <- calibration_targets(share_sick(truth), share_sick, se = 0.01)
  bounds <- sick_bounds[1, ]
  fit <- function(method) {
    calibrate(targets, bounds, sick_model, start = rep(1L, 500), steps = 20, method = method,
              starts = 2, draws = 60, resample = 20, seed = 5, fixed = list(p_s1h = 0.4),
              engine = "simulation")
  }
  set.seed(9)
  before <- .Random.seed
  best <- fit("nelder_mead")
  expect_identical(.Random.seed, before)
  expect_equal(best$fit$predicted, best$fit$observed)
  expect_lt(abs(best$best$p_hs1 - 0.2), 0.02)
  expect_output(print(best), "Nelder-Mead on the simulation")
  sir <- fit("sir")
  expect_identical(fit("sir"), sir)
  on_two_workers(expect_identical(fit("sir"), sir))
  # The cohort's output does not fit the simulation's result: said, not
  # a number.
  wrong <- calibration_targets(0.2, function(x) x$trace["2", "10", 1], se = 0.01)
  expect_error(calibrate(wrong, bounds, sick_model, start = rep(1L, 50), steps = 10,
                         starts = 1, fixed = list(p_s1h = 0.4), engine = "simulation"),
               "No starting point gave the targets a finite likelihood")
  expect_error(calibrate(targets, bounds, sick_model, start = 1L, steps = 10,
                         engine = "exact"), "should be one of")
})

test_that("the posterior covers the truth in at least 18 of 20 noisy repetitions", {
  at <- c("10", "20", "30")
  truth <- cohort_outcomes(1L, 30, sick_model(list(p_hs1 = 0.2, p_s1h = 0.4)))$trace["2", at, 1]
  covered <- vapply(1:20, function(r) {
    set.seed(100 + r)
    targets <- calibration_targets(truth + stats::rnorm(3, 0, 0.01),
                                   function(x) x$trace["2", at, 1], se = 0.01)
    fit <- calibrate(targets, sick_bounds, sick_model, start = 1L, steps = 30,
                     method = "imis", draws = 200, resample = 200, seed = r)
    interval <- apply(fit$sets[c("p_hs1", "p_s1h")], 2, stats::quantile, c(0.025, 0.975))
    all(interval[1, ] <= c(0.2, 0.4) & c(0.2, 0.4) <= interval[2, ])
  }, logical(1))
  expect_gte(sum(covered), 18)
})
