# Covers study-psa.R, study-sets.R, result-psa.R, run-tasks.R,
# run-streams.R, base-rng.R.

sick_model <- function(p) sick_sicker(p_hs1 = p$p_hs1, c_trt = p$c_trt)
sick_sets <- data.frame(p_hs1 = c(0.15, 0.10, 0.20, 0.12, 0.18),
                        c_trt = c(12000, 8000, 15000, 10000, 11000))

test_that("equal sets each give what simulate_outcomes gives on the set's stream", {
  same <- sick_sets[c(1, 1, 1), ]
  psa <- simulate_psa(same, sick_model, rep(1L, 300), steps = 10,
                      discount = 0.03, seed = 7)
  expect_s3_class(psa, "mervak_psa")
  expect_identical(psa$strategies, c("usual", "treatment"))
  expect_identical(psa$outcomes, c("cost", "qaly"))
  for (k in 1:3) {
    run <- outcomes_from_stream(set_stream(7, k), rep(1L, 300), steps = 10,
                                strategies = sick_sicker(), discount = 0.03)
    expect_identical(psa$mean[k, , ], run$mean, ignore_attr = TRUE)
    expect_identical(psa$se[k, , ], run$se, ignore_attr = TRUE)
  }
  # Different streams, different results, from the same parameters.
  expect_false(identical(psa$mean[1, , ], psa$mean[2, , ]))
})

test_that("a set of several chunks pools the chunks run on their substreams", {
  start <- rep_len(1:2, 23000)
  psa <- simulate_psa(sick_sets[2, ], sick_model, start, steps = 3, seed = 9)
  chunks <- lapply(1:3, function(j) {
    units <- ((j - 1) * 10000 + 1):min(23000, j * 10000)
    outcomes_from_stream(set_stream(9, 1, j), start[units], steps = 3,
                         strategies = sick_model(sick_sets[2, ]))
  })
  for (s in c("usual", "treatment")) {
    totals <- do.call(rbind, lapply(chunks, function(run) run$totals[[s]]))
    expect_equal(psa$mean[1, s, ], colMeans(totals), tolerance = 1e-12)
    expect_equal(psa$se[1, s, ], apply(totals, 2, sd) / sqrt(23000),
                 tolerance = 1e-10)
  }
  expect_identical(psa$units, 23000L)
})

test_that("a set's means and errors are its replication's, counted or not", {
  # A set counts neither occupancy nor transitions: its means and errors,
  # pooled over three chunks, are those of the replication of the same
  # model on the same streams, which counts both.
  start <- rep_len(1:2, 23000)
  psa <- simulate_psa(sick_sets[2, ], sick_model, start, steps = 3, seed = 9,
                      discount = 0.03)
  replication <- simulate_replications(start, 3, sick_model(sick_sets[2, ]),
                                       replications = 1, seed = 9, discount = 0.03)
  expect_identical(psa$mean[1, , ], replication$runs[[1]]$mean, ignore_attr = TRUE)
  expect_identical(psa$se[1, , ], replication$runs[[1]]$se, ignore_attr = TRUE)
})

test_that("a set rerun alone gives what it gave in the full run", {
  run <- function(...) {
    set.seed(31)
    simulate_psa(sick_sets, sick_model, rep(1L, 200), steps = 8, ...)
  }
  full <- run()
  expect_identical(full$sets, 1:5)
  expect_identical(full$parameters, sick_sets)
  for (k in c(1L, 4L)) {
    alone <- run(which = k)
    expect_identical(alone$sets, k)
    expect_identical(alone$mean[1, , ], full$mean[k, , ])
    expect_identical(alone$se[1, , ], full$se[k, , ])
    expect_identical(alone$parameters, sick_sets[k, ], ignore_attr = TRUE)
  }
  some <- run(which = c(5L, 2L))
  expect_identical(some$mean, full$mean[c(5, 2), , , drop = FALSE])
  # The caller's generator moved on by one number.
  after <- .Random.seed
  set.seed(31)
  runif(1)
  expect_identical(after, .Random.seed)
})

test_that("results are identical with and without future, on any plan", {
  run <- function() {
    simulate_psa(sick_sets[1:4, ], sick_model, rep(1L, 150), steps = 6,
                 discount = 0.03, seed = 12)
  }
  old <- options(mervak.use_future = FALSE)
  without_future <- run()
  options(old)
  skip_if_not_installed("future")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan))
  future::plan(future::sequential)
  sequential <- run()
  expect_identical(sequential, without_future)
  future::plan(future::multisession, workers = 2)
  # future warns when a task leaves the generator changed; ours put it back.
  expect_no_warning(on_two_workers <- run())
  expect_identical(on_two_workers, sequential)
  future::plan(future::cluster, workers = c("localhost", "localhost"))
  expect_identical(run(), sequential)
  alone <- simulate_psa(sick_sets[1:4, ], sick_model, rep(1L, 150), steps = 6,
                        discount = 0.03, seed = 12, which = 3)
  expect_identical(alone$mean[1, , ], sequential$mean[3, , ])
})

test_that("the sets travel in tasks of several, and the grouping changes no result", {
  # Every set once, in order, in tasks of about 20,000 units, at least four
  # tasks per worker while there are sets enough.
  cases <- data.frame(count = c(1, 7, 1000, 1000, 1000, 50),
                      units = c(10, 150, 1000, 1000, 10000, 1),
                      workers = c(1, 2, 1, 2, 2, Inf),
                      largest = c(1, 1, 20, 20, 2, 1))
  for (i in seq_len(nrow(cases))) {
    groups <- mervak:::set_groups(cases$count[i], cases$units[i], cases$workers[i])
    expect_identical(unlist(groups), seq_len(cases$count[i]), label = paste("case", i))
    expect_identical(max(lengths(groups)), as.integer(cases$largest[i]), label = paste("case", i))
  }
  expect_identical(mervak:::set_groups(5, 10, 1, per_task = 2), list(1:2, 3:4, 5L))
  expect_error(mervak:::set_groups(5, 10, 1, per_task = 0), "mervak.sets_per_task")
  old <- options(mervak.use_future = FALSE)
  on.exit(options(old))
  run <- function(per_task) {
    options(mervak.sets_per_task = per_task)
    simulate_psa(sick_sets[1:5, ], sick_model, rep(1L, 150), steps = 6,
                 discount = 0.03, seed = 12)
  }
  reference <- run(1)
  for (per_task in c(2, 5)) {
    expect_identical(run(per_task), reference, label = paste(per_task, "sets per task"))
  }
})

test_that("an error in one set names the set and its parameters", {
  failing <- function(p) {
    if (p$p_hs1 > 0.17) stop("no model for p_hs1 = ", p$p_hs1)
    sick_model(p)
  }
  set.seed(1)
  before <- .Random.seed
  expect_error(
    simulate_psa(sick_sets, failing, rep(1L, 20), steps = 2, seed = 1),
    "Parameter set 3 failed (p_hs1 = 0.2, c_trt = 15000): no model for p_hs1 = 0.2",
    fixed = TRUE
  )
  expect_identical(.Random.seed, before)
  # An impossible set from sick_sicker() itself.
  bad <- sick_sets
  bad$p_hs1[4] <- 1.5
  expect_error(simulate_psa(bad, sick_model, rep(1L, 20), steps = 2, seed = 1),
               "Parameter set 4 failed (p_hs1 = 1.5, c_trt = 10000): `p_hs1` must be a probability",
               fixed = TRUE)
  # A set whose strategies differ from the first set's.
  renaming <- function(p) {
    strategies <- sick_model(p)
    if (p$c_trt < 9000) names(strategies)[2] <- "new"
    strategies
  }
  expect_error(simulate_psa(sick_sets, renaming, rep(1L, 20), steps = 2, seed = 1),
               "Parameter set 2 failed (p_hs1 = 0.1, c_trt = 8000): the model gives strategies usual, new",
               fixed = TRUE)
})

test_that("bad arguments are refused before any set runs", {
  cases <- list(
    list(args = list(parameters = list(a = 1)), error = "`parameters` must be a data frame with one row per parameter set."),
    list(args = list(parameters = sick_sets[0, ]), error = "`parameters` must be a data frame"),
    list(args = list(model = sick_sicker()), error = "`model` must be a function of one parameter set"),
    list(args = list(model = function(p) 1), error = "Parameter set 1 failed (p_hs1 = 0.15, c_trt = 12000): `model` must return strategies made by strategy()"),
    list(args = list(which = 6), error = "`which` must give distinct set numbers between 1 and 5."),
    list(args = list(which = c(1, 1)), error = "`which` must give distinct set numbers"),
    list(args = list(start = integer()), error = "`start` must be a vector of codes, one per unit, with at least one unit."),
    list(args = list(groups = 1:3), error = "`groups` has 3 elements for 4 units."),
    list(args = list(steps = -1), error = "`steps` must be a single whole number"),
    list(args = list(seed = 1.5), error = "`seed` must be NULL or a single whole number.")
  )
  for (case in cases) {
    args <- list(parameters = sick_sets, model = sick_model,
                 start = rep(1L, 4), steps = 2)
    args[names(case$args)] <- case$args
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(simulate_psa, args), case$error, fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})

test_that("progress counts every set, whatever the sets per task", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  for (per_task in list(NULL, 2)) {
    options(mervak.sets_per_task = per_task)
    counted <- 0
    withCallingHandlers(
      simulate_psa(sick_sets[1:3, ], sick_model, rep(1L, 10), steps = 2, seed = 1),
      progression = function(p) {
        if (identical(p$type, "update")) counted <<- counted + p$amount
      }
    )
    expect_identical(counted, 3, label = paste(per_task, "sets per task"))
  }
  options(mervak.sets_per_task = NULL)
})

test_that("a PSA of the Sick-Sicker model summarises, prints and plots", {
  sets <- draw_parameter_sets(12, list(p_hs1 = beta_dist(30, 170),
                                       c_trt = gamma_dist(mean = 12000, sd = 1000)),
                              seed = 2)
  psa <- simulate_psa(sets, sick_model, rep(1L, 100), steps = 10,
                      discount = 0.03, seed = 4)
  expect_output(print(psa), "12 parameter sets x 2 strategies, 100 units over 10 steps per set")
  s <- summary(psa)
  expect_identical(s$icer$strategy, "treatment")
  expect_equal(s$icer$incremental_cost,
               mean(psa$mean[, "treatment", "cost"] - psa$mean[, "usual", "cost"]))
  expect_identical(nrow(ceac(psa, wtp = c(0, 1e5, 2e5))), 6L)
  expect_output(print(s), "treatment")
  long <- as.data.frame(psa, parameters = TRUE)
  expect_identical(nrow(long), 12L * 2L * 2L)
  expect_identical(long$p_hs1[long$set == 5][1], sets$p_hs1[5])
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(psa, wtp = 1e5))
  expect_invisible(plot(ceac(psa)))
})

test_that("a worker that stops is named with its sets, and the next call runs", {
  skip_on_cran()
  skip_if_not_installed("future")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::multisession, workers = 2)
  main <- Sys.getpid()
  # Set 3's model stops the worker that runs it.
  fatal <- function(p) {
    if (p$c_trt == 3000 && Sys.getpid() != main) tools::pskill(Sys.getpid())
    sick_sicker(c_trt = p$c_trt)
  }
  environment(fatal) <- list2env(list(main = main), parent = asNamespace("mervak"))
  sets <- data.frame(c_trt = (1:8) * 1000)
  old <- options(mervak.sets_per_task = 1)
  on.exit(options(old), add = TRUE)
  for (runner in list(cohort_psa, function(...) simulate_psa(..., seed = 1))) {
    start <- if (identical(runner, cohort_psa)) 1L else rep(1L, 20)
    # Set 3 is named among the sets lost (tasks sent to the stopped worker
    # after it are lost too).
    expect_error(runner(sets, fatal, start, steps = 3),
                 "stopped before it returned parameter sets? ([0-9]+, )*3(, [0-9]+)*, whose results are lost")
    # The plan works again.
    expect_identical(runner(sets[-3, , drop = FALSE], fatal, start, steps = 3)$sets, 1:7)
  }
})
