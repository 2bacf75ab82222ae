# Fixtures for the whole-population functions: seeded random populations and
# matrices, and a recorder that captures everything a run leaves behind.

# Runs `code` after set.seed(seed) and records its value (or its error),
# the messages of its warnings in order, and R's generator state afterwards.
record_run <- function(seed, code) {
  set.seed(seed)
  warnings <- character()
  value <- tryCatch(
    withCallingHandlers(code, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) list(error = conditionMessage(e), class = class(e)[1])
  )
  list(value = value, warnings = warnings, seed = .Random.seed)
}

# A transition matrix with awkward rows mixed in: rows of zeros, totals
# below 1, negative and NaN weights, and rows wide enough to be searched.
# `awkward` chooses the kinds of awkward rows.
random_matrix <- function(nrow, ncol,
                          awkward = c("zero", "short", "negative", "nan")) {
  m <- matrix(stats::runif(nrow * ncol), nrow, ncol)
  m <- m / pmax(rowSums(m), 1e-12)
  for (r in seq_len(nrow)) {
    kind <- sample(c("plain", "plain", "plain", awkward), 1)
    if (ncol == 0) next
    m[r, ] <- switch(kind,
      plain = m[r, ],
      zero = 0,
      short = m[r, ] * 0.6,
      negative = { x <- m[r, ]; x[sample(ncol, 1)] <- -0.3; x },
      nan = { x <- m[r, ]; x[sample(ncol, 1)] <- NaN; x }
    )
  }
  m
}

# Runs a simulation without warning about start codes that name no row.
without_start_warnings <- function(code) {
  withCallingHandlers(code, mervak_codes_without_row = function(w) {
    invokeRestart("muffleWarning")
  })
}

# Codes 1..k with a repeat, an NA or a missing code now and then.
random_codes <- function(k, pool = seq_len(k + 2)) {
  codes <- sample(pool, k, replace = TRUE)
  if (k > 0 && stats::runif(1) < 0.2) codes[sample(k, 1)] <- NA
  as.integer(codes)
}

# One random case for the transition-matrix batches. `from_codes` is
# sometimes longer than the matrix (a row-index error) and `to_codes`
# sometimes shorter (bounds warnings).
random_case <- function() {
  nrow <- sample(1:6, 1)
  ncol <- sample(c(0:4, 9:14), 1)
  m <- random_matrix(nrow, ncol)
  from <- random_codes(nrow + if (stats::runif(1) < 0.15) 1 else 0)
  to <- random_codes(max(1, ncol - if (stats::runif(1) < 0.15) 1 else 0))
  units <- sample(0:25, 1)
  width <- sample(c(0, 1, 2, 2, 3, 3, 4), 1)
  pool <- c(1:8, 0, -0, 0.5, 2.7, -3.2, NA, NaN, Inf, 1e10)
  values <- matrix(sample(pool, units * width, replace = TRUE), units, width)
  list(values = values, matrix = m, from = from, to = to, n = sample(0:4, 1))
}
