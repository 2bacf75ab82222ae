# A matrix whose row r moves with certainty to column r, whose column r has
# the code 100 + r: the drawn code tells which row was drawn from.
certain_rows <- function(from_codes) {
  list(
    matrix = diag(length(from_codes)),
    from_codes = from_codes,
    to_codes = 100L + seq_along(from_codes)
  )
}

# One row of weights as a one-row matrix named by the code 7, with column
# codes 10, 20, 30, ...
row_case <- function(weights) {
  list(
    matrix = matrix(weights, nrow = 1),
    from_codes = 7L,
    to_codes = seq_along(weights) * 10L
  )
}

# A row of weights of one of several kinds, chosen at random: rows that sum
# to 1, rows whose total falls short (so that draws select nothing and carry
# the previous column), rows with zeros, negative or NaN weights, and rows
# wider than a handful of columns.
random_weights <- function() {
  ncol <- sample(c(1:6, 9:20), 1)
  weights <- runif(ncol)
  switch(sample(5, 1),
    weights / sum(weights),
    weights / sum(weights) * runif(1),
    replace(weights / sum(weights), sample(ncol, ncol %/% 2), 0),
    weights - 0.3,
    replace(weights, sample(ncol, 1), NaN)
  )
}

# The 2 x 3 code matrix with rows named 1 and 2, stored under the name 3.
patch_list <- function() {
  list("3" = matrix(1:6, nrow = 2, dimnames = list(c("1", "2"), NULL)))
}

# The number of cases of a loop over random cases: `n`, of which the first
# `fixed` are fixed ones. Under valgrind, which is some 100 times slower,
# tools/check-memory.sh runs a share of the random ones only, through
# MERVAK_RANDOM_CASE_SCALE (a number above 0 and at most 1; 1 when unset).
# The cases are drawn one after another, so the loop runs the first cases of
# the full run, and every fixed case.
random_cases <- function(n, fixed = 0) {
  setting <- Sys.getenv("MERVAK_RANDOM_CASE_SCALE", "1")
  scale <- suppressWarnings(as.numeric(setting))
  if (is.na(scale) || scale <= 0 || scale > 1) {
    stop("MERVAK_RANDOM_CASE_SCALE must be a number above 0 and at most 1, not \"", setting, "\"")
  }
  fixed + as.integer(ceiling((n - fixed) * scale))
}

# Evaluates `code` on a multisession plan of two workers and puts the plan
# back; skipped on CRAN and where future is not installed.
on_two_workers <- function(code) {
  testthat::skip_on_cran()
  testthat::skip_if_not_installed("future")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan))
  future::plan(future::multisession, workers = 2)
  code
}
