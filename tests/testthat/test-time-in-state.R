# Covers input-time.R.
#
# Time in state: clocks kept natively, matrices by time in state, spells.

test_that("matrices by time in state draw what the hand-made tunnel states draw", {
  longest <- 30L
  tunnel <- tunnel_sick_sicker(longest)$usual$transition_matrix
  start <- rep(c(1L, 2L, 3L), 100)
  tunnel_start <- c(1L, 2L, 3L + longest)[match(start, 1:3)]
  set.seed(11)
  expanded <- simulate_trajectories(tunnel_start, 30, tunnel)
  after_expanded <- .Random.seed
  set.seed(11)
  by_time <- simulate_trajectories(start, 30, by_duration(extended_matrices(longest)),
                                   spells = list(sick = 2:3), keep = "clocks")
  expect_identical(.Random.seed, after_expanded)
  expect_identical(unname(unclass(by_time)[, ]),
                   unname(matrix(tunnel_state(unclass(expanded), longest), nrow(expanded))))
  # The clock is the time in the tunnel: S1 at time d is 2 + d, S2 3 + longest + d.
  codes <- unclass(expanded)
  sick_time <- ifelse(codes >= 2 & codes <= 2 + longest, codes - 2L,
                      ifelse(codes >= 3 + longest & codes <= 3 + 2 * longest,
                             codes - 3L - longest, NA))
  clocks <- attr(by_time, "clocks")
  expect_identical(unname(clocks[!is.na(sick_time)]), as.integer(sick_time[!is.na(sick_time)]))
})

test_that("clocks count steps in the state or spell and restart on leaving it", {
  m <- matrix(0, 3, 3, dimnames = list(1:3, 1:3))
  m[1, 2] <- m[2, 3] <- m[3, 3] <- 1  # 1 -> 2 -> 3, then stays
  run <- simulate_trajectories(c(1L, 3L), 4, m, keep = "clocks")
  expect_identical(unname(attr(run, "clocks")), rbind(c(0L, 0L, 0L, 1L, 2L), 0:4))
  spelled <- simulate_trajectories(c(1L, 3L), 4, m, spells = list(2:3), keep = "clocks")
  expect_identical(unname(attr(spelled, "clocks")), rbind(c(0L, 0L, 1L, 2L, 3L), 0:4))
  # By label, and the last matrix standing for longer times.
  named <- m
  dimnames(named) <- list(c("a", "b", "c"), c("a", "b", "c"))
  stay <- named
  stay[] <- diag(3)
  run <- simulate_trajectories("a", 8, by_duration(stay, stay, named), keep = "clocks")
  expect_identical(unname(unclass(run)[1, ]), rep(c("a", "b", "c"), c(3, 3, 3)))
  expect_identical(unname(attr(run, "clocks")[1, ]), c(0:2, 0:2, 0:2))
  expect_error(simulate_trajectories("a", 2, named, spells = list(c("b", "x"))),
               "`spells` has labels that name no state of the run: \"x\".", fixed = TRUE)
  expect_error(simulate_trajectories(1L, 2, m, spells = list(1:2, 2:3)),
               "`spells` must give each state at most once", fixed = TRUE)
})

test_that("without time in state a run with clocks keeps its draws", {
  set.seed(3)
  plain <- simulate_trajectories(rep(1:4, 25), 10, health_transitions)
  set.seed(3)
  clocked <- simulate_trajectories(rep(1:4, 25), 10, health_transitions, keep = "clocks",
                                   spells = list(2:3))
  expect_identical(as.vector(unclass(clocked)), as.vector(unclass(plain)))
})

test_that("per-unit rows and rate multipliers of 1 give the matrices' draws", {
  m <- health_transitions
  start <- rep(1:4, 30)
  plain <- record_run(4, simulate_trajectories(start, 8, m))
  ones <- function(states, time_in_state, step, covariates) {
    matrix(1, length(states), 2, dimnames = list(NULL, c("1->2", "2->4")))
  }
  own_rows <- function(states, time_in_state, step, covariates) {
    m[match(states, rownames(m)), , drop = FALSE]
  }
  for (risks in list(ones, own_rows)) {
    run <- record_run(4, simulate_trajectories(start, 8, m, unit_risks = risks))
    expect_identical(as.vector(unclass(run$value)), as.vector(unclass(plain$value)))
    expect_identical(run$seed, plain$seed)
  }
})

test_that("the per-step function sees states, clocks, steps and covariates", {
  named <- health_transitions
  dimnames(named) <- list(c("H", "S1", "S2", "D"), c("H", "S1", "S2", "D"))
  seen <- list()
  record <- function(states, time_in_state, step, covariates) {
    seen[[step]] <<- list(states = states, time = time_in_state, x = covariates$x)
    cbind("H->S1" = covariates$x)
  }
  set.seed(5)
  run <- simulate_trajectories(rep("H", 6), 3, named, unit_risks = record,
                               covariates = data.frame(x = 1:6), keep = "clocks")
  expect_length(seen, 3)
  for (step in 1:3) {
    expect_identical(seen[[step]]$states, unname(unclass(run)[, step]))
    expect_identical(seen[[step]]$time, unname(attr(run, "clocks")[, step]))
    expect_identical(seen[[step]]$x, 1:6)
  }
})

test_that("rate multipliers move the difference from staying to the transition", {
  m <- health_transitions
  multiplier <- rep(c(1, 4), 3000)
  set.seed(6)
  run <- simulate_trajectories(rep(1L, 6000), 1, m,
                               unit_risks = function(states, time_in_state, step, covariates) {
                                 cbind("1->2" = covariates$m)
                               }, covariates = data.frame(m = multiplier))
  sick <- unclass(run)[, 2] == 2
  expected <- 1 - (1 - m[1, 2])^4
  share <- mean(sick[multiplier == 4])
  expect_lt(abs(share - expected), 4 * sqrt(expected * (1 - expected) / 3000))
  bad <- list(
    list(function(...) 1, "`unit_risks` must return a numeric matrix"),
    list(function(states, ...) cbind("9" = rep(1, length(states))), "no matrix has, or a state twice: \"9\""),
    list(function(states, ...) cbind("1->9" = rep(1, length(states))), "the transition \"1->9\"")
  )
  for (case in bad) {
    expect_error(simulate_trajectories(1:2, 1, m, unit_risks = case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("the extended model's simulated means agree with the exact tunnel cohort", {
  units <- 4000L
  # The utility modifier X from a stream of its own, apart from the draws.
  set.seed(99)
  x <- stats::runif(units, 0.95, 1.05)
  set.seed(12)
  run <- simulate_outcomes(rep(1L, units), 30, extended_strategies(), discount = 0.03,
                           spells = list(sick = 2:3), covariates = data.frame(X = x))
  exact <- cohort_outcomes(1L, 30, tunnel_sick_sicker(), discount = 0.03)
  expect_true(all(abs(run$mean - exact$mean) < 4 * run$se))
  # Without the modifier's spread and with a long tunnel, the codes agree
  # exactly with the expanded model's run from the same seed.
  set.seed(13)
  simulated <- simulate_outcomes(rep(1L, 300), 30, extended_strategies(), discount = 0.03,
                                 spells = list(2:3), covariates = data.frame(X = rep(1, 300)))
  set.seed(13)
  expanded <- simulate_outcomes(rep(1L, 300), 30, tunnel_sick_sicker(), discount = 0.03)
  expect_equal(simulated$totals, expanded$totals, tolerance = 1e-12)
  # The cohort reads the multiplier's covariate as the simulation does.
  expect_error(cohort_outcomes(1L, 2, extended_strategies()),
               "names the covariate \"X\", which `covariates` does not have", fixed = TRUE)
})

test_that("replications of trajectories follow clocks as a single run does", {
  move <- matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  stay <- diag(2)
  dimnames(stay) <- list(1:2, 1:2)
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  runs <- simulate_replications(rep(1L, 40), 4, by_duration(move, stay), 2,
                                keep = "trajectories", seed = 5)
  stream <- mervak:::replication_tasks(mervak:::base_stream_seed(5), 2, 40)[[1]]$seed
  assign(".Random.seed", stream, envir = globalenv())
  alone <- simulate_trajectories(rep(1L, 40), 4, by_duration(move, stay))
  expect_identical(unclass(runs$trajectories[[2]]), unclass(alone))
  # Units that stayed one step never move again.
  expect_true(all(alone[, "4"] == alone[, "1"]))
})
