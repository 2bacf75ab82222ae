# Covers study-cohort-psa.R, study-sets.R.
#
# The PSA of the cohort: every set equal to cohort_outcomes() on its
# strategies, whether its numbers were stacked with other sets' or the set
# was run on its own.

ss_sets <- function(n = 12, seed = 3) {
  draw_parameter_sets(n, list(p_hs1 = beta_dist(30, 170), p_s1s2 = beta_dist(20, 170),
                              c_trt = gamma_dist(mean = 12000, sd = 2000),
                              u_trt = beta_dist(95, 5)),
                      seed = seed)
}

# The loop a user would write: cohort_outcomes() on every set's strategies.
cohort_loop <- function(parameters, model, start, steps, ...) {
  means <- lapply(seq_len(nrow(parameters)), function(k) {
    cohort_outcomes(start, steps, model(parameters[k, , drop = FALSE]), ...)$mean
  })
  aperm(simplify2array(means), c(3L, 1L, 2L))
}

expect_same_as_loop <- function(psa, parameters, model, start, steps, ..., label) {
  loop <- cohort_loop(parameters, model, start, steps, ...)
  expect_equal(unname(psa$mean), unname(loop), tolerance = 1e-12, label = label)
  expect_identical(unname(dimnames(psa$mean)[2:3]), unname(dimnames(loop)[2:3]),
                   label = label)
}

test_that("every set equals the cohort of its strategies, for every form of model", {
  parameters <- ss_sets()
  plain <- function(p) do.call(sick_sicker, p)
  # Multipliers of values: stacked, with the factors of the starts.
  multiplied <- function(p) {
    s <- do.call(sick_sicker, p)
    lapply(s, function(x) {
      strategy(x$transition_matrix, x$values,
               value_multipliers = list(cost = c("2" = "w", "3" = "w")))
    })
  }
  # Values by time in state and matrices by step: run set by set.
  by_time <- function(p) {
    s <- do.call(sick_sicker, p)
    m <- s$usual$transition_matrix
    list(usual = strategy(m, list(cost = by_duration(c("2" = 6000), c("2" = p$c_trt / 4)))),
         treatment = strategy(rep(list(m), 10), list(cost = c("2" = p$c_trt))))
  }
  # A form that changes with the set: odd sets of one form, even of another.
  mixed <- function(p) if (p$p_hs1 > 0.15) by_time(p) else
    lapply(by_time(p), function(x) strategy(health_transitions, x$values))
  # The same model written in another order in some sets (states of the
  # matrix and of the values reversed): only the numbers in the first
  # set's order may be stacked with it.
  reordered <- function(p) {
    s <- do.call(sick_sicker, p)
    if (p$p_hs1 > 0.15) return(s)
    lapply(s, function(x) {
      m <- x$transition_matrix[4:1, 4:1]
      strategy(m, lapply(x$values, rev))
    })
  }
  # Matrices by step (death from H rising with the step): stacked as well.
  by_step <- function(p) {
    s <- do.call(sick_sicker, p)
    rising <- lapply(1:10, function(t) {
      m <- s$usual$transition_matrix
      m[1, 4] <- m[1, 4] * (1 + t / 5)
      m[1, 1] <- 1 - sum(m[1, -1])
      m
    })
    list(usual = strategy(rising, s$usual$values), treatment = strategy(rising, s$treatment$values))
  }
  start <- c(1L, 1L, 2L, 3L)
  first <- mervak:::cohort_set_setup(by_step(parameters[1, ]), list(start = start),
                                     list(steps = 10, discount = 0, timing = "every_step"))
  expect_false(is.null(mervak:::batch_layout(by_step(parameters[1, ]), first)))
  w <- data.frame(w = c(0.5, 1.5, 2, 1))
  cases <- list(
    list(label = "plain", model = plain, args = list()),
    list(label = "multipliers", model = multiplied, args = list(covariates = w)),
    list(label = "by time in state", model = by_time, args = list(spells = list(2:3))),
    list(label = "mixed forms", model = mixed, args = list()),
    list(label = "reordered", model = reordered, args = list()),
    list(label = "matrices by step", model = by_step, args = list())
  )
  for (case in cases) {
    for (timing in c("every_step", "half_cycle", "average_middle")) {
      args <- c(list(steps = 10, discount = 0.03, timing = timing), case$args)
      psa <- do.call(cohort_psa, c(list(parameters, case$model, start), args))
      expect_s3_class(psa, "mervak_psa")
      expect_identical(psa$method, "cohort")
      expect_true(all(psa$se == 0))
      do.call(expect_same_as_loop, c(list(psa, parameters, case$model, start),
                                     args, label = paste(case$label, timing)))
    }
  }
})

test_that("a set rerun alone gives what it gave in the full run, on the same model streams", {
  parameters <- ss_sets(8)
  # The model draws: its numbers come from the set's own stream.
  drawing <- function(p) do.call(sick_sicker, c(as.list(p), c_h = stats::runif(1, 1000, 3000)))
  full <- cohort_psa(parameters, drawing, 1L, steps = 10, seed = 7)
  for (sets in list(5L, c(8L, 2L))) {
    alone <- cohort_psa(parameters, drawing, 1L, steps = 10, seed = 7, which = sets)
    expect_identical(unname(alone$mean), unname(full$mean[sets, , , drop = FALSE]))
    expect_identical(alone$sets, sets)
  }
  # The streams reached one from another are those jumped to directly.
  base <- mervak:::base_stream_seed(11)
  sets <- c(3L, 1L, 2L, 40L, 41L, 7L)
  expect_identical(mervak:::model_streams(base, 50L, sets),
                   lapply(sets, function(k) mervak:::model_stream(base, 50L, k)))
  # With a seed the caller's generator is left alone.
  set.seed(1)
  expected <- runif(1)
  set.seed(1)
  cohort_psa(parameters, drawing, 1L, steps = 5, seed = 7)
  expect_identical(runif(1), expected)
})

test_that("the analyses of a simulated PSA take the cohort PSA", {
  parameters <- ss_sets(30)
  psa <- cohort_psa(parameters, function(p) do.call(sick_sicker, p), 1L, steps = 20,
                    discount = 0.03)
  wtp <- c(2e4, 1e5)
  curve <- ceac(psa, wtp = wtp)
  nmb <- function(s, w) w * psa$mean[, s, "qaly"] - psa$mean[, s, "cost"]
  shares <- vapply(wtp, function(w) mean(nmb("treatment", w) > nmb("usual", w)), numeric(1))
  found <- curve$probability[curve$strategy == "treatment"]
  expect_equal(found, shares)
  expect_output(print(psa), "exact cohort over 20 steps")
  expect_s3_class(summary(psa), "mervak_psa_summary")
  expect_true(all(is.finite(evpi(psa, wtp = wtp)$evpi)))
  expect_true(is.data.frame(as.data.frame(psa)))
})

test_that("bad sets and models are refused with the set named", {
  parameters <- ss_sets(6)
  # Set 4's matrix rows do not sum to 1: it is stacked with the others but
  # refused with the set's number, as cohort_outcomes() refuses it.
  leaky <- function(p) {
    s <- do.call(sick_sicker, p)
    if (p$p_hs1 == parameters$p_hs1[4]) s$usual$transition_matrix[1, 1] <- 0.5
    s
  }
  err <- expect_error(cohort_psa(parameters, leaky, 1L, steps = 5), class = "mervak_set_error")
  expect_identical(err$set, 4L)
  expect_match(conditionMessage(err), "Parameter set 4 failed")
  renamed <- function(p) {
    s <- do.call(sick_sicker, p)
    if (p$p_hs1 == parameters$p_hs1[3]) names(s) <- c("usual", "other")
    s
  }
  err <- expect_error(cohort_psa(parameters, renamed, 1L, steps = 5), class = "mervak_set_error")
  expect_identical(err$set, 3L)
  # A later set that returns something else than the first set's strategies
  # is refused as cohort_outcomes() refuses it, with the set named.
  others <- list(matrix = function(s) s$usual$transition_matrix,
                 numbers = function(s) list(usual = 1, treatment = 2),
                 one_strategy = function(s) s$usual)
  for (other in others) {
    switching <- function(p) {
      s <- do.call(sick_sicker, p)
      if (p$p_hs1 == parameters$p_hs1[2]) other(s) else s
    }
    err <- expect_error(cohort_psa(parameters, switching, 1L, steps = 5),
                        class = "mervak_set_error")
    expect_identical(err$set, 2L)
  }
  risky <- function(p) list(a = strategy(health_transitions, unit_risks = function(...) NULL))
  expect_error(cohort_psa(parameters, risky, 1L, steps = 5), "no exact form for per-unit risks")
  expect_error(cohort_psa(parameters[0, ], leaky, 1L, steps = 5), "one row per parameter set")
  expect_error(cohort_psa(parameters, leaky, 1L, steps = 5, which = 9), "`which` must give")
})

test_that("the compiled cohort refuses input of the wrong shape with an R error", {
  model <- mervak:::as_model(c(1L, 2L), strategies = sick_sicker())
  setup <- mervak:::model_setup(model, 4L, 0.03)
  input <- mervak:::cohort_input(setup, 1L)
  input$detail <- FALSE
  routine <- asNamespace("mervak")[["_mervak_cohort_sets"]]
  expect_equal(.Call(routine, input)$mean[, 1],
               unname(cohort_outcomes(c(1L, 2L), 4, sick_sicker(), discount = 0.03)$mean[1, ]))
  broken <- list(
    `short matrices` = list(matrices = input$matrices[-1]),
    `two sets, one set of matrices` = list(sets = 2L),
    `matrix out of range` = list(table_index = input$table_index + 1L),
    `row of no group` = list(row_group = 0L),
    `short weights` = list(state_weights = input$state_weights[-1]),
    `no shares` = list(shares = NULL),
    `short values` = list(values = list(list(state = 1, state_groups = 1L,
                                             state_durations = 1L))),
    `values for 2 of 5 steps` = list(values = lapply(input$values, function(v) {
      v$state_steps <- 2L
      v
    }))
  )
  # Values of states given once stand for every step.
  once <- input
  once$values <- lapply(input$values, function(v) {
    v$state <- v$state[, , 1L, drop = FALSE]
    v$state_steps <- 1L
    v
  })
  expect_identical(.Call(routine, once)$mean, .Call(routine, input)$mean)
  for (name in names(broken)) {
    bad <- input
    bad[names(broken[[name]])] <- broken[[name]]
    expect_error(.Call(routine, bad), "cohort", label = name)
  }
  # The cohort of rates and of values by a clock: its parts are checked
  # before any row is made.
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  rated <- strategy(transition_rates(rate("H", "S", 0.1), rate("H", "D", deaths)),
                    list(cost = c(H = 1, S = 2)))
  model <- simulation_model(c("H", "H"), rated,
                            covariates = data.frame(age = c(50, 60), sex = c("F", "M")))
  input <- mervak:::cohort_input(mervak:::model_setup(model, 3, 0), 1L)
  input$detail <- TRUE
  expect_no_error(.Call(routine, input))
  table <- list(clock = 0L, at = 0, values = matrix(1), unit_columns = integer())
  broken <- list(
    `a column of no state` = list(rate_states = c(1L, 99L, 2L)),
    `no columns` = list(rate_states = integer()),
    `no state for no row` = list(no_row = NA_integer_),
    `units of too few rows` = list(row_units = 1L),
    `codes of too few states` = list(state_codes = 1:2),
    `two sets of rates` = list(sets = 2L),
    `rates that are not a list` = list(rates = 1),
    `values by a clock, no cycle length` = list(values = list(modifyList(
      input$values[[1]], list(clock_factor = table)))),
    `values by age, ages of too few rows` = list(values = list(modifyList(
      input$values[[1]], list(clock_factor = table, cycle_length = 1, start_age = 1))))
  )
  for (name in names(broken)) {
    bad <- input
    bad[names(broken[[name]])] <- broken[[name]]
    expect_error(.Call(routine, bad), "cohort|rates", label = name)
  }
})

test_that("a set's parameters are its row as `[` gives it, whatever the columns", {
  frames <- list(
    numbers = data.frame(a = c(0.1, 0.2, 0.3), b = 1:3),
    text = data.frame(a = c("x", "y", "z"), b = c(TRUE, NA, FALSE)),
    complex_raw = data.frame(a = c(1 + 2i, 0i, NA), b = as.raw(1:3)),
    classes = data.frame(a = factor(c("u", "v", "u")), b = as.Date("2020-01-01") + 0:2),
    row_names = data.frame(a = c(1, 2, 3), row.names = c("r1", "r2", "r3")),
    reordered = data.frame(a = 1:3, b = c(0.5, 1, 2))[c(3, 1, 2), ],
    matrix_column = local({
      d <- data.frame(a = 1:3)
      d$m <- matrix(1:6, 3)
      d
    })
  )
  for (name in names(frames)) {
    parameters <- frames[[name]]
    for (split in c(FALSE, TRUE)) {
      row_of <- mervak:::parameter_rows(parameters, split)
      for (set in c(1L, 3L, 2L)) {
        expect_identical(row_of(set), parameters[set, , drop = FALSE], label = name)
      }
    }
  }
})

test_that("results are identical on any plan and in tasks of any size", {
  parameters <- ss_sets(9)
  # Two forms, so that tasks hold stacked sets and sets run on their own;
  # and a model that draws, on the streams of its sets.
  model <- function(p) {
    made <- do.call(sick_sicker, p)
    made$treatment$values$cost[] <- made$treatment$values$cost * (1 + runif(1) / 10)
    if (p$c_trt > 12000) made$usual$transition_values <- list(cost = diag(4) * 0)
    made
  }
  run <- function() cohort_psa(parameters, model, 1L, steps = 8, discount = 0.03, seed = 4)
  old <- options(mervak.use_future = FALSE)
  reference <- run()
  options(old)
  for (per_task in c(1, 4, 9)) {
    old <- options(mervak.sets_per_task = per_task)
    expect_identical(run(), reference, label = paste("tasks of", per_task))
    options(old)
  }
  on_two_workers({
    expect_no_warning(on_two <- run())
    expect_identical(on_two, reference)
  })
  skip_if_not_installed("progressr")
  # Every set counts once in the progress of the analysis (progressr
  # signals nothing outside an interactive session unless enabled).
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  amounts <- numeric()
  withCallingHandlers(run(), progression = function(p) {
    if (identical(p$type, "update")) amounts <<- c(amounts, p$amount)
  })
  expect_identical(sum(amounts), 9)
})

test_that("the pieces of a PSA run with their own `which` combine into the whole", {
  parameters <- ss_sets(7)
  model <- function(p) do.call(sick_sicker, p)
  for (runner in list(cohort_psa, function(...) simulate_psa(..., seed = 2))) {
    start <- if (identical(runner, cohort_psa)) 1L else rep(1L, 30)
    whole <- runner(parameters, model, start, steps = 5)
    pieces <- c(runner(parameters, model, start, steps = 5, which = 1:3),
                runner(parameters, model, start, steps = 5, which = 4:7))
    expect_identical(pieces, whole)
  }
  a <- cohort_psa(parameters, model, 1L, steps = 5, which = 1:3)
  cases <- list(
    list(function() c(a, a), "share parameter sets \\(1, 2, 3\\)"),
    list(function() c(a, cohort_psa(parameters, model, 1L, steps = 6, which = 4)),
         "not of one analysis"),
    list(function() c(a, cohort_psa(parameters[1:2], model, 1L, steps = 5, which = 4)),
         "not of one analysis"),
    list(function() c(a, list()), "combines results of simulate_psa\\(\\) or cohort_psa\\(\\) only"))
  for (case in cases) expect_error(case[[1]](), case[[2]])
})

test_that("a vectorised model function gives the per-set analysis", {
  parameters <- ss_sets(9)
  per_set <- function(p) do.call(sick_sicker, p)
  # The same model for all sets at once, labelled, as vectorised R writes it.
  states <- c("H", "S1", "S2", "D")
  vectorised <- function(p) {
    n <- nrow(p)
    made <- lapply(seq_len(n), function(i) per_set(p[i, ]))
    m <- array(vapply(made, function(s) s$usual$transition_matrix, matrix(0, 4, 4)),
               c(4, 4, n), list(states, states, NULL))
    by_set <- function(arm, outcome) {
      matrix(t(vapply(made, function(s) s[[arm]]$values[[outcome]], numeric(3))), n, 3,
             dimnames = list(NULL, states[1:3]))
    }
    list(usual = list(transition_matrix = m,
                      values = list(cost = by_set("usual", "cost"), qaly = by_set("usual", "qaly"))),
         treatment = list(transition_matrix = m,
                          values = list(cost = by_set("treatment", "cost"),
                                        qaly = by_set("treatment", "qaly"))))
  }
  expected <- cohort_psa(parameters, per_set, 1L, steps = 10, discount = 0.03)
  found <- cohort_psa(parameters, vectorised, "H", steps = 10, discount = 0.03,
                      vectorised = TRUE)
  expect_equal(unname(found$mean), unname(expected$mean), tolerance = 1e-12)
  expect_identical(dimnames(found$mean)[2:3], dimnames(expected$mean)[2:3])
  some <- cohort_psa(parameters, vectorised, "H", steps = 10, discount = 0.03,
                     vectorised = TRUE, which = c(7, 2))
  expect_equal(unname(some$mean), unname(expected$mean[c(7, 2), , ]), tolerance = 1e-12)
  # Matrices by step: an array of states x states x steps x sets.
  rising <- function(p) {
    s <- per_set(p)
    lapply(s, function(x) {
      strategy(lapply(1:6, function(t) {
        m <- x$transition_matrix
        m[1, 4] <- m[1, 4] * (1 + t / 5)
        m[1, 1] <- 1 - sum(m[1, -1])
        m
      }), x$values)
    })
  }
  rising_sets <- function(p) {
    made <- lapply(seq_len(nrow(p)), function(i) rising(p[i, ]))
    lapply(stats::setNames(nm = c("usual", "treatment")), function(arm) {
      steps <- made[[1]][[arm]]$transition_matrix
      list(transition_matrix = array(unlist(lapply(made, function(s) s[[arm]]$transition_matrix)),
                                     c(4, 4, 6, nrow(p)),
                                     c(dimnames(steps[[1]]), list(NULL, NULL))),
           values = lapply(stats::setNames(nm = c("cost", "qaly")), function(outcome) {
             t(vapply(made, function(s) s[[arm]]$values[[outcome]], numeric(3)))
           }))
    })
  }
  expect_equal(unname(cohort_psa(parameters, rising_sets, 1L, steps = 6, vectorised = TRUE)$mean),
               unname(cohort_psa(parameters, rising, 1L, steps = 6)$mean), tolerance = 1e-12)
  # A set whose matrix breaks the rules is named, as in the per-set analysis.
  broken <- function(p) {
    x <- vectorised(p)
    x$usual$transition_matrix[1, 1, 3] <- 2
    x
  }
  expect_error(cohort_psa(parameters, broken, "H", steps = 5, vectorised = TRUE),
               "Parameter set 3 failed", class = "mervak_set_error")
  expect_error(cohort_psa(parameters, function(p) list(a = 1), "H", steps = 5,
                          vectorised = TRUE),
               "a vectorised `model` must return a named list of strategies")
  expect_error(cohort_psa(parameters, function(p) {
    x <- vectorised(p)
    x$usual$values$cost <- x$usual$values$cost[1:2, ]
    x
  }, "H", steps = 5, vectorised = TRUE), "must have a row for each of the 9 sets")
})
