# Covers sim-replications.R, result-replications.R,
# result-replication-summary.R, result-outcome-replications.R,
# run-streams.R.
#
# The streams the documentation promises: the base seed from one runif(1)
# of the caller's generator (or from `seed`), replication k's stream after k
# nextRNGStream() steps, chunk j's after j - 1 nextRNGSubStream() steps.
documented_stream <- function(base, k, j = 1L) {
  stream <- base
  for (i in seq_len(k)) stream <- parallel::nextRNGStream(stream)
  for (i in seq_len(j - 1L)) stream <- parallel::nextRNGSubStream(stream)
  stream
}

lecuyer_seed <- function(seed) {
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  .Random.seed
}

# simulate_trajectories() on some units, drawing from a given stream.
trajectories_from_stream <- function(stream, start, ...) {
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", stream, envir = globalenv())
  simulate_trajectories(start, ...)
}

# 25,000 units make three chunks of units: two full ones and a part one.
many_units <- rep_len(1:4, 25000)

test_that("each replication and each chunk of units draws from its documented stream", {
  set.seed(11)
  runs <- simulate_replications(many_units, 3, health_transitions,
                                replications = 2, keep = "trajectories")
  set.seed(11)
  base <- lecuyer_seed(floor(runif(1) * 2^31))
  for (k in 1:2) {
    chunks <- lapply(1:3, function(j) {
      units <- ((j - 1) * 10000 + 1):min(25000, j * 10000)
      trajectories_from_stream(documented_stream(base, k, j), many_units[units],
                               steps = 3, transition_matrix = health_transitions)
    })
    expected <- do.call(rbind, lapply(chunks, unclass))
    class(expected) <- class(chunks[[1]])
    expect_identical(runs$trajectories[[k]], expected)
  }
  expect_false(identical(runs$trajectories[[1]], runs$trajectories[[2]]))

  # A given seed stands for the caller's draw.
  with_seed <- simulate_replications(1:4, 2, health_transitions, 3,
                                     keep = "trajectories", seed = 99)
  expect_identical(
    with_seed$trajectories[[3]],
    trajectories_from_stream(documented_stream(lecuyer_seed(99), 3), 1:4,
                             steps = 2, transition_matrix = health_transitions)
  )
})

test_that("a replication rerun alone equals the same replication in the full run", {
  groups <- factor(rep_len(c("a", "b"), 12000))
  safer <- health_transitions
  safer[1, ] <- c(0.97, 0.02, 0.01, 0)
  matrices <- list(a = safer, b = health_transitions)
  run <- function(...) {
    set.seed(5)
    simulate_replications(rep(1L, 12000), 4, matrices, groups = groups,
                          keep = "trajectories", ...)
  }
  full <- run(replications = 4)
  for (k in c(1L, 4L)) {
    alone <- run(replications = 4, which = k)
    expect_identical(alone$replications, k)
    expect_identical(alone$trajectories[[1]], full$trajectories[[k]])
    expect_identical(alone$occupancy[[1]], full$occupancy[[k]])
  }
  # Neither the number of replications nor the order of `which` matters.
  more <- run(replications = 9, which = c(3L, 2L))
  expect_identical(more$replications, c(3L, 2L))
  expect_identical(more$trajectories, full$trajectories[c(3, 2)])
})

test_that("occupancy alone is the occupancy of the trajectories", {
  cases <- list(
    list(start = many_units, matrix = health_transitions, states = NULL),
    # Units leave the matrix's states (code -1) in some replications only.
    list(start = c(1L, 2L, 2L, 9L),
         matrix = matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE,
                         dimnames = list(1:2, c(1, 3))),
         states = NULL),
    list(start = many_units[1:50], matrix = health_transitions,
         states = c(4L, 2L, 7L))
  )
  for (case in cases) {
    run <- function(keep) {
      # Unit 4 starts with no row; state 3 is reached and has none.
      without_start_warnings(
        simulate_replications(case$start, 3, case$matrix, replications = 3,
                              keep = keep, states = case$states, seed = 8,
                              check_matrices = FALSE)
      )
    }
    counted <- run("occupancy")
    kept <- run("trajectories")
    expect_null(counted$trajectories)
    expect_identical(counted$occupancy, kept$occupancy)
    expect_identical(
      counted$occupancy,
      lapply(kept$trajectories, state_occupancy, states = case$states)
    )
  }
})

test_that("the caller's generator moves on by one runif(1) and keeps its kind", {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
  kinds <- list(
    c("Mersenne-Twister", "Inversion", "Rejection"),
    c("Mersenne-Twister", "Box-Muller", "Rounding"),
    c("Knuth-TAOCP-2002", "Inversion", "Rejection"),
    c("L'Ecuyer-CMRG", "Inversion", "Rejection")
  )
  results <- lapply(kinds, function(kind) {
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    set.seed(21)
    runs <- simulate_replications(many_units[1:30], 2, health_transitions, 3)
    expect_identical(RNGkind(), kind)
    after <- .Random.seed
    set.seed(21)
    runif(1)
    expect_identical(after, .Random.seed)
    runs
  })
  # The streams depend on the uniform drawn, not on the normal or sample kind.
  expect_identical(results[[1]], results[[2]])
  expect_false(identical(results[[1]], results[[3]]))
})

test_that("with a given seed the caller's generator is left untouched", {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
  RNGkind("Knuth-TAOCP-2002")
  set.seed(3)
  before <- .Random.seed
  first <- simulate_replications(rep(1:4, 2), 2, health_transitions, 2, seed = 40)
  expect_identical(.Random.seed, before)

  rm(".Random.seed", envir = globalenv())
  second <- simulate_replications(rep(1:4, 2), 2, health_transitions, 2, seed = 40)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  expect_identical(RNGkind()[1], "Knuth-TAOCP-2002")
  expect_identical(first, second)
})

test_that("the sequential path without future.apply gives identical results", {
  run <- function() {
    set.seed(2)
    simulate_replications(many_units, 2, health_transitions, 3,
                          keep = "trajectories")
  }
  with_future <- run()
  withr_option <- options(mervak.use_future = FALSE)
  on.exit(options(withr_option))
  expect_identical(run(), with_future)
})

test_that("results are identical under sequential, multisession and cluster plans", {
  skip_if_not_installed("future")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan))
  run <- function() {
    set.seed(17)
    simulate_replications(many_units, 3, health_transitions, 3,
                          keep = "trajectories")
  }
  future::plan(future::sequential)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  # future warns when a task leaves the generator changed; ours put it back.
  expect_no_warning(on_two_workers <- run())
  expect_identical(on_two_workers, sequential)
  future::plan(future::cluster, workers = c("localhost", "localhost"))
  expect_identical(run(), sequential)
  # The caller's generator moved on by one number on the cluster too.
  after <- .Random.seed
  set.seed(17)
  runif(1)
  expect_identical(after, .Random.seed)
  # One replication rerun alone on the cluster.
  set.seed(17)
  alone <- simulate_replications(many_units, 3, health_transitions, 3,
                                 which = 2, keep = "trajectories")
  expect_identical(alone$trajectories[[1]], sequential$trajectories[[2]])
})

test_that("progress is signalled once per chunk, and only when asked for", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  updates <- 0L
  withCallingHandlers(
    simulate_replications(many_units, 1, health_transitions, 2, seed = 1),
    progression = function(p) {
      if (identical(p$type, "update")) updates <<- updates + 1L
    }
  )
  expect_identical(updates, 6L)
  # Without with_progress() or global handlers nothing is shown.
  expect_silent(simulate_replications(many_units, 1, health_transitions, 2,
                                      seed = 1))
})

test_that("the summary gives the mean and quantiles of the shares across replications", {
  # One unit, one step: state 3 is reached in some replications only, and
  # counts as a share of 0 in the others.
  m <- matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, c(1, 3)))
  runs <- simulate_replications(1L, 1, m, replications = 12, seed = 4)
  long <- as.data.frame(runs)
  expect_named(long, c("replication", "step", "state", "count", "share"))
  moved <- long$replication[long$step == 1 & long$state == 3 & long$count == 1]
  expect_true(length(moved) > 0 && length(moved) < 12)

  bands <- summary(runs, probs = c(0.1, 0.5, 1))
  expect_s3_class(bands, "mervak_replication_summary")
  expect_named(bands, c("step", "state", "mean", "q10", "q50", "q100"))
  expect_identical(bands$step, c(0L, 0L, 1L, 1L))
  expect_identical(bands$state, c(1L, 3L, 1L, 3L))
  share_3 <- as.numeric(seq_len(12) %in% moved)
  expect_equal(bands$mean, c(1, 0, 1 - mean(share_3), mean(share_3)))
  expect_equal(unlist(bands[4, c("q10", "q50", "q100")], use.names = FALSE),
               unname(quantile(share_3, c(0.1, 0.5, 1))))
  expect_s3_class(as.data.frame(bands), "data.frame", exact = TRUE)
})

test_that("print and plot show the replications and their bands", {
  runs <- simulate_replications(rep(1L, 200), 12, health_transitions,
                                replications = 4, seed = 6)
  expect_output(print(runs), "4 replications of 200 units over 12 steps")
  bands <- summary(runs, probs = c(0.25, 0.5, 0.75))
  cell <- bands[bands$step == 12 & bands$state == 1, ]
  expect_output(
    print(bands),
    sprintf("mean \\[25%%, 75%% quantiles\\].*\n *12 +%.1f \\[%.1f, %.1f\\]",
            100 * cell$mean, 100 * cell$q25, 100 * cell$q75)
  )
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(runs))
  expect_invisible(plot(summary(runs), labels = c("healthy", "ill", "severe", "dead"),
                        legend = NULL))
})

test_that("a population of no units gives empty occupancy tables", {
  runs <- simulate_replications(integer(), 3, health_transitions, 2, seed = 1)
  expect_identical(runs$units, 0L)
  expect_identical(nrow(runs$occupancy[[2]]), 0L)
  counted <- simulate_replications(integer(), 3, health_transitions, 2,
                                   states = 1:2, seed = 1)
  expect_identical(counted$occupancy[[1]]$count, rep(0L, 8))
  expect_true(all(is.na(summary(counted)$mean)))
})

test_that("bad arguments are reported before any work starts", {
  cases <- list(
    list(args = list(replications = 0), error = "`replications` must be a single whole number"),
    list(args = list(replications = 2.5), error = "`replications` must be a single whole number"),
    list(args = list(replications = 3, which = 4), error = "`which` must give distinct replication numbers between 1 and 3"),
    list(args = list(replications = 3, which = c(1, 1)), error = "`which` must give distinct"),
    list(args = list(replications = 3, seed = "a"), error = "`seed` must be NULL or a single whole number"),
    list(args = list(replications = 3, keep = "all"), error = "`keep` must name what simulate_replications() can keep: \"occupancy\", \"trajectories\" (not \"all\")."),
    list(args = list(replications = 3, groups = factor(c("a", "b"))), error = "`groups` has 2 elements for 4 units"),
    list(args = list(replications = 3, steps = -1), error = "`steps` must be a single whole number"),
    list(args = list(replications = 3, start = matrix(1:4, 2)), error = "`start` must be a vector of codes")
  )
  for (case in cases) {
    args <- utils::modifyList(
      list(start = 1:4, steps = 2, strategies = health_transitions),
      case$args
    )
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(simulate_replications, args), case$error, fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})

test_that("replication k's stream is found directly, equal to k nextRNGStream() steps", {
  for (seed in c(1, 2024)) {
    base <- lecuyer_seed(seed)
    stream <- base
    for (k in 1:40) {
      stream <- parallel::nextRNGStream(stream)
      expect_identical(mervak:::jump_stream(base, k), stream)
    }
  }
  # Many streams at once, in any order, repeated, and stream 0 (the seed).
  base <- lecuyer_seed(7)
  chain <- Reduce(function(s, k) parallel::nextRNGStream(s), 1:30, base, accumulate = TRUE)
  ks <- c(17, 3, 30, 3, 0, 1, 29)
  expect_identical(mervak:::jumped_streams(base, ks), chain[ks + 1])
  expect_identical(mervak:::jumped_streams(base, integer()), list())
  expect_error(mervak:::jumped_streams(base, c(1, -1)), "whole number of 0 or more")
  expect_error(mervak:::jumped_streams(base, 1.5), "whole number of 0 or more")
  expect_error(mervak:::jumped_streams(base[-1], 1), "has 7 numbers")
  # A far replication alone: its stream without the ones before it.
  far <- simulate_replications(1:4, 2, health_transitions, replications = 2e6,
                               which = 2e6, keep = "trajectories", seed = 3)
  expect_identical(
    far$trajectories[[1]],
    trajectories_from_stream(mervak:::jump_stream(lecuyer_seed(3), 2e6), 1:4,
                             steps = 2, transition_matrix = health_transitions)
  )
})

test_that("paired differences gathered over chunks are those of the units' totals", {
  strategies <- c(sick_sicker(), list(cheap = sick_sicker(c_trt = 1000)$treatment))
  start <- rep_len(1:3, 25000)
  runs <- simulate_replications(start, 3, strategies, replications = 1, discount = 0.03,
                                seed = 5)
  base <- lecuyer_seed(5)
  chunk_totals <- lapply(1:3, function(j) {
    units <- ((j - 1) * 10000 + 1):min(25000, j * 10000)
    old <- .Random.seed
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    assign(".Random.seed", documented_stream(base, 1, j), envir = globalenv())
    simulate_outcomes(start[units], 3, strategies, discount = 0.03)$totals
  })
  totals <- lapply(names(strategies), function(s) do.call(rbind, lapply(chunk_totals, `[[`, s)))
  found <- runs$runs[[1]]$se_difference
  for (a in 1:3) for (b in 1:3) for (o in 1:2) {
    difference <- totals[[a]][, o] - totals[[b]][, o]
    expect_equal(found[a, b, o], sd(difference) / sqrt(25000), tolerance = 1e-9)
  }
  expect_identical(found[1, 3, ], found[3, 1, ])
})
