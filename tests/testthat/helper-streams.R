# The streams that replications and parameter sets draw from, and a run
# made on one of them.

# The stream of parameter set (or replication) k, chunk j: from the
# L'Ecuyer-CMRG seed that `seed` gives.
set_stream <- function(seed, k, j = 1L) {
  if (!exists(".Random.seed", envir = globalenv())) runif(1)
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  stream <- .Random.seed
  for (i in seq_len(k)) stream <- parallel::nextRNGStream(stream)
  for (i in seq_len(j - 1L)) stream <- parallel::nextRNGSubStream(stream)
  stream
}

outcomes_from_stream <- function(stream, start, ...) {
  if (!exists(".Random.seed", envir = globalenv())) runif(1)
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", stream, envir = globalenv())
  simulate_outcomes(start, ...)
}

