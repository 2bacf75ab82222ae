# Outcomes added up chunk by chunk: each chunk of units runs every strategy
# on a stream of its own and keeps sums and centred sums of squares only;
# chunks combine exactly, so replications and parameter sets of any size
# need memory for one chunk.

# Runs one chunk of units (a task of replication_tasks()) on its own stream,
# leaving the session's generator as it found it, and gives its moments;
# with `counts = FALSE` without the occupancy and the transitions (see
# outcome_pass()).
run_outcome_chunk <- function(task, setup, progress, counts = TRUE) {
  units <- if (task$last >= task$first) task$first:task$last else integer()
  chunk <- chunk_setup(setup, units)
  results <- with_stream(task$seed, outcome_pass(chunk, FALSE, counts))
  progress(sprintf("replication %d, units %d to %d",
                   task$replication, task$first, task$last))
  chunk_moments(chunk, results, length(setup$states))
}

# What a chunk adds to its replication: the number of units; per strategy
# and outcome the mean total and the centred sum of squares, the same for
# the paired differences of every two strategies; sums by step and counts
# over all states of the run (NULL when the chunk counted none).
chunk_moments <- function(chunk, results, state_count) {
  n_k <- length(results)
  n_o <- length(chunk$outcomes)
  mean <- m2 <- array(0, c(n_k, n_o))
  difference_mean <- difference_m2 <- array(0, c(n_k, n_k, n_o))
  for (k in seq_len(n_k)) {
    if (chunk$units == 0L) next
    totals <- results[[k]]$totals
    moments <- column_moments(totals)
    mean[k, ] <- moments$mean
    m2[k, ] <- moments$m2
    # A strategy differs from itself by 0 where its totals are finite.
    if (!all(is.finite(totals))) {
      moments <- column_moments(totals, totals)
      difference_mean[k, k, ] <- moments$mean
      difference_m2[k, k, ] <- moments$m2
    }
    # Strategy r against k is k against r negated, with the same squares.
    for (r in seq_len(k - 1L)) {
      moments <- column_moments(totals, results[[r]]$totals)
      difference_mean[k, r, ] <- moments$mean
      difference_m2[k, r, ] <- moments$m2
      difference_mean[r, k, ] <- -moments$mean
      difference_m2[r, k, ] <- moments$m2
    }
  }
  at <- chunk$positions
  steps <- chunk$steps
  occupancy <- transitions <- NULL
  if (!is.null(results[[1]]$occupancy)) {
    occupancy <- array(0, c(state_count, steps + 1L, n_k))
    transitions <- array(0, c(state_count, state_count, steps, n_k))
    for (k in seq_len(n_k)) {
      occupancy[at, , k] <- results[[k]]$occupancy
      transitions[at, at, , k] <- results[[k]]$transitions
    }
  }
  gather <- function(element) {
    array(unlist(lapply(results, function(r) r[[element]] * chunk$units)),
          c(steps + 1L, n_o, n_k))
  }
  list(n = chunk$units, mean = mean, m2 = m2, difference_mean = difference_mean,
       difference_m2 = difference_m2, state_sums = gather("state_values"),
       transition_sums = gather("transition_values"), occupancy = occupancy,
       transitions = transitions)
}
