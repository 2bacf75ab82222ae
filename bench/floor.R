# The floor loop of bench/floor.cpp and the checks that it gives mervak's
# numbers: sourced by bench/run.R, which times each of mervak's runs against
# the floor's run of the same model in the same bench::mark() call.
#
# floor_of_trajectories(start, steps, m): the trajectories of
#   simulate_trajectories(start, steps, m) for states coded by their rows.
# floor_of_means(start, steps, strategies, discount): the means of
#   simulate_outcomes(start, steps, strategies, discount = discount) for
#   strategies of one matrix each, values of states and no other feature.
# check_floor(): stops unless both give mervak's numbers, from the same
#   seed, with R's generator left in the same state.
Rcpp::sourceCpp(file.path("bench", "floor.cpp"))

floor_states <- function(m) {
  stopifnot(is.matrix(m), nrow(m) == ncol(m),
            identical(rownames(m), colnames(m)),
            all(apply(m, 1L, function(p) !is.unsorted(cumsum(p)))))
  rownames(m)
}

# State codes of `start` as 1-based rows of m.
floor_start <- function(start, m) {
  rows <- match(as.character(start), floor_states(m))
  stopifnot(!anyNA(rows))
  rows
}

floor_of_trajectories <- function(start, steps, m) {
  floor_trajectories(floor_start(start, m), as.integer(steps), unname(m))
}

floor_of_means <- function(start, steps, strategies, discount) {
  matrices <- lapply(strategies, function(s) unname(s$transition_matrix))
  states <- floor_states(strategies[[1L]]$transition_matrix)
  stopifnot(length(states) <= 64L)  # the narrow tables alone
  outcomes <- names(strategies[[1L]]$values)
  values <- lapply(strategies, function(s) {
    stopifnot(length(s$transition_values) == 0L, identical(names(s$values), outcomes))
    vapply(s$values, function(v) {
      x <- numeric(length(states))
      x[match(names(v), states)] <- v
      x
    }, numeric(length(states)))
  })
  shared <- c(FALSE, vapply(seq_along(matrices)[-1L], function(k) {
    identical(matrices[[k]], matrices[[k - 1L]])
  }, logical(1)))
  # The weights of the package's own timing (every step, discounted), from
  # a run of one unit that leaves R's generator as it was.
  seed <- .Random.seed
  weights <- simulate_outcomes(start[1L], steps, strategies[1L], discount = discount)$weights$state
  assign(".Random.seed", seed, envir = globalenv())
  means <- floor_means(floor_start(start, strategies[[1L]]$transition_matrix), as.integer(steps),
                       matrices, values, unname(weights), shared)
  dimnames(means) <- list(strategy = names(strategies), outcome = outcomes)
  means
}

check_floor <- function() {
  same <- function(what, ours, theirs, seed_after) {
    if (!identical(ours, theirs) || !seed_after) {
      stop(sprintf("the floor does not give mervak's %s", what), call. = FALSE)
    }
  }
  seeded <- function(seed, expr) {
    set.seed(seed)
    value <- expr
    list(value = value, seed = .Random.seed)
  }
  for (k in c(10L, 500L)) {
    m <- random_matrix(k)
    start <- sample.int(k, 5000L, replace = TRUE)
    ours <- seeded(1, simulate_trajectories(start, 7L, m, from_codes = seq_len(k),
                                            to_codes = seq_len(k)))
    theirs <- seeded(1, floor_of_trajectories(start, 7L, m))
    same(sprintf("trajectories at %d states", k), unname(unclass(ours$value)), theirs$value,
         identical(ours$seed, theirs$seed))
  }
  m10 <- random_matrix(10L)
  values <- list(cost = setNames(runif(10, 0, 1000), 1:10), qaly = setNames(runif(10), 1:10))
  study <- strategy(m10, values = values)
  models <- list(
    `one strategy` = list(usual = study),
    `two strategies, one matrix` =
      list(usual = study, other = strategy(m10, values = lapply(values, `*`, 2))),
    `two strategies, two matrices` =
      list(usual = study, other = strategy(random_matrix(10L), values = lapply(values, `*`, 2))),
    `Sick-Sicker` = sick_sicker(),
    `Sick-Sicker, states by name` = lapply(sick_sicker(), function(s) {
      named <- c("H", "S1", "S2", "D")
      dimnames(s$transition_matrix) <- list(named, named)
      s$values <- lapply(s$values, function(v) setNames(v, named[1:3]))
      s
    })
  )
  for (name in names(models)) {
    start <- switch(name, `Sick-Sicker` = rep(1L, 5000L), `Sick-Sicker, states by name` = rep("H", 5000L),
                    sample.int(10L, 5000L, replace = TRUE))
    ours <- seeded(2, simulate_outcomes(start, 9L, models[[name]], discount = 0.03)$mean)
    theirs <- seeded(2, floor_of_means(start, 9L, models[[name]], 0.03))
    same(sprintf("means (%s)", name), ours$value, theirs$value,
         identical(ours$seed, theirs$seed))
  }
  invisible(TRUE)
}
