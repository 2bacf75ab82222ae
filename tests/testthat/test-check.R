# Covers input-matrix-rules.R (and the row rules every route shares).

test_that("a sound matrix passes", {
  expect_invisible(check_transition_matrix(health_transitions))
  expect_identical(nrow(check_transition_matrix(health_transitions, error = FALSE)), 0L)
  # Codes given explicitly replace the names; integer and logical weights are fine.
  expect_identical(nrow(check_transition_matrix(unname(diag(3)) == 1, from_codes = 1:3,
                                                to_codes = 1:3, error = FALSE)), 0L)
})

test_that("every planted problem is reported at once", {
  bad <- matrix(c(0.5, 0.5, 0, 0,
                  -0.1, 0.6, 0.5, 0,
                  NA, 0.5, 0.5, 0,
                  0.2, Inf, 0, 0,
                  0.1, 0.1, 0.1, 0.1), nrow = 5, byrow = TRUE,
                dimnames = list(c("1", "2", "2", "NA", "-1"), c("1", "2", "7", "7")))
  rownames(bad)[4] <- "4"
  problems <- check_transition_matrix(bad, from_codes = c(1, 2, 2, NA, -1), error = FALSE)
  expect_identical(problems$problem, c(
    "missing weight", "infinite weight", "negative weight", "row sum",
    "missing code", "duplicated code", "reserved code",
    "duplicated code", "no row"
  ))
  expect_identical(problems$row, c(3L, 4L, 2L, 5L, 4L, 3L, 5L, NA, NA))
  expect_identical(problems$column, c(1L, 2L, 1L, NA, NA, NA, NA, 4L, 3L))
  expect_identical(problems$detail[problems$problem == "no row"], "column code 7")

  condition <- tryCatch(check_transition_matrix(bad, from_codes = c(1, 2, 2, NA, -1)),
                        error = identity)
  expect_s3_class(condition, "mervak_matrix_problems")
  expect_identical(condition$problems, problems)
  expect_match(conditionMessage(condition), "has 9 problems")
  for (headline in c("NA or NaN at [3, 1]", "infinite weights at [4, 2]",
                     "negative weights at [2, 1] (-0.1)", "row 5 (sum 0.4)",
                     "duplicated codes", "row code 2", "column code 7",
                     "the code -1", "reached but not left")) {
    expect_match(conditionMessage(condition), headline, fixed = TRUE)
  }
})

test_that("shapes and codes that cannot be used are reported", {
  cases <- list(
    list(data.frame(a = 1), "not a matrix"),
    list(matrix("a", 1, 1, dimnames = list("1", "1")), "not numeric"),
    list(matrix(numeric(), 0, 2, dimnames = list(NULL, c("1", "2"))), c("empty", "row codes")),
    list(matrix(1, 1, 1), c("row codes", "column codes")),
    list(matrix(1, 1, 1, dimnames = list("a", "1")), "row codes"),
    list(matrix(1, 1, 2, dimnames = list("1", c("1", "2"))), c("row sum", "no row"))
  )
  for (case in cases) {
    expect_identical(check_transition_matrix(case[[1]], error = FALSE)$problem, case[[2]])
  }
  lengths <- check_transition_matrix(diag(2), from_codes = 1:3, to_codes = 1, error = FALSE)
  expect_identical(lengths$detail, c("3 row codes for 2 rows", "1 column codes for 2 columns",
                                     "column code NA"[0]))
  # Many problems of one kind are listed up to ten in the message.
  noisy <- matrix(-1, 4, 4, dimnames = list(1:4, 1:4))
  expect_match(tryCatch(check_transition_matrix(noisy), error = conditionMessage),
               "and 6 more", fixed = TRUE)
})

test_that("the tolerance applies to row sums", {
  m <- health_transitions
  m[1, 1] <- m[1, 1] + 1e-6
  expect_identical(check_transition_matrix(m, error = FALSE)$problem, "row sum")
  expect_identical(nrow(check_transition_matrix(m, tolerance = 1e-5, error = FALSE)), 0L)
})

test_that("every route holds a row to the same sum rule, at the edge of the tolerance", {
  # The check, the simulation's quick look, the plain cohort and the stacked
  # cohort PSA add the same way with the same tolerance: a row just inside
  # passes every one of them, a row just outside fails every one.
  tolerance <- sqrt(.Machine$double.eps)
  routes <- list(
    check = function(s) check_transition_matrix(s$transition_matrix),
    simulation = function(s) simulate_outcomes(rep(1, 5), 3, list(a = s)),
    cohort = function(s) cohort_outcomes(rep(1, 5), 3, list(a = s)),
    psa = function(s) cohort_psa(data.frame(x = 1:2), function(p) list(a = s),
                                 start = rep(1, 5), steps = 3)
  )
  for (inside in c(TRUE, FALSE)) {
    m <- matrix(c(0.5, 0.5, 0, 1), 2, byrow = TRUE, dimnames = list(1:2, 1:2))
    m[1, 1] <- 0.5 + (if (inside) 0.99 else 1.01) * tolerance
    s <- strategy(m, values = list(cost = c("1" = 1, "2" = 0)))
    for (route in names(routes)) {
      if (inside) {
        expect_no_error(routes[[route]](s))
      } else {
        expect_error(routes[[route]](s), "do not sum to 1", info = route)
      }
    }
  }
})
