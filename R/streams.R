# Random-number streams of the replications: the caller's generator saved
# and put back, the base seed of a call, and the stream of each replication
# and each chunk of units.

# The caller's generator as it stands, to be put back with restore_rng().
save_rng <- function() {
  list(seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE),
       kind = RNGkind())
}

restore_rng <- function(saved) {
  if (is.null(saved$seed)) {
    # No state to put back: leave none, with the generator kind as it was.
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    suppressWarnings(RNGkind(saved$kind[1], saved$kind[2], saved$kind[3]))
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", saved$seed, envir = globalenv())
    # Reading the state back makes R's generator take up its kind now, not
    # only at the next draw.
    RNGkind()
  }
}

# The L'Ecuyer-CMRG seed that all streams of a call are derived from.
base_stream_seed <- function(seed) {
  check_seed(seed)
  if (is.null(seed)) seed <- floor(stats::runif(1) * 2^31)
  saved <- save_rng()
  on.exit(restore_rng(saved))
  set.seed(as.integer(seed), kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# The moduli of the two components of the L'Ecuyer-CMRG generator, and the
# matrices by which parallel::nextRNGStream() multiplies each component's
# three numbers (one stream ahead is 2^127 numbers ahead).
lecuyer_moduli <- c(4294967087, 4294944443)
stream_jump <- list(
  matrix(c(2427906178, 3580155704, 949770784,
           226153695, 1230515664, 3580155704,
           1988835001, 986791581, 1230515664), 3, byrow = TRUE),
  matrix(c(1464411153, 277697599, 1610723613,
           32183930, 1464411153, 1022607788,
           2824425944, 32183930, 2093834863), 3, byrow = TRUE)
)

# a * b modulo m for whole numbers below 2^32 held as doubles, exactly: b is
# split into 16-bit halves so that no product reaches 2^53.
mul_mod <- function(a, b, m) {
  high <- floor(b / 65536)
  low <- b - high * 65536
  (((a * high) %% m) * 65536 + a * low) %% m
}

# The matrix product a %*% b modulo m, exactly.
mat_mul_mod <- function(a, b, m) {
  out <- matrix(0, 3, 3)
  for (i in 1:3) {
    for (j in 1:3) {
      out[i, j] <- sum(mul_mod(a[i, ], b[, j], m)) %% m
    }
  }
  out
}

# a^k modulo m by repeated squaring: about 2 log2(k) products.
mat_pow_mod <- function(a, k, m) {
  result <- diag(3)
  while (k > 0) {
    if (k %% 2 == 1) result <- mat_mul_mod(result, a, m)
    a <- mat_mul_mod(a, a, m)
    k <- k %/% 2
  }
  result
}

# The seed that k applications of parallel::nextRNGStream() give `seed`,
# found without the k - 1 seeds between them.
jump_stream <- function(seed, k) {
  state <- as.numeric(seed[-1])
  state <- ifelse(state < 0, state + 2^32, state)
  out <- numeric(6)
  for (component in 1:2) {
    at <- 3L * (component - 1L) + 1:3
    m <- lecuyer_moduli[component]
    jump <- mat_pow_mod(stream_jump[[component]], k, m)
    for (i in 1:3) out[at[i]] <- sum(mul_mod(jump[i, ], state[at], m)) %% m
  }
  out <- ifelse(out >= 2^31, out - 2^32, out)
  c(seed[1], as.integer(out))
}

# The streams jump_stream() gives for every element of `ks`, each reached
# from the one before by parallel::nextRNGStream() when it is close (a jump
# costs some thirty products of matrices, a next stream one).
jumped_streams <- function(base_seed, ks) {
  targets <- sort(unique(ks))
  streams <- vector("list", length(targets))
  current <- NULL
  at <- 0
  for (i in seq_along(targets)) {
    ahead <- targets[i] - at
    if (is.null(current) || ahead > 16L) {
      current <- jump_stream(base_seed, targets[i])
    } else {
      for (j in seq_len(ahead)) current <- parallel::nextRNGStream(current)
    }
    at <- targets[i]
    streams[[i]] <- current
  }
  streams[match(ks, targets)]
}

# One task per chunk of units of every replication run, replications in the
# order of `which` and chunks in order within each, with the stream each
# draws from.
replication_tasks <- function(base_seed, which, units) {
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
