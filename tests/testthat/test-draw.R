# Covers low-draw.R.
#
# Draws from a transition matrix: _mervak_transition_function_single and
# _mervak_transition_function, and the R functions that call them.

test_that("a unit with no value of 0 or less keeps its first value and draws nothing", {
  rows <- certain_rows(c(3L, 7L))
  cases <- list(
    list(values = c(3.9, 0.5, 2), code = 3L),
    list(values = c(2.7, 5, 9), code = 2L),
    list(values = c(0.5, 7), code = 0L),
    list(values = c(7, NaN, 1), code = 7L),
    list(values = c(NaN, 4), code = NA_integer_),
    list(values = c(NA, 4), code = NA_integer_),
    list(values = c(NaN, 1, NA), code = NA_integer_),
    list(values = c(1e10, 4), code = NA_integer_),
    list(values = c(Inf, 4), code = NA_integer_),
    list(values = c(2147483647.9, 4), code = 2147483647L),
    list(values = 5, code = 5L)
  )
  for (case in cases) {
    label <- deparse(case$values)
    set.seed(11)
    expect_identical(call_single(case$values, rows$matrix, rows$from_codes, rows$to_codes),
                     case$code, label = label)
    expect_identical(call_draws(case$values, rows$matrix, rows$from_codes, rows$to_codes, 3L),
                     rep(case$code, 3), label = label)
    expect_identical(call_draws(case$values, rows$matrix, rows$from_codes, rows$to_codes, 0L),
                     integer(), label = label)
    expect_identical(.Random.seed, seed_after(11, 0), label = label)
  }
})

test_that("a row code that is not among from_codes gives -1 and draws nothing", {
  rows <- certain_rows(c(3L, 9L))
  set.seed(12)
  expect_identical(call_single(c(0, 7), rows$matrix, rows$from_codes, rows$to_codes), -1L)
  expect_identical(call_draws(c(0, 7), rows$matrix, rows$from_codes, rows$to_codes, 4L),
                   rep(-1L, 4))
  expect_identical(call_single(c(0, 3), rows$matrix, integer(), rows$to_codes), -1L)
  expect_identical(call_draws(c(0, 3), rows$matrix, integer(), rows$to_codes, 0L), integer())
  expect_identical(.Random.seed, seed_after(12, 0))
})

test_that("the first value of 0 or less fires the lookup of the second value's code", {
  from_codes <- c(3L, 7L, 5L, -3L, 4L, NA, 2147483647L, 0L)
  rows <- certain_rows(from_codes)
  cases <- list(
    list(values = c(2, 3, 0), code = 3L),
    list(values = c(-0, 7), code = 7L),
    list(values = c(NaN, 5, 0), code = 5L),
    list(values = c(5, -3.7), code = -3L),
    list(values = c(-Inf, 4.9), code = 4L),
    list(values = c(1, 7, 3, -1e-300), code = 7L),
    list(values = c(0, -0.4), code = 0L),
    list(values = c(0, 2147483647.5), code = 2147483647L),
    list(values = c(0, NaN), code = NA_integer_),
    list(values = c(0, NA), code = NA_integer_),
    list(values = c(0, Inf), code = NA_integer_),
    list(values = c(0, 3e9), code = NA_integer_),
    list(values = c(0, -3e9), code = NA_integer_)
  )
  for (case in cases) {
    label <- deparse(case$values)
    expected <- 100L + match(case$code, from_codes)
    set.seed(13)
    expect_identical(call_single(case$values, rows$matrix, from_codes, rows$to_codes),
                     expected, label = label)
    expect_identical(.Random.seed, seed_after(13, 1), label = label)
    expect_identical(call_draws(case$values, rows$matrix, from_codes, rows$to_codes, 2L),
                     rep(expected, 2), label = label)
  }
})

test_that("the first row carrying the code is drawn from", {
  rows <- certain_rows(c(4L, 7L, 7L))
  expect_identical(call_single(c(0, 7), rows$matrix, rows$from_codes, rows$to_codes), 102L)
  expect_identical(call_draws(c(0, 7), rows$matrix, rows$from_codes, rows$to_codes, 3L),
                   rep(102L, 3))
})

test_that("a code found past the last matrix row is an error raised before any draw", {
  one_row <- matrix(c(0.5, 0.5), nrow = 1)
  two_rows <- matrix(0.5, nrow = 2, ncol = 2)
  set.seed(14)
  expect_cpp_error(call_single(c(0, 7), one_row, c(3L, 7L), 1:2),
                   "Row index is out of bounds: [index=1; row extent=1].",
                   "Rcpp::index_out_of_bounds")
  for (n in c(0L, 3L)) {
    expect_cpp_error(call_draws(c(0, 7), one_row, c(3L, 7L), 1:2, n),
                     "Row index is out of bounds: [index=1; row extent=1].",
                     "Rcpp::index_out_of_bounds")
  }
  expect_cpp_error(draw_next_states(c(0, 7), two_rows, n = 2, from_codes = 5:7, to_codes = 1:2),
                   "Row index is out of bounds: [index=2; row extent=2].",
                   "Rcpp::index_out_of_bounds")
  expect_identical(.Random.seed, seed_after(14, 0))
})

fixed_rows <- list(
  c(0.25, 0.25, 0.5),
  c(0.25, 0.25, 0.25),
  c(0, 0, 1),
  c(0.5, -0.5, 1),
  c(NaN, 1),
  c(0.1, Inf, 0.3),
  c(-Inf, Inf, 1),
  c(0, 0, 0),
  numeric(),
  c(rep(0.05, 12), 0.4),
  c(rep(0.02, 12), 0.1)
)

test_that("one draw takes one uniform number and selects the first column whose running sum reaches it", {
  for (i in seq_len(random_cases(200, fixed = length(fixed_rows)))) {
    set.seed(1000 + i)
    weights <- if (i <= length(fixed_rows)) fixed_rows[[i]] else random_weights()
    row <- row_case(weights)
    to_codes <- c(row$to_codes, 999L)
    u <- uniforms(i, 1)
    set.seed(i)
    code <- call_single(c(0, 7), row$matrix, row$from_codes, to_codes)
    label <- paste("weights", deparse(weights), "u", u)
    expect_identical(code, reference_draws(weights, to_codes, u), label = label)
    expect_identical(.Random.seed, seed_after(i, 1), label = label)
  }
})

test_that("draws select by hand-checked rules", {
  draw_with <- function(weights, accept) {
    seed <- seed_where(1, accept)
    set.seed(seed)
    call_single(c(0, 7), matrix(weights, nrow = 1), 7L, c(10L, 20L, 30L))
  }
  expect_identical(draw_with(c(0.25, 0.25, 0.5), function(u) u < 0.25), 10L)
  expect_identical(draw_with(c(0.25, 0.25, 0.5), function(u) u > 0.25 && u < 0.5), 20L)
  expect_identical(draw_with(c(0.25, 0.25, 0.5), function(u) u > 0.5), 30L)
  expect_identical(draw_with(c(0.25, 0.25, 0.25), function(u) u > 0.75), 10L)
  expect_identical(draw_with(c(0.5, -0.5, 1), function(u) u > 0.5), 30L)
  expect_identical(draw_with(c(0.1, Inf, 0.3), function(u) u > 0.1), 20L)
  expect_identical(draw_with(c(NaN, 1, 1), function(u) TRUE), 10L)
  expect_identical(draw_with(c(0, 0, 0), function(u) TRUE), 10L)
})

test_that("a running sum equal to the uniform number selects its column", {
  u <- uniforms(15, 1)
  set.seed(15)
  expect_identical(call_single(c(0, 7), matrix(c(u, 1), nrow = 1), 7L, c(10L, 20L)), 10L)
  set.seed(15)
  expect_identical(call_single(c(0, 7), matrix(c(0, u, 1), nrow = 1), 7L, c(10L, 20L, 30L)), 20L)
  # Wide rows are drawn from in the same way.
  weights <- c(rep(0, 9), u, 1)
  set.seed(15)
  expect_identical(call_draws(c(0, 7), matrix(weights, nrow = 1), 7L, 1:11, 1L), 10L)
})

test_that("n draws follow the running-sum rule with the selected column carried over", {
  for (i in seq_len(random_cases(150, fixed = length(fixed_rows)))) {
    set.seed(2000 + i)
    weights <- if (i <= length(fixed_rows)) fixed_rows[[i]] else random_weights()
    n <- sample(0:12, 1)
    row <- row_case(weights)
    to_codes <- c(row$to_codes, 999L)
    u <- uniforms(i, n)
    set.seed(i)
    codes <- call_draws(c(0, 7), row$matrix, row$from_codes, to_codes, n)
    label <- paste("weights", deparse(weights), "n", n)
    expect_identical(codes, reference_draws(weights, to_codes, u), label = label)
    expect_identical(.Random.seed, seed_after(i, n), label = label)
    expect_null(attributes(codes))
  }
})

test_that("n draws from a row that always selects equal n single draws", {
  for (i in seq_len(random_cases(50))) {
    set.seed(3000 + i)
    weights <- c(random_weights(), 1)
    weights[is.na(weights) | weights < 0] <- 0
    row <- row_case(weights)
    n <- sample(1:10, 1)
    set.seed(i)
    together <- call_draws(c(0, 7), row$matrix, row$from_codes, row$to_codes, n)
    set.seed(i)
    one_by_one <- vapply(seq_len(n), function(k) {
      call_single(c(0, 7), row$matrix, row$from_codes, row$to_codes)
    }, integer(1))
    expect_identical(together, one_by_one, label = deparse(weights))
  }
})

test_that("a draw that selects nothing repeats the column of the previous draw", {
  seed <- seed_where(3, function(u) u[1] > 0.75 && u[2] > 0.25 && u[2] < 0.5 && u[3] > 0.75)
  set.seed(seed)
  expect_identical(
    call_draws(c(0, 7), matrix(0.25, nrow = 1, ncol = 3), 7L, c(10L, 20L, 30L), 3L),
    c(10L, 20L, 20L)
  )
})

test_that("rows that select nothing give the first column's code and still take a uniform number per draw", {
  rows <- list(zeros = matrix(0, nrow = 1, ncol = 3), no_columns = matrix(0, nrow = 1, ncol = 0))
  for (name in names(rows)) {
    set.seed(16)
    expect_identical(call_single(c(0, 7), rows[[name]], 7L, c(10L, 20L, 30L)), 10L, label = name)
    expect_identical(.Random.seed, seed_after(16, 1), label = name)
    set.seed(16)
    expect_identical(call_draws(c(0, 7), rows[[name]], 7L, c(10L, 20L, 30L), 4L),
                     rep(10L, 4), label = name)
    expect_identical(.Random.seed, seed_after(16, 4), label = name)
  }
})

test_that("reads past the end of a vector warn and go on with NA", {
  rows <- certain_rows(c(5L, NA))
  single <- collect_warnings(call_single(0, rows$matrix, rows$from_codes, rows$to_codes))
  expect_identical(single$warnings, bounds_warning(1, 1))
  expect_identical(single$value, 102L)

  draws <- collect_warnings(call_draws(0, rows$matrix, rows$from_codes, rows$to_codes, 2L))
  expect_identical(draws$warnings, bounds_warning(1, 1))
  expect_identical(draws$value, c(102L, 102L))

  no_row <- collect_warnings(call_single(-1, rows$matrix, 5L, rows$to_codes))
  expect_identical(no_row$warnings, bounds_warning(1, 1))
  expect_identical(no_row$value, -1L)

  set.seed(17)
  empty <- collect_warnings(call_single(numeric(), rows$matrix, rows$from_codes, rows$to_codes))
  expect_identical(empty$warnings, bounds_warning(0, 0))
  expect_identical(empty$value, NA_integer_)
  for (n in c(0L, 3L)) {
    empty <- collect_warnings(call_draws(numeric(), rows$matrix, rows$from_codes, rows$to_codes, n))
    expect_identical(empty$warnings, bounds_warning(0, 0))
    expect_identical(empty$value, rep(NA_integer_, n))
  }
  expect_identical(.Random.seed, seed_after(17, 0))
})

test_that("every draw of a column past the end of to_codes warns and gives NA", {
  row <- matrix(c(0, 0, 1), nrow = 1)
  single <- collect_warnings(call_single(c(0, 7), row, 7L, c(10L, 20L)))
  expect_identical(single$warnings, bounds_warning(2, 2))
  expect_identical(single$value, NA_integer_)

  set.seed(18)
  draws <- collect_warnings(call_draws(c(0, 7), row, 7L, c(10L, 20L), 3L))
  expect_identical(draws$warnings, rep(bounds_warning(2, 2), 3))
  expect_identical(draws$value, rep(NA_integer_, 3))
  expect_identical(.Random.seed, seed_after(18, 3))

  no_columns <- collect_warnings(call_single(c(0, 7), matrix(0, 1, 0), 7L, integer()))
  expect_identical(no_columns$warnings, bounds_warning(0, 0))
  expect_identical(no_columns$value, NA_integer_)
})

test_that("a negative n is R's error, raised before values are read", {
  row <- matrix(c(0.5, 0.5), nrow = 1)
  for (n in list(-1L, -2.5, NA_integer_, NA)) {
    expect_error(
      expect_no_warning(call_draws(numeric(), row, 7L, 1:2, n)),
      "negative length vectors are not allowed", fixed = TRUE
    )
    expect_error(draw_next_states(c(0, 7), row, n = n, from_codes = 7L, to_codes = 1:2),
                 "negative length vectors are not allowed", fixed = TRUE)
  }
  # The generator is saved and restored as usual afterwards.
  u <- uniforms(19, 3)
  set.seed(19)
  expect_identical(call_draws(c(0, 7), row, 7L, 1:2, 3L), reference_draws(c(0.5, 0.5), 1:2, u))
  expect_identical(.Random.seed, seed_after(19, 3))
})

test_that("a bounds warning turned into an error ends the call and leaves the generator usable", {
  old <- options(warn = 2)
  on.exit(options(old), add = TRUE)
  row <- matrix(c(0, 0, 1), nrow = 1)
  set.seed(20)
  expect_error(call_draws(c(0, 7), row, 7L, c(10L, 20L), 3L),
               bounds_warning(2, 2), fixed = TRUE)
  # The one uniform number drawn before the failure is saved.
  expect_identical(.Random.seed, seed_after(20, 1))
  set.seed(20)
  expect_error(call_single(numeric(), row, 7L, 1:3), bounds_warning(0, 0), fixed = TRUE)
  expect_error(call_draws(0, row, 7L, 1:3, 1L), bounds_warning(1, 1), fixed = TRUE)
  expect_identical(.Random.seed, seed_after(20, 0))

  weights <- c(0.2, 0.3, 0.5)
  u <- uniforms(21, 6)
  set.seed(21)
  expect_identical(call_draws(c(0, 7), matrix(weights, 1), 7L, 1:3, 5L),
                   reference_draws(weights, 1:3, u[1:5]))
  expect_identical(call_single(c(0, 7), matrix(weights, 1), 7L, 1:3),
                   reference_draws(weights, 1:3, u[6]))
})

test_that("calls that draw nothing between two drawing calls do not change the second", {
  row <- matrix(c(0.3, 0.3, 0.4), nrow = 1)
  set.seed(22)
  first <- call_draws(c(0, 7), row, 7L, 1:3, 5L)
  second <- call_draws(c(0, 7), row, 7L, 1:3, 5L)
  set.seed(22)
  expect_identical(call_draws(c(0, 7), row, 7L, 1:3, 5L), first)
  call_draws(c(4, 7), row, 7L, 1:3, 5L)
  call_single(c(0, 8), row, 7L, 1:3)
  try(call_draws(c(0, 7), row, c(1L, 7L), 1:3, 5L), silent = TRUE)
  try(call_draws(c(0, 7), row, 7L, "1", 5L), silent = TRUE)
  expect_identical(call_draws(c(0, 7), row, 7L, 1:3, 5L), second)
})

test_that("the caller's objects are left as they were, also when they are converted", {
  inputs <- list(
    values = c(0, 7),
    transition_matrix = matrix(c(0.2, 0.3, 0.5), nrow = 1),
    from_codes = 7L,
    to_codes = c(10L, 20L, 30L)
  )
  converted <- list(
    values = c(0L, 7L),
    transition_matrix = matrix(c(0L, 0L, 1L), nrow = 1),
    from_codes = 7.9,
    to_codes = c(10.5, 20.5, 30.5)
  )
  for (args in list(inputs, converted)) {
    before <- deep_copy(args)
    do.call(call_single, args)
    do.call(call_draws, c(args, n = 4L))
    expect_identical(args, before)
  }
  expect_identical(do.call(call_draws, c(converted, n = 2L)), c(30L, 30L))
})

test_that("draw_next_state() and draw_next_states() take their codes from the dimnames", {
  states <- health_transitions
  u <- uniforms(23, 11)
  set.seed(23)
  expect_identical(draw_next_state(c(1, 1, 0), states),
                   reference_draws(states[1, ], 1:4, u[1]))
  expect_identical(draw_next_states(c(0, 2), states, n = 10),
                   reference_draws(states[2, ], 1:4, u[2:11]))
  expect_identical(draw_next_states(c(0, 2), states), reference_draws(states[2, ], 1:4, uniforms(23, 12)[12]))
  expect_identical(draw_next_state(c(2, 2, 5), states), 2L)
  expect_identical(draw_next_states(c(3, 2), states, n = 2), c(3L, 3L))
  expect_identical(draw_next_state(c(0, 9), states), -1L)

  # Explicit codes take the place of the dimnames.
  set.seed(23)
  expect_identical(
    draw_next_states(c(0, 20), unname(states), n = 11, from_codes = c(10L, 20L, 30L, 40L),
                     to_codes = c(11L, 22L, 33L, 44L)),
    reference_draws(states[2, ], c(11L, 22L, 33L, 44L), u)
  )
})

test_that("the R functions refuse a lone value of 0 or less, which names no row", {
  # The routines warn and look up the code NA; the R functions say what is
  # missing, and leave every other short vector to the routines.
  set.seed(18)
  for (lone in list(0, -2, FALSE, 0L)) {
    expect_error(draw_next_state(lone, health_transitions),
                 "`values` has one element, which is 0 or less", fixed = TRUE)
    expect_error(draw_next_states(lone, health_transitions, n = 3),
                 "`values` has one element, which is 0 or less", fixed = TRUE)
  }
  expect_identical(.Random.seed, seed_after(18, 0))
  expect_identical(draw_next_state(3, health_transitions), 3L)
  expect_identical(draw_next_states(NA, health_transitions, n = 2), rep(NA_integer_, 2))
  empty <- collect_warnings(draw_next_state(numeric(), health_transitions))
  expect_identical(empty$warnings, bounds_warning(0, 0))
})
