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

test_that("L'Ecuyer-CMRG made inline gives runif()'s numbers from any seed and position", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  # Rows of 256 equal weights have running sums k / 256, exact in doubles:
  # a unit's next state is ceiling(256 * u), 8 bits of every number.
  bins <- matrix(1 / 256, 256, 256, dimnames = list(1:256, 1:256))
  # Numbers used before the run and numbers the run draws put its start
  # and its end anywhere in a block of 624 numbers made ahead, on the
  # edges included; seeds from set.seed() and from the streams of
  # replications.
  cases <- expand.grid(seed = c(1, 77, 2024), used = c(0, 1, 622, 623, 624, 625, 1248),
                       units = c(1, 3, 623, 624, 625, 1249), stream = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- paste(names(case), case, collapse = " ")
    set.seed(case$seed, kind = "L'Ecuyer-CMRG")
    if (case$stream) {
      assign(".Random.seed", parallel::nextRNGStream(.Random.seed), envir = globalenv())
    }
    seed <- .Random.seed
    stats::runif(case$used)
    run <- simulate_trajectories(rep(1L, case$units), 2, bins, from_codes = 1:256,
                                 to_codes = 1:256)
    after_run <- .Random.seed
    assign(".Random.seed", seed, envir = globalenv())
    stats::runif(case$used)
    u <- matrix(stats::runif(2 * case$units), case$units)
    expect_identical(unname(unclass(run))[, 2:3, drop = FALSE], matrix(as.integer(ceiling(256 * u)), case$units),
                     label = label)
    expect_identical(after_run, .Random.seed, label = label)
  }
})

test_that("replications and parameter sets draw inline what unif_rand() draws", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  # The same streams read through draw_next_state_batch(), which draws by
  # unif_rand(), over more units than a block of numbers and more than one
  # interval between interrupt checks.
  m <- sick_sicker()$usual$transition_matrix
  start <- rep_len(1:4, 3000)
  for (k in c(0, 1, 5)) {
    stream <- set_stream(11, k)
    assign(".Random.seed", stream, envir = globalenv())
    inline <- simulate_trajectories(start, 3, m)
    after <- .Random.seed
    assign(".Random.seed", stream, envir = globalenv())
    expect_identical(unname(unclass(inline)), batch_loop(start, 3, m), label = k)
    expect_identical(after, .Random.seed, label = k)
  }
})

test_that("a word of 0 gets R's fix-up wherever it falls in a block", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("Mersenne-Twister")
  # A number of 0 is fixed up to half of 2^-32 / (1 - 2^-32): above the
  # first column's 1e-10, so the unit leaves state 1; a 0 left as it is
  # would keep it there.
  m <- matrix(c(1e-10, 1 - 1e-10, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
  set.seed(11)
  stats::runif(1)
  words <- .Random.seed
  # The next word read, in the four-word part of a block and in its tail.
  for (position in c(5L, 300L, 621L, 623L)) {
    seed <- words
    seed[2L] <- position
    seed[position + 3L] <- 0L
    assign(".Random.seed", seed, envir = globalenv())
    run <- simulate_trajectories(rep(1L, 3), 2, m)
    after_run <- .Random.seed
    assign(".Random.seed", seed, envir = globalenv())
    expect_identical(unname(unclass(run)), batch_loop(rep(1L, 3), 2, m), label = position)
    expect_identical(unname(unclass(run)[1, 2]), 2L, label = position)
    expect_identical(after_run, .Random.seed, label = position)
  }
})

test_that("L'Ecuyer-CMRG seeds at the edges of their ranges give R's numbers", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("L'Ecuyer-CMRG")
  runif(1)
  kinds <- .Random.seed[1]
  # Seeds of 0 and just below each modulus (as R's signed integers), equal
  # seeds in both components (the difference of the numbers 0, then m1).
  signed <- function(x) as.integer(ifelse(x > 2^31 - 1, x - 2^32, x))
  m1 <- 4294967087
  m2 <- 4294944443
  seeds <- list(c(m1 - 1, m1 - 1, m1 - 1, m2 - 1, m2 - 1, m2 - 1),
                c(0, 0, 1, 0, 0, 1), c(m1 - 1, 0, 1, 0, m2 - 1, 1),
                c(5, 6, 7, 5, 6, 7), c(2^31 + 1, 2^32 - 300, 12345, 2^31 - 1, 2^32 - 30000, 1))
  bins <- matrix(1 / 256, 256, 256, dimnames = list(1:256, 1:256))
  for (words in seeds) {
    seed <- c(kinds, signed(words))
    assign(".Random.seed", seed, envir = globalenv())
    run <- simulate_trajectories(rep(1L, 1300), 2, bins, from_codes = 1:256, to_codes = 1:256)
    after_run <- .Random.seed
    assign(".Random.seed", seed, envir = globalenv())
    u <- matrix(stats::runif(2 * 1300), 1300)
    label <- toString(words)
    expect_identical(unname(unclass(run))[, 2:3], matrix(as.integer(ceiling(256 * u)), 1300),
                     label = label)
    expect_identical(after_run, .Random.seed, label = label)
  }
})
