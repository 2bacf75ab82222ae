# Covers model.R, model-setup.R, input-strategy.R, data-sick-sicker.R,
# across every sim-*.R and study-*.R runner.
#
# One model, every runner: each feature of a model gives the same numbers
# through every runner that uses the same random numbers, and the exact
# cohort agrees with the simulation wherever an exact cohort exists.

# Models with one feature each, on the Sick-Sicker states, for `units`
# units: a list of simulation_model() arguments.
feature_models <- function(units) {
  base <- sick_sicker()
  half <- rep(c("a", "b"), length.out = units)
  labelled <- lapply(base, function(s) {
    m <- s$transition_matrix
    dimnames(m) <- list(c("H", "S1", "S2", "D"), c("H", "S1", "S2", "D"))
    values <- lapply(s$values, function(v) stats::setNames(v, c("H", "S1", "S2")))
    strategy(m, values = values)
  })
  slower <- base$usual$transition_matrix
  slower[1, ] <- c(0.9, 0.095, 0, 0.005)
  by_group <- lapply(base, function(s) {
    strategy(list(a = s$transition_matrix, b = slower), values = s$values)
  })
  frailty <- data.frame(X = seq(0.9, 1.1, length.out = units),
                        hr = rep(c(0.5, 2), length.out = units))
  risky <- lapply(base, function(s) {
    strategy(s$transition_matrix, values = s$values,
             unit_risks = function(states, time_in_state, step, covariates) {
               cbind("1->2" = covariates$hr)
             })
  })
  list(
    plain = list(start = rep(1L, units), strategies = base),
    groups = list(start = rep(1L, units), strategies = by_group, groups = half),
    labels = list(start = rep(c("H", "S1"), length.out = units), strategies = labelled),
    time_in_state = list(start = rep(1L, units), strategies = extended_strategies(6),
                         spells = list(sick = 2:3), covariates = frailty["X"] * 0 + 1),
    multipliers = list(start = rep(1L, units), strategies = extended_strategies(6),
                       spells = list(sick = 2:3), covariates = frailty),
    unit_risks = list(start = rep(1L, units), strategies = risky, covariates = frailty),
    rates = list(start = rep(c("H", "S1"), length.out = units), strategies = aged_strategies(),
                 covariates = aged_population(units))
  )
}

model_of <- function(args) do.call(simulation_model, args)

test_that("every feature gives the same numbers through every runner", {
  units <- 400L
  steps <- 12L
  for (feature in names(feature_models(units))) {
    args <- feature_models(units)[[feature]]
    model <- model_of(args)
    # Outcomes of a model equal outcomes of its pieces.
    set.seed(3)
    run <- simulate_outcomes(model, steps, discount = 0.03, keep = "trajectories")
    set.seed(3)
    pieces <- simulate_outcomes(args$start, steps, args$strategies,
                                groups = args$groups, discount = 0.03,
                                spells = args$spells, covariates = args$covariates)
    expect_identical(pieces$mean, run$mean, label = feature)
    # Trajectories of one strategy: every unit draws in both strategies, so
    # the lockstep run gives each strategy what it gives alone.
    alone <- model
    alone$strategies <- model$strategies["treatment"]
    set.seed(3)
    trajectories <- simulate_trajectories(alone, steps)
    expect_identical(unclass(trajectories), unclass(run$trajectories$treatment),
                     label = feature)
    # Replication 2 and parameter set 2 are runs on stream 2.
    on_stream <- function() {
      old <- .Random.seed
      on.exit(assign(".Random.seed", old, envir = globalenv()))
      assign(".Random.seed", set_stream(5, 2), envir = globalenv())
      simulate_outcomes(model, steps, discount = 0.03)
    }
    expected <- on_stream()
    replicated <- simulate_replications(model, steps, replications = 2, seed = 5,
                                        discount = 0.03)
    expect_identical(replicated$runs[[2]]$mean, expected$mean, label = feature)
    psa <- simulate_psa(data.frame(k = 1:2), function(p) model, steps = steps,
                        discount = 0.03, seed = 5)
    expect_identical(psa$mean[2, , ], expected$mean, ignore_attr = TRUE, label = feature)
  }
})

test_that("the exact cohort agrees with the simulation, or says why there is none", {
  units <- 3000L
  for (feature in setdiff(names(feature_models(units)), "unit_risks")) {
    model <- model_of(feature_models(units)[[feature]])
    set.seed(17)
    run <- simulate_outcomes(model, 15, discount = 0.03)
    cohort <- cohort_outcomes(model, 15, discount = 0.03)
    expect_true(all(abs(run$mean - cohort$mean) < 4 * run$se), label = feature)
  }
  risky <- model_of(feature_models(10L)$unit_risks)
  expect_error(cohort_outcomes(risky, 5), "no exact form for per-unit risks")
})

test_that("a model lists every name that refers to nothing in one error", {
  m <- sick_sicker()$usual$transition_matrix
  values <- list(qaly = c("1" = 1, "2" = 0.75))
  cases <- list(
    list(value_multipliers = list(qalys = c("1" = "X")),
         problem = "multiplies values of the outcome \"qalys\", which has no values of states"),
    list(value_multipliers = list(qaly = c(S1 = "X")),
         problem = "`value_multipliers$qaly` names the state \"S1\", which no matrix has."),
    list(value_multipliers = list(qaly = c("9" = "X")),
         problem = "names the state \"9\", which no matrix has."),
    list(value_multipliers = list(qaly = c("2" = "Y")),
         problem = "names the covariate \"Y\", which `covariates` does not have."),
    list(value_multipliers = list(qaly = c("2" = "group")),
         problem = "names the covariate \"group\", which is a factor, not numeric"),
    list(value_multipliers = list(qaly = c("2" = "missing")),
         problem = "names the covariate \"missing\", which has values that are NA")
  )
  covariates <- data.frame(X = c(1, 1), group = factor(c("a", "b")), missing = c(1, NA))
  for (case in cases) {
    s <- strategy(m, values = values, value_multipliers = case$value_multipliers)
    err <- expect_error(simulation_model(1:2, list(s = s), covariates = covariates),
                        class = "mervak_model_problems")
    expect_match(conditionMessage(err), case$problem, fixed = TRUE)
    expect_match(conditionMessage(err), "Strategy \"s\"", fixed = TRUE)
  }
  # Every problem at once, spells included.
  s <- strategy(m, values = values,
                value_multipliers = list(qalys = c("1" = "X"), qaly = c("9" = "Y")))
  err <- expect_error(simulate_outcomes(1:2, 3, list(s = s), covariates = covariates,
                                        spells = list(c(2, 7))),
                      class = "mervak_model_problems")
  expect_length(err$problems, 4L)
  expect_match(err$problems[1], "`spells` names the state \"7\", which no matrix has.",
               fixed = TRUE)
  # A model holds its own population.
  model <- simulation_model(1:2, sick_sicker())
  expect_error(simulate_outcomes(model, 3, groups = c("a", "b")),
               "A model holds its own `groups`", fixed = TRUE)
  expect_error(simulate_trajectories(model, 3),
               "Trajectories are those of one strategy; the model has 2")
  expect_output(print(model), "<mervak model: 2 units, 2 strategies>")
  expect_output(print(simulation_model(1:2, health_transitions, spells = list(2:3))),
                "Spells: 2\\+3")
})

test_that("rows from unit_risks are held to the rules of the matrices", {
  m <- sick_sicker()$usual$transition_matrix
  rows <- function(row) {
    function(states, ...) matrix(row, length(states), 4, byrow = TRUE,
                                 dimnames = list(NULL, 1:4))
  }
  multiplier <- function(m) function(states, ...) cbind("1->2" = rep(m, length(states)))
  refused <- list(
    list(rows(c(NaN, 0.5, 0.5, 0)), "has weights that are NA, NaN, negative or infinite"),
    list(rows(c(0.5, NA, 0.5, 0)), "has weights that are NA, NaN, negative or infinite"),
    list(rows(c(1.5, -0.5, 0, 0)), "has weights that are NA, NaN, negative or infinite"),
    list(rows(c(Inf, 0, 0, 0)), "has weights that are NA, NaN, negative or infinite"),
    list(rows(c(0, 0, 0, 0)), "sums to 0, not 1"),
    list(rows(c(0.25, 0.25, 0, 0)), "sums to 0.5, not 1"),
    list(rows(c(0.9, 0.9, 0, 0)), "sums to 1.8, not 1"),
    list(multiplier(NA_real_), "the rate multiplier NA for \"1->2\""),
    list(multiplier(-1), "the rate multiplier -1 for \"1->2\"")
  )
  for (case in refused) {
    expect_error(simulate_trajectories(rep(1L, 3), 2, m, unit_risks = case[[1]]),
                 paste0("`unit_risks` gave unit 1 at step 1 "), fixed = TRUE)
    expect_error(simulate_trajectories(rep(1L, 3), 2, m, unit_risks = case[[1]]),
                 case[[2]], fixed = TRUE)
  }
  # A multiplier of a state into itself multiplies no rate: refused, not
  # ignored.
  self <- function(states, ...) cbind("1->1" = rep(2, length(states)))
  expect_error(simulate_trajectories(rep(1L, 3), 2, m, unit_risks = self),
               "a multiplier for \"1->1\", a state into itself", fixed = TRUE)
  # Off sums are drawn from as they are when the rules are turned off;
  # unusable weights never are.
  expect_no_error(simulate_trajectories(rep(1L, 3), 2, m, unit_risks = rows(c(0.25, 0.25, 0, 0)),
                                        check_matrices = FALSE))
  expect_error(simulate_trajectories(rep(1L, 3), 2, m, unit_risks = rows(c(NaN, 1, 0, 0)),
                                     check_matrices = FALSE), "NA, NaN, negative")
  # The error names the step and the unit, and units that left are not
  # looked at.
  late <- function(states, time_in_state, step, covariates) {
    r <- matrix(m[1, ], length(states), 4, byrow = TRUE, dimnames = list(NULL, 1:4))
    if (step == 3) r[2, ] <- c(0.5, 0.1, 0, 0)
    r
  }
  expect_error(simulate_trajectories(rep(1L, 3), 4, m, unit_risks = late),
               "gave unit 2 at step 3 a row that sums to 0.6", fixed = TRUE)
  gone <- function(states, ...) {
    r <- matrix(m[1, ], length(states), 4, byrow = TRUE, dimnames = list(NULL, 1:4))
    r[states == -1, ] <- -5
    r
  }
  expect_no_error(suppressWarnings(simulate_trajectories(c(1L, 9L), 2, m, unit_risks = gone)))
})

test_that("a function called during a run never shares the run's random numbers", {
  m <- sick_sicker()$usual$transition_matrix
  drawing <- function(states, ...) cbind("1->2" = stats::runif(length(states)))
  # Setting the seed the run started from, after the units drew at step 1,
  # would replay their numbers at step 2.
  seeding <- function(states, time_in_state, step, covariates) {
    if (step == 2) set.seed(1)
    cbind("1->2" = rep(1, length(states)))
  }
  for (risks in list(drawing, seeding)) {
    set.seed(1)
    expect_error(simulate_trajectories(rep(1L, 5), 3, m, unit_risks = risks),
                 "`unit_risks` used R's random-number generator", fixed = TRUE)
    s <- strategy(m, values = list(cost = c("1" = 1)), unit_risks = risks)
    set.seed(1)
    expect_error(simulate_outcomes(rep(1L, 5), 3, s), "used R's random-number generator")
  }
  # A PSA model that draws gets the stream of its own set, on any plan and
  # when the set runs alone, and never a number the units draw.
  drawn <- new.env()
  model <- function(p) {
    u <- stats::runif(1)
    sick_sicker(c_trt = 10000 + 1000 * u)
  }
  sets <- data.frame(k = 1:3)
  psa <- simulate_psa(sets, model, rep(1L, 50), steps = 4, seed = 8)
  alone <- simulate_psa(sets, model, rep(1L, 50), steps = 4, seed = 8, which = 2)
  expect_identical(alone$mean[1, , ], psa$mean[2, , ])
  own <- set_stream(8, nrow(sets) + 2)
  unit_stream <- set_stream(8, 2)
  first <- function(stream) {
    old <- .Random.seed
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    assign(".Random.seed", stream, envir = globalenv())
    stats::runif(1)
  }
  expected <- outcomes_from_stream(unit_stream, rep(1L, 50), steps = 4,
                                   strategies = sick_sicker(c_trt = 10000 + 1000 * first(own)))
  expect_identical(psa$mean[2, , ], expected$mean, ignore_attr = TRUE)
  expect_false(first(own) == first(unit_stream))
})

test_that("a PSA runs every kind of model and names the set of any error", {
  sets <- data.frame(c_trt = c(9000, 12000))
  # One strategy, and values by group.
  one <- simulate_psa(sets, function(p) sick_sicker(c_trt = p$c_trt)$treatment,
                      rep(1L, 20), steps = 3, seed = 1)
  expect_identical(one$strategies, "strategy")
  by_group <- function(p) {
    s <- sick_sicker(c_trt = p$c_trt)$treatment
    strategy(list(a = s$transition_matrix, b = s$transition_matrix),
             values = list(cost = list(a = s$values$cost, b = 2 * s$values$cost)))
  }
  grouped <- simulate_psa(sets, by_group, rep(1L, 20), steps = 3, seed = 1,
                          groups = rep(c("a", "b"), 10))
  expected <- outcomes_from_stream(set_stream(1, 2), rep(1L, 20), steps = 3,
                                   strategies = by_group(sets[2, , drop = FALSE]),
                                   groups = rep(c("a", "b"), 10))
  expect_identical(grouped$mean[2, , ], expected$mean[1, ])
  # Spells and covariates reach every set: the set equals the run on its
  # stream with the same spells and covariates.
  x <- data.frame(X = seq(0.9, 1.1, length.out = 30))
  extended <- simulate_psa(sets[1, , drop = FALSE], function(p) extended_strategies(6),
                           rep(1L, 30), steps = 8, seed = 2, spells = list(sick = 2:3),
                           covariates = x)
  expected <- outcomes_from_stream(set_stream(2, 1), rep(1L, 30), steps = 8,
                                   strategies = extended_strategies(6),
                                   spells = list(sick = 2:3), covariates = x)
  expect_identical(extended$mean[1, , ], expected$mean, ignore_attr = TRUE)
  # An error in the first set names it, before any other set runs.
  calls <- 0L
  failing <- function(p) {
    calls <<- calls + 1L
    stop("no model here")
  }
  err <- expect_error(simulate_psa(sets, failing, rep(1L, 5), steps = 2, seed = 1),
                      "Parameter set 1 failed (c_trt = 9000): no model here", fixed = TRUE)
  expect_s3_class(err, "mervak_set_error")
  expect_identical(calls, 1L)
  expect_error(simulate_psa(sets, function(p) simulation_model(1:2, sick_sicker()),
                            rep(1L, 5), steps = 2, seed = 1),
               "`model` returns a model, which holds its own population: leave `start` out.",
               fixed = TRUE)
})

test_that("a time limit stops a PSA at once", {
  old <- options(mervak.use_future = FALSE)
  on.exit(options(old))
  calls <- 0L
  slow <- function(p) {
    calls <<- calls + 1L
    Sys.sleep(0.05)
    sick_sicker()
  }
  sets <- data.frame(k = 1:60)
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  result <- tryCatch(simulate_psa(sets, slow, rep(1L, 5), steps = 2, seed = 1),
                     error = function(e) e)
  setTimeLimit()
  expect_s3_class(result, "error")
  expect_match(conditionMessage(result), "time limit")
  expect_lt(calls, 40L)
})

test_that("a PSA model that uses global helpers runs on a multisession plan", {
  skip_on_cran()
  skip_if_not_installed("future")
  # Defined at the top level, as a user's script defines them.
  assign("mervak_test_cost", eval(quote(function(p) p$c_trt * mervak_test_factor), globalenv()),
         envir = globalenv())
  assign("mervak_test_factor", 2, envir = globalenv())
  on.exit(rm("mervak_test_cost", "mervak_test_factor", envir = globalenv()), add = TRUE)
  model <- eval(quote(function(p) sick_sicker(c_trt = mervak_test_cost(p))), globalenv())
  sets <- data.frame(c_trt = c(5000, 6000, 7000))
  sequential <- simulate_psa(sets, model, rep(1L, 40), steps = 3, seed = 3)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  # The extended model with per-person hazard ratios, returned whole.
  built <- model_of(feature_models(60L)$unit_risks)
  study <- function(p) {
    built$strategies <- lapply(built$strategies, function(s) {
      s$values$cost[] <- s$values$cost * p$c_trt / 5000
      s
    })
    built
  }
  studied <- simulate_psa(sets, study, steps = 4, seed = 3)
  future::plan(future::multisession, workers = 2)
  expect_identical(simulate_psa(sets, model, rep(1L, 40), steps = 3, seed = 3), sequential)
  expect_identical(simulate_psa(sets, study, steps = 4, seed = 3), studied)
})

test_that("summaries of outcome replications never mix strategies and outcomes", {
  m <- health_transitions
  clash <- list(a = strategy(m, values = list(b.c = c("1" = 1), c = c("1" = 5))),
                a.b = strategy(m, values = list(b.c = c("1" = 2), c = c("1" = 10))))
  runs <- simulate_replications(rep(1L, 20), 3, clash, replications = 2, seed = 1)
  across <- summary(runs)$across
  means <- across[across$what == "mean", ]
  expect_identical(nrow(means), 4L)
  for (i in seq_len(nrow(means))) {
    expected <- mean(vapply(runs$runs, function(r) r$mean[means$strategy[i], means$outcome[i]],
                            numeric(1)))
    expect_identical(means$mean[i], expected)
  }
})

test_that("summaries take the reference strategy by name or number", {
  set.seed(1)
  run <- simulate_outcomes(rep(1L, 30), 3, sick_sicker())
  expect_identical(summary(run, reference = 2), summary(run, reference = "treatment"))
  expect_error(summary(run, reference = 3), "the name or number of a strategy")
  runs <- simulate_replications(rep(1L, 30), 3, sick_sicker(), replications = 2, seed = 1)
  expect_identical(summary(runs, reference = 2)$across, summary(runs, reference = "treatment")$across)
})

test_that("a PSA model defined inside a function carries the globals it names", {
  skip_on_cran()
  skip_if_not_installed("future")
  assign("mervak_test_k", 3000, envir = globalenv())
  assign("mervak_test_more", eval(quote(function(x) x + mervak_test_k), globalenv()),
         envir = globalenv())
  on.exit(rm("mervak_test_k", "mervak_test_more", envir = globalenv()), add = TRUE)
  # local(), as a user's script writes it: a helper of its own that calls a
  # helper of the global environment, and a constant of the global one.
  model <- eval(quote(local({
    base <- 9000
    cost <- function(p) mervak_test_more(p$c_trt) + base - mervak_test_k
    function(p) sick_sicker(c_trt = cost(p))
  })), globalenv())
  sets <- data.frame(c_trt = c(5000, 6000, 7000))
  sequential <- cohort_psa(sets, model, 1L, steps = 3)
  expect_equal(sequential$mean[, "treatment", "cost"],
               cohort_psa(sets, function(p) sick_sicker(c_trt = p$c_trt + 9000), 1L,
                          steps = 3)$mean[, "treatment", "cost"])
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::multisession, workers = 2)
  expect_identical(cohort_psa(sets, model, 1L, steps = 3), sequential)
  expect_identical(simulate_psa(sets, model, rep(1L, 20), steps = 3, seed = 1)$mean,
                   {future::plan(future::sequential)
                    simulate_psa(sets, model, rep(1L, 20), steps = 3, seed = 1)$mean})
})

test_that("the states of a run are the same whichever way the start's codes are collected", {
  # The table of the range is taken only for positive integer codes in a
  # range close to the start's length; every other start goes through
  # unique(). Either way the run's states are those of unique().
  starts <- list(
    few_states = rep(c(3L, 1L, 3L), 2000L),
    with_na = c(rep(2L, 5000L), NA, 7L),
    all_na = rep(NA_integer_, 5000L),
    no_row_code = c(rep(1L, 5000L), -1L),
    zero = c(0L, rep(2L, 5000L)),
    wide_range = c(1L, rep(2L, 10L), 100000L),
    at_the_range_limit = c(rep(1L, 9L), 40L),
    largest_code = c(1L, .Machine$integer.max),
    doubles = c(1, 2, 2, 5),
    empty = integer()
  )
  plans <- list(list(from_codes = 1:2, to_codes = c(2L, 9L)))
  by_unique <- function(start) {
    codes <- unique(c(unique(start), 1:2, 9L))
    c(sort(unique(c(codes[!is.na(codes)], -1L))), NA_integer_)
  }
  for (name in names(starts)) {
    start <- starts[[name]]
    expect_identical(mervak:::run_states(start, plans), by_unique(start), info = name)
    present <- mervak:::start_codes_present(start)
    expect_setequal(present[!is.na(present)], unique(start[!is.na(start)]))
    expect_identical(typeof(present), typeof(start), info = name)
  }
})
