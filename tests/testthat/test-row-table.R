# Many draws from one row search a table of the row's running sums instead
# of scanning it; both must select the same column for every uniform number.

# The columns the scan selects for the uniforms u, the selected column
# carried from one draw to the next.
scan_columns <- function(row, u) {
  sums <- Reduce(`+`, row, accumulate = TRUE)
  selected <- 1L
  vapply(u, function(x) {
    hit <- which(sums >= x)
    if (length(hit)) selected <<- hit[1]
    selected
  }, integer(1))
}

draws_match_scan <- function(row, n, seed) {
  k <- length(row)
  m <- matrix(row, 1, k)
  set.seed(seed)
  u <- runif(n)
  set.seed(seed)
  drawn <- draw_next_states(c(0, 1), m, n, from_codes = 1L, to_codes = seq_len(k))
  identical(drawn, scan_columns(row, u))
}

test_that("the table selects what the scan selects on random rows", {
  set.seed(20)
  for (k in c(1, 2, 3, 5, 9, 40, 300)) {
    for (shape in c("uniform", "sparse", "short")) {
      row <- runif(k)
      if (shape == "sparse") row[runif(k) < 0.7] <- 0
      row <- row / sum(row)
      if (shape == "short") row <- row * 0.9 # some draws select nothing
      expect_true(draws_match_scan(row, 500, seed = k), info = paste(k, shape))
    }
  }
})

test_that("sums that land on slice starts and on the uniforms themselves tie as the scan does", {
  expect_true(draws_match_scan(rep(0.25, 4), 2000, seed = 1))
  expect_true(draws_match_scan(c(0, 0.5, 0, 0.5, 0), 2000, seed = 2))
  # Running sums equal to the uniforms of the call.
  set.seed(3)
  u <- sort(runif(6))
  row <- diff(c(0, u, 1))
  expect_true(draws_match_scan(row, 6, seed = 3))
  expect_true(draws_match_scan(c(0.5, 0, 0, Inf, 0.1), 300, seed = 4))
})

test_that("rows with negative or NaN weights keep the scan", {
  for (row in list(c(0.5, -0.5, 1), c(NaN, 1, 0.2, 0.3), c(0.3, 0.3, -0.2, 0.4, 0.2),
                   c(Inf, -Inf, 1), c(0, 0, 0, 0))) {
    expect_true(draws_match_scan(row, 300, seed = 5), info = deparse(row))
  }
})
