# Covers the arguments of every exported function.
#
# One word per idea across the exports: `start`, `keep`, `which`,
# `reference` and `seed` mean the same in every function that takes them.

state_labels <- c("H", "S1", "S2", "D")
labelled_transitions <- health_transitions
dimnames(labelled_transitions) <- list(state_labels, state_labels)

# Two strategies on one matrix, with values named by the matrix's states.
two_strategies <- function(m, states, c_trt = 500) {
  values <- function(cost, qaly) {
    list(cost = stats::setNames(cost, states), qaly = stats::setNames(qaly, states))
  }
  list(usual = strategy(m, values = values(c(0, 1000, 3000, 0), c(1, 0.75, 0.5, 0))),
       treatment = strategy(m, values = values(c(c_trt, 1000 + c_trt, 3000 + c_trt, 0),
                                               c(1, 0.8, 0.6, 0))))
}
coded <- two_strategies(health_transitions, 1:4)
named <- two_strategies(labelled_transitions, state_labels)
vocabulary_sets <- data.frame(c_trt = c(400, 600, 800))

test_that("`start` takes codes, or labels of named states, in every runner", {
  codes <- rep(1:2, 10)
  labels <- rep(c("H", "S1"), 10)
  # What each runner gives for a start, with the strategies that name the
  # states the way the start does.
  runners <- list(
    simulation_model = function(start, s) simulation_model(start = start, s)$start_codes,
    simulate_trajectories = function(start, s) {
      set.seed(3)
      run <- simulate_trajectories(start = start, 4, s$usual$transition_matrix)
      states <- unclass(run)[, ]
      if (is.character(states)) states <- matrix(match(states, state_labels), nrow(states))
      unname(states)
    },
    simulate_outcomes = function(start, s) {
      set.seed(3)
      simulate_outcomes(start = start, 4, s, discount = 0.03)$mean
    },
    cohort_outcomes = function(start, s) cohort_outcomes(start = start, 4, s)$mean,
    simulate_replications = function(start, s) {
      simulate_replications(start = start, 4, s, replications = 2, seed = 3)$runs[[2]]$mean
    },
    simulate_psa = function(start, s) {
      model <- function(p) two_strategies(s$usual$transition_matrix,
                                          rownames(s$usual$transition_matrix), p$c_trt)
      simulate_psa(vocabulary_sets, model, start = start, steps = 4, seed = 3)$mean
    },
    sensitivity_oneway = function(start, s) {
      model <- function(p) two_strategies(s$usual$transition_matrix,
                                          rownames(s$usual$transition_matrix), p$c_trt)
      ranges <- data.frame(parameter = "c_trt", base = 500, low = 400, high = 600)
      sensitivity_oneway(ranges, model, start = start, steps = 4, wtp = 1000)$table
    }
  )
  for (name in names(runners)) {
    by_codes <- runners[[name]](codes, coded)
    expect_equal(runners[[name]](labels, named), by_codes, label = name)
    expect_equal(runners[[name]](factor(labels, state_labels), named), by_codes,
                 label = paste(name, "(factor)"))
  }
  expect_error(simulate_outcomes(start = c("H", "X"), 2, named),
               "`start` has labels that name no state of the matrices: \"X\".", fixed = TRUE)
  expect_error(simulate_outcomes(start = 1:2, 2, named),
               "`start` must be labels of states", fixed = TRUE)
})

test_that("every runner's `keep` takes the shared words it can keep and names them when refusing", {
  words <- c("trajectories", "clocks", "occupancy", "transitions", "outcomes")
  runners <- list(
    "simulate_trajectories()" = list(
      run = function(keep) simulate_trajectories(1:4, 2, health_transitions, keep = keep),
      can = c("trajectories", "clocks")),
    "simulate_outcomes()" = list(
      run = function(keep) simulate_outcomes(1:4, 2, coded, keep = keep),
      can = c("outcomes", "occupancy", "transitions", "trajectories")),
    "simulate_replications()" = list(
      run = function(keep) simulate_replications(1:4, 2, health_transitions, 1, keep = keep, seed = 1),
      can = c("occupancy", "trajectories")),
    "simulate_replications() with strategies" = list(
      run = function(keep) simulate_replications(1:4, 2, coded, 1, keep = keep, seed = 1),
      can = c("outcomes", "occupancy", "transitions"))
  )
  for (runner in names(runners)) {
    case <- runners[[runner]]
    can <- paste0("\"", case$can, "\"", collapse = ", ")
    for (word in words) {
      if (word %in% case$can) {
        expect_no_error(case$run(word))
      } else {
        expect_error(case$run(word),
                     sprintf("`keep` must name what %s can keep: %s (not \"%s\").",
                             runner, can, word),
                     fixed = TRUE, label = paste(runner, word))
      }
    }
    for (bad in list(NA_character_, character(), TRUE)) {
      expect_error(case$run(bad), sprintf("`keep` must name what %s can keep: %s.", runner, can),
                   fixed = TRUE, label = paste(runner, deparse(bad)))
    }
  }
})

test_that("what `keep` names is what the result holds", {
  set.seed(5)
  plain <- simulate_trajectories(1:4, 3, health_transitions)
  set.seed(5)
  clocked <- simulate_trajectories(1:4, 3, health_transitions, keep = c("trajectories", "clocks"))
  set.seed(5)
  expect_identical(simulate_trajectories(1:4, 3, health_transitions, keep = "clocks"), clocked)
  expect_null(attr(plain, "clocks"))
  expect_identical(dim(attr(clocked, "clocks")), dim(plain))
  expect_identical(unclass(clocked)[, ], unclass(plain)[, ])

  set.seed(5)
  outcomes <- simulate_outcomes(1:4, 3, coded)
  set.seed(5)
  with_runs <- simulate_outcomes(1:4, 3, coded, keep = c("outcomes", "trajectories"))
  expect_null(outcomes$trajectories)
  expect_named(with_runs$trajectories, c("usual", "treatment"))
  with_runs["trajectories"] <- list(NULL)
  expect_identical(with_runs, outcomes)

  counted <- simulate_replications(1:4, 3, health_transitions, 2, seed = 5)
  kept <- simulate_replications(1:4, 3, health_transitions, 2, seed = 5,
                                keep = c("occupancy", "trajectories"))
  expect_null(counted$trajectories)
  expect_length(kept$trajectories, 2L)
  expect_identical(kept$occupancy, counted$occupancy)
  # Both kinds of replications are replications.
  expect_s3_class(simulate_replications(1:4, 3, coded, 1, seed = 5),
                  c("mervak_outcome_replications", "mervak_replications"), exact = TRUE)
})

test_that("`which` picks replications and parameter sets alike", {
  replications <- function(which) {
    simulate_replications(rep(1:2, 5), 3, coded, replications = 3, which = which, seed = 9)
  }
  psa <- function(which) {
    simulate_psa(vocabulary_sets, function(p) two_strategies(health_transitions, 1:4, p$c_trt),
                 rep(1:2, 5), steps = 3, which = which, seed = 9)
  }
  full <- replications(NULL)
  alone <- replications(c(3, 1))
  expect_identical(alone$replications, c(3L, 1L))
  expect_identical(alone$runs, full$runs[c(3, 1)])
  full <- psa(NULL)
  alone <- psa(c(3, 1))
  expect_identical(alone$sets, c(3L, 1L))
  expect_identical(unname(alone$mean), unname(full$mean[c(3, 1), , , drop = FALSE]))
  cases <- list(list(run = replications, what = "replication"), list(run = psa, what = "set"))
  for (case in cases) {
    for (bad in list(4, 0, c(1, 1), 1.5, "a")) {
      expect_error(case$run(bad),
                   sprintf("`which` must give distinct %s numbers between 1 and 3.", case$what),
                   fixed = TRUE, label = paste(case$what, deparse(bad)))
    }
  }
})

test_that("`reference` is a strategy's name or number wherever it is taken", {
  psa <- simulate_psa(vocabulary_sets, function(p) two_strategies(health_transitions, 1:4, p$c_trt),
                      rep(1L, 10), steps = 3, seed = 2)
  ranges <- data.frame(parameter = "c_trt", base = 500, low = 400, high = 600)
  summaries <- list(
    outcomes = function(reference) {
      set.seed(2)
      summary(simulate_outcomes(rep(1L, 10), 3, coded), reference = reference)
    },
    cohort = function(reference) summary(cohort_outcomes(1L, 3, coded), reference = reference),
    replications = function(reference) {
      summary(simulate_replications(rep(1L, 10), 3, coded, 2, seed = 2), reference = reference)
    },
    psa = function(reference) summary(psa, reference = reference),
    sensitivity_oneway = function(reference) {
      sensitivity_oneway(ranges, function(p) two_strategies(health_transitions, 1:4, p$c_trt),
                         start = 1L, steps = 3, wtp = 1000, reference = reference)
    }
  )
  for (name in names(summaries)) {
    by_number <- summaries[[name]](2)
    expect_identical(summaries[[name]]("treatment"), by_number, label = name)
    expect_false(identical(summaries[[name]](1), by_number), label = name)
    for (bad in list(3, "none", c(1, 2))) {
      expect_error(summaries[[name]](bad),
                   "`reference` must be the name or number of a strategy: \"usual\", \"treatment\".",
                   fixed = TRUE, label = paste(name, deparse(bad)))
    }
  }
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(psa, reference = "treatment"))
  expect_error(plot(psa, reference = 3), "`reference` must be the name or number")
})

test_that("`seed` means the same wherever random numbers are made", {
  model <- function(p) two_strategies(health_transitions, 1:4, p$c_trt)
  many_sets <- data.frame(c_trt = seq(100, 900, by = 100))
  psa <- simulate_psa(many_sets, model, rep(1L, 4), steps = 2, seed = 1)
  ranges <- data.frame(parameter = "c_trt", base = 500, low = 400, high = 600)
  makers <- list(
    draw_parameter_sets = function(seed) draw_parameter_sets(3, list(a = normal_dist(0, 1)), seed = seed),
    simulate_replications = function(seed) {
      simulate_replications(1:4, 2, health_transitions, 2, seed = seed)
    },
    simulate_psa = function(seed) simulate_psa(vocabulary_sets, model, 1:4, steps = 2, seed = seed),
    evppi = function(seed) {
      evppi(psa, "c_trt", wtp = 1000, method = "linear", bootstrap = 5, seed = seed)
    },
    sensitivity_oneway = function(seed) {
      sensitivity_oneway(ranges, model, start = 1:4, steps = 2, wtp = 1000,
                         method = "simulation", seed = seed)
    }
  )
  for (name in names(makers)) {
    make <- makers[[name]]
    set.seed(11)
    before <- .Random.seed
    first <- make(4)
    # A whole-number seed: the same result, the caller's generator untouched.
    expect_identical(.Random.seed, before, label = name)
    expect_identical(make(4), first, label = name)
    for (bad in list(1.5, "a", c(1, 2), NA, 2^31)) {
      expect_error(make(bad), "`seed` must be NULL or a single whole number.", fixed = TRUE,
                   label = paste(name, deparse(bad)))
    }
    expect_identical(.Random.seed, before, label = name)
    # No seed: the caller's generator gives the numbers and moves on.
    set.seed(11)
    from_caller <- make(NULL)
    set.seed(11)
    expect_identical(make(NULL), from_caller, label = name)
    expect_false(identical(.Random.seed, before), label = name)
  }
})
