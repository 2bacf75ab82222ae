# Covers the native row sampler (src/sampler.cpp).
#
# Every draw goes through the row sampler: read in place for a few draws,
# through a guide table over the running sums for more, or by a scan of the
# sums when they decrease. Whichever way, the column must be the one the
# reference scan selects for every uniform number.

# TRUE when n draws from the row give the reference scan's codes.
draws_match_scan <- function(row, n, seed) {
  k <- length(row)
  set.seed(seed)
  drawn <- draw_next_states(c(0, 1), matrix(row, 1, k), n, from_codes = 1L, to_codes = seq_len(k))
  identical(drawn, reference_draws(row, seq_len(k), uniforms(seed, n)))
}

test_that("the guide table selects what the scan selects on random rows", {
  set.seed(20)
  # 1 to 3 draws read the row in place; more build the sums and the guide.
  # Rows up to 64 columns get 16 slices per column with their sums, wider
  # ones 8 slices of columns alone, and rows over 384 columns 4.
  for (k in c(1, 2, 3, 5, 9, 40, 64, 65, 300, 384, 385, 1025)) {
    for (shape in c("uniform", "sparse", "short")) {
      row <- runif(k)
      if (shape == "sparse") row[runif(k) < 0.7] <- 0
      row <- row / sum(row)
      if (shape == "short") row <- row * 0.9 # some draws select nothing
      for (n in c(2, 500)) {
        expect_true(draws_match_scan(row, n, seed = k), info = paste(k, shape, n))
      }
    }
  }
})

test_that("rows too wide for two-byte columns keep a guide of sums", {
  # A scan in R is too slow for these widths: R's cumsum() adds in the same
  # order, so the first sum that reaches u is the reference's column.
  set.seed(21)
  for (k in c(65535, 65536)) {
    for (shape in c("uniform", "sparse")) {
      row <- runif(k)
      if (shape == "sparse") row[runif(k) < 0.99] <- 0
      row <- row / sum(row)
      u <- uniforms(k, 500)
      sums <- cumsum(row)
      expected <- vapply(u, function(x) which(sums >= x)[1], 1L)
      set.seed(k)
      drawn <- draw_next_states(c(0, 1), matrix(row, 1, k), 500, from_codes = 1L, to_codes = seq_len(k))
      expect_identical(drawn, expected, info = paste(k, shape))
    }
  }
})

test_that("sums that land on slice starts and on the uniforms themselves tie as the scan does", {
  expect_true(draws_match_scan(rep(0.25, 4), 2000, seed = 1))
  expect_true(draws_match_scan(c(0, 0.5, 0, 0.5, 0), 2000, seed = 2))
  expect_true(draws_match_scan(rep(1 / 128, 128), 2000, seed = 6))
  # Running sums equal to the uniforms of the call.
  u <- sort(uniforms(3, 6))
  expect_true(draws_match_scan(diff(c(0, u, 1)), 6, seed = 3))
  # An infinite weight, and rows whose sums stop short of every uniform.
  expect_true(draws_match_scan(c(0.5, 0, 0, Inf, 0.1), 300, seed = 4))
  expect_true(draws_match_scan(c(0, 0, 0), 300, seed = 7))
  expect_true(draws_match_scan(rep(1e-4, 100), 300, seed = 8))
})

test_that("rows with negative or NaN weights keep the scan", {
  for (row in list(c(0.5, -0.5, 1), c(NaN, 1, 0.2, 0.3), c(0.3, 0.3, -0.2, 0.4, 0.2),
                   c(Inf, -Inf, 1), c(-Inf, 0.5, 0.5), c(rep(0.01, 80), -0.5, rep(0.02, 40)))) {
    expect_true(draws_match_scan(row, 300, seed = 5), info = deparse(row))
  }
})
