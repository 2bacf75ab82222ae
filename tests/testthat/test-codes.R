# Covers input-codes.R.
#
# Default row and column codes of the drawing functions, read from dimnames.

test_that("row and column names that spell integers are the default codes", {
  weights <- matrix(c(0, 1, 1, 0), 2, dimnames = list(c(" 5", "+6"), c("-10", "020")))
  expect_identical(draw_next_state(c(0, 5), weights), 20L)
  expect_identical(draw_next_states(c(0, 6), weights, n = 2), c(-10L, -10L))
})

test_that("missing or non-integer names are refused with a message naming the argument", {
  weights <- matrix(0.5, 2, 2)
  expect_error(draw_next_state(c(0, 1), weights),
               "`transition_matrix` has no row names: give `from_codes` or name the rows with integer codes.",
               fixed = TRUE)
  expect_error(draw_next_states(c(0, 1), weights, from_codes = 1:2),
               "`transition_matrix` has no column names: give `to_codes` or name the columns with integer codes.",
               fixed = TRUE)
  dimnames(weights) <- list(c("1", "1.5"), c("a", "2147483648"))
  expect_error(draw_next_state(c(0, 1), weights),
               "`transition_matrix` has row names that are not integer codes: \"1.5\".", fixed = TRUE)
  expect_error(draw_next_state(c(0, 1), weights, from_codes = 1:2),
               "`transition_matrix` has column names that are not integer codes: \"a\", \"2147483648\".",
               fixed = TRUE)
})
