# Random-number streams of the replications and parameter sets: the base
# seed of a call, and the L'Ecuyer-CMRG stream of each replication and each
# chunk of units, found by jumping ahead from it.

chunk_units <- 10000L

# The L'Ecuyer-CMRG seed that all streams of a call are derived from.
base_stream_seed <- function(seed) {
  check_seed(seed)
  if (is.null(seed)) seed <- floor(stats::runif(1) * 2^31)
  keep_caller_rng()
  set.seed(as.integer(seed), kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# The seed that k applications of parallel::nextRNGStream() give `seed`,
# found without the k - 1 seeds between them.
jump_stream <- function(seed, k) {
  jumped_streams(seed, k)[[1L]]
}

# The streams jump_stream() gives for every element of `ks`, found in one
# compiled call (each from the one before it in increasing order).
jumped_streams <- function(base_seed, ks) {
  .Call(`_mervak_lecuyer_streams`, base_seed, as.numeric(ks))
}

# One task per chunk of units of every replication run, replications in the
# order of `which` and chunks in order within each, with the stream each
# draws from. Units that affect one another (`one_chunk`) run as one chunk.
replication_tasks <- function(base_seed, which, units, one_chunk = FALSE) {
  chunk_units <- if (one_chunk) max(1L, units) else chunk_units
  chunks <- max(1L, ceiling(units / chunk_units))
  tasks <- vector("list", length(which) * chunks)
  streams <- jumped_streams(base_seed, which)
  i <- 0L
  for (r in seq_along(which)) {
    k <- which[r]
    substream <- streams[[r]]
    for (j in seq_len(chunks)) {
      if (j > 1L) substream <- parallel::nextRNGSubStream(substream)
      i <- i + 1L
      first <- (j - 1L) * chunk_units + 1L
      tasks[[i]] <- list(
        replication = k, chunk = j, seed = substream,
        first = first, last = min(units, first + chunk_units - 1L)
      )
    }
  }
  tasks
}

# The replications of the tasks lost (see replication_tasks()), named in a
# message.
described_replications <- function(tasks) {
  function(lost) {
    found <- unique(vapply(tasks[lost], `[[`, integer(1), "replication"))
    sprintf("replication%s %s", if (length(found) == 1L) "" else "s", toString(found))
  }
}
