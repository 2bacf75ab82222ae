# Covers the native generators (src/uniforms.cpp, src/streams.cpp).
#
# A run makes the uniform numbers of R's Mersenne-Twister and L'Ecuyer-CMRG
# generators itself: they must be R's numbers, in R's order, with R's
# generator left where R would leave it.

# The run of `steps` steps as a loop of the one-step batch, which draws
# through R's own unif_rand().
batch_loop <- function(start, steps, m) {
  current <- start
  out <- matrix(current, ncol = 1)
  for (s in seq_len(steps)) {
    current <- draw_next_state_batch(cbind(rep(0, length(current)), current), m)
    out <- cbind(out, current)
  }
  unname(out)
}

test_that("runs draw R's numbers and leave R's generator where R would", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  m <- health_transitions
  # Numbers used before the run put it anywhere in a block of the
  # Mersenne-Twister, on a block's edge included; runs of 0, 1 and many
  # units cross the edges of blocks.
  cases <- expand.grid(kind = c("Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill"),
                       used = c(0, 1, 623, 624, 625, 1247), units = c(0, 1, 700),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    RNGkind(case$kind)
    start <- rep(1:3, length.out = case$units)
    set.seed(i)
    stats::runif(case$used)
    run <- simulate_trajectories(start, 3, m)
    after_run <- .Random.seed
    set.seed(i)
    stats::runif(case$used)
    expect_identical(unname(unclass(run)), batch_loop(start, 3, m),
                     label = paste(case, collapse = " "))
    expect_identical(after_run, .Random.seed, label = paste(case, collapse = " "))
  }
})

test_that("strategies in lockstep and replications keep R's stream", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    RNGkind(kind)
    set.seed(5)
    two <- simulate_outcomes(rep(1L, 900), 4, sick_sicker(), keep = "trajectories")
    after <- .Random.seed
    set.seed(5)
    alone <- batch_loop(rep(1L, 900), 4, sick_sicker()$usual$transition_matrix)
    expect_identical(unname(unclass(two$trajectories$usual)), alone, label = kind)
    expect_identical(after, .Random.seed, label = kind)
  }
})

test_that("a run stopped by an error leaves the generator after the numbers it drew", {
  m <- health_transitions
  failing <- function(states, time_in_state, step, covariates) {
    if (step == 3) stop("no rows at step 3")
    r <- matrix(m[1, ], length(states), 4, byrow = TRUE, dimnames = list(NULL, 1:4))
    r
  }
  set.seed(2)
  expect_error(simulate_trajectories(rep(1L, 50), 5, m, unit_risks = failing),
               "no rows at step 3")
  stopped <- .Random.seed
  set.seed(2)
  stats::runif(100)  # two steps of 50 units
  expect_identical(stopped, .Random.seed)
  # A function that reads the generator's state during the run sees the
  # state the run has reached.
  seen <- list()
  peeking <- function(states, time_in_state, step, covariates) {
    seen[[step]] <<- get(".Random.seed", envir = globalenv())
    matrix(m[1, ], length(states), 4, byrow = TRUE, dimnames = list(NULL, 1:4))
  }
  set.seed(3)
  simulate_trajectories(rep(1L, 10), 2, m, unit_risks = peeking)
  set.seed(3)
  stats::runif(10)
  expect_identical(seen[[2]], .Random.seed)
})
