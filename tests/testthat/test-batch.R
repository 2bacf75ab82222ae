# Covers low-batch.R.
#
# Each batch function must leave exactly what a loop of its per-unit
# function over the rows leaves: codes, warnings in order, errors and
# R's generator state.

test_that("the random cases reach every outcome the loops can have", {
  set.seed(101)
  cases <- replicate(300, random_case(), simplify = FALSE)
  runs <- lapply(seq_along(cases), function(k) {
    record_run(k, draw_next_state_batch(cases[[k]]$values, cases[[k]]$matrix,
                                        cases[[k]]$from, cases[[k]]$to))
  })
  errors <- vapply(runs, function(r) is.list(r$value), logical(1))
  codes <- unlist(lapply(runs[!errors], `[[`, "value"))
  expect_true(any(errors))
  expect_true(any(lengths(lapply(runs, `[[`, "warnings")) > 1))
  expect_true(all(c(-1L, NA) %in% codes))
})

test_that("wide rows give the codes of a scan, also with ties and steps of zero", {
  # Running sums with flat stretches: a search must stop at the first column
  # whose sum reaches u, exactly as the scan does.
  row <- c(0, 0.1, 0, 0, 0.2, 0, 0.3, 0, 0, 0.4, 0, 0)
  m <- rbind(row, rev(row))
  units <- cbind(0, rep(1:2, 500))
  set.seed(7)
  batch <- draw_next_state_batch(units, m, 1:2, 101:112)
  set.seed(7)
  loop <- vapply(1:1000, function(i) draw_next_state(units[i, ], m, 1:2, 101:112), 1L)
  expect_identical(batch, loop)
  expect_setequal(batch, 100L + c(2L, 5L, 7L, 10L, 3L, 6L, 8L, 11L))
})

test_that("many row codes are found as the first matching position", {
  from <- c(40:1, 7L, NA, 3L)
  m <- diag(43)
  units <- cbind(0, c(7, 3, NA, 41, 1))
  expect_identical(draw_next_state_batch(units, m, from, 1:43), c(34L, 38L, 42L, -1L, 40L))
  # Codes spread too wide for a direct table are searched for.
  from <- c(500000000L, -7L, 3L, 500000000L, NA, -2000000000L, 2147483647L, -7L)
  units <- cbind(0, c(500000000, -7, 3, NA, -2e9, 2147483647, 4, -2147483647, 2e9))
  m <- diag(8)
  expected <- c(1L, 2L, 3L, 5L, 6L, 7L, -1L, -1L, -1L)
  expect_identical(draw_next_state_batch(units, m, from, 1:8), expected)
  loop <- vapply(seq_len(nrow(units)), function(i) draw_next_state(units[i, ], m, from, 1:8), 1L)
  expect_identical(loop, expected)
  run <- without_start_warnings(
    simulate_trajectories(units[, 2], 1, m, from_codes = from, to_codes = from,
                          check_matrices = FALSE)
  )
  expect_identical(unname(unclass(run))[, 2], c(from[expected[1:6]], -1L, -1L, -1L))
})

test_that("a bounds warning turned into an error stops the batch where the loop stops", {
  m <- matrix(c(0, 0, 1), 1)
  units <- cbind(c(5, 0, 0), 1)
  run_as_errors <- function(code) {
    old <- options(warn = 2)
    on.exit(options(old))
    set.seed(3)
    message <- tryCatch(code, error = conditionMessage)
    list(message = message, seed = .Random.seed)
  }
  batch <- run_as_errors(draw_next_state_batch(units, m, 1L, 10:11))
  loop <- run_as_errors(vapply(1:3, function(i) draw_next_state(units[i, ], m, 1L, 10:11), 1L))
  expect_identical(batch, loop)
  expect_match(batch$message, "subscript out of bounds (index 2 >= vector size 2)", fixed = TRUE)
  # One uniform number was taken, by the second unit.
  set.seed(3)
  stats::runif(1)
  expect_identical(batch$seed, .Random.seed)
})

test_that("the batch draws check their arguments as the per-unit functions do", {
  m <- health_transitions
  expect_error(draw_next_state_batch(c(0, 1), m), "Not a matrix.", fixed = TRUE)
  expect_error(draw_next_state_batch(matrix("a"), m),
               "Not compatible with requested type: [type=character; target=double].", fixed = TRUE)
  expect_error(draw_next_states_batch(matrix(0, 1, 2), m, n = 1:2),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(draw_next_states_batch(matrix(0, 1, 2), m, n = -1),
               "negative length vectors are not allowed", fixed = TRUE)
  # No units: nothing is drawn, the arguments are still converted.
  expect_identical(draw_next_state_batch(matrix(0, 0, 2), m), integer())
  expect_identical(draw_next_states_batch(matrix(0, 0, 2), m, n = 3), matrix(0L, 0, 3))
  expect_error(draw_next_state_batch(matrix(0, 0, 2), m, to_codes = list()),
               "type=list", fixed = TRUE)
})

random_patches <- function() {
  names <- c("1", "2", "02", " 3", "+4", "x", "99999999999", "5")
  k <- sample(0:5, 1)
  patches <- lapply(seq_len(k), function(i) {
    sample(list(sample(1:9, sample(0:4, 1), TRUE), c(1.5, 2), c(TRUE, FALSE), "a"), 1,
           prob = c(0.7, 0.1, 0.1, 0.1))[[1]]
  })
  names(patches) <- sample(names, k, replace = TRUE)
  patches
}

random_patch_rows <- function() {
  keys <- c("1", "2", "3")
  patches <- lapply(keys, function(key) {
    ncol <- sample(0:3, 1)
    nrow <- sample(1:3, 1)
    matrix(sample(1:9, nrow * ncol, TRUE), nrow, ncol,
           dimnames = if (stats::runif(1) < 0.9) list(as.character(seq_len(nrow)), NULL))
  })
  names(patches) <- keys
  patches[sample(3, sample(1:3, 1))]
}

# Units for the patch lookups, now and then with one value only.
random_patch_case <- function(k, patches) {
  pool <- c(0, 1, 2, 3, 4, 5, -1, 2.5, NA)
  values <- matrix(sample(pool, 2 * sample(0:8, 1), TRUE), ncol = 2)
  if (k %% 10 == 0) values <- values[, 1, drop = FALSE]
  list(values = values, patches = patches(), n = sample(0:3, 1))
}

# Row i of a units x n result, one unit's n codes.
by_unit <- function(rows, case) {
  matrix(as.integer(unlist(rows)), nrow(case$values), case$n, byrow = TRUE)
}

each_unit <- function(case, fun) {
  lapply(seq_len(nrow(case$values)), function(i) fun(case$values[i, ]))
}

# Each batch function with the loop of its per-unit function over the rows,
# and a generator of random cases for both: the loop of the R function,
# which refuses a lone value of 0 or less on top of the registered routine's
# rules, and the loop of the routine itself wherever no unit is refused.
batch_pairs <- list(
  draw_next_state_batch = list(
    case = function(k) random_case(),
    batch = function(case) draw_next_state_batch(case$values, case$matrix, case$from, case$to),
    loop = function(case) {
      as.integer(unlist(each_unit(case, function(v) {
        draw_next_state(v, case$matrix, case$from, case$to)
      })))
    },
    routine = function(case) {
      as.integer(unlist(each_unit(case, function(v) {
        call_single(v, case$matrix, rows_or_names(case$from, case$matrix),
                    columns_or_names(case$to, case$matrix))
      })))
    }
  ),
  draw_next_states_batch = list(
    case = function(k) random_case(),
    batch = function(case) draw_next_states_batch(case$values, case$matrix, case$n, case$from, case$to),
    loop = function(case) {
      by_unit(each_unit(case, function(v) {
        draw_next_states(v, case$matrix, case$n, case$from, case$to)
      }), case)
    },
    routine = function(case) {
      by_unit(each_unit(case, function(v) {
        call_draws(v, case$matrix, rows_or_names(case$from, case$matrix),
                   columns_or_names(case$to, case$matrix), case$n)
      }), case)
    }
  ),
  lookup_patch_batch = list(
    case = function(k) random_patch_case(k, random_patches),
    batch = function(case) lookup_patch_batch(case$values, case$patches, case$n),
    loop = function(case) each_unit(case, function(v) lookup_patch(v, case$patches, case$n))
  ),
  lookup_patch_row_batch = list(
    case = function(k) random_patch_case(k, random_patch_rows),
    batch = function(case) lookup_patch_row_batch(case$values, case$patches, case$n),
    loop = function(case) by_unit(each_unit(case, function(v) lookup_patch_row(v, case$patches, case$n)), case)
  )
)

test_that("every batch function equals the loop of its per-unit function on random cases", {
  for (name in names(batch_pairs)) {
    pair <- batch_pairs[[name]]
    set.seed(101)
    for (k in seq_len(random_cases(300))) {
      case <- pair$case(k)
      batch <- record_run(k, pair$batch(case))
      loop <- record_run(k, pair$loop(case))
      expect_identical(batch, loop, label = paste(name, "case", k))
      refused <- is.list(batch$value) && !is.null(batch$value$error)
      if (!is.null(pair$routine) && !refused) {
        expect_identical(batch, record_run(k, pair$routine(case)),
                         label = paste(name, "routine, case", k))
      }
    }
  }
})

test_that("an integer patch is handed back as the list's own element", {
  patch <- structure(c(3L, 4L), names = c("a", "b"))
  out <- lookup_patch_batch(rbind(c(0, 7), c(0, 8)), list("7" = patch), n = 1)
  expect_identical(out, list(patch, 0L))
})

test_that("every batch function refuses a negative n, with or without units", {
  m <- health_transitions
  rows <- patch_list()
  for (units in list(matrix(0, 0, 2), rbind(c(0, 1)))) {
    for (n in list(-1, NA_integer_)) {
      expect_error(draw_next_states_batch(units, m, n = n),
                   "negative length vectors are not allowed", fixed = TRUE)
      expect_error(lookup_patch_batch(units, list("1" = 1L), n = n),
                   "negative length vectors are not allowed", fixed = TRUE)
      expect_error(lookup_patch_row_batch(units, rows, n = n),
                   "negative length vectors are not allowed", fixed = TRUE)
    }
  }
  expect_identical(lookup_patch_batch(matrix(0, 0, 2), list(), n = -0.5), list())
})

test_that("a row per unit draws what draw_next_state() draws from that row", {
  for (seed in 1:20) {
    set.seed(seed)
    ncol <- sample(c(1:4, 12:15), 1)
    rows <- random_matrix(sample(0:30, 1), ncol)
    to <- random_codes(max(1, ncol - if (seed %% 4 == 0) 1 else 0))
    by_row <- record_run(seed, draw_next_state_by_row(rows, to_codes = to))
    one_by_one <- record_run(seed, vapply(seq_len(nrow(rows)), function(i) {
      draw_next_state(c(0, 1), rows[i, , drop = FALSE], from_codes = 1L, to_codes = to)
    }, integer(1)))
    expect_identical(by_row, one_by_one)
  }
})

test_that("units that share a row draw what draw_next_states() draws from it", {
  m <- health_transitions
  for (state in 1:4) {
    set.seed(state)
    shared <- draw_next_states(c(0, state), m, n = 200)
    after <- .Random.seed
    set.seed(state)
    expect_identical(draw_next_state_by_row(m[rep(state, 200), ]), shared)
    expect_identical(.Random.seed, after)
  }
  # Columns named by labels give labels; no units draw nothing.
  named <- m
  colnames(named) <- c("H", "S1", "S2", "D")
  set.seed(9)
  labelled <- draw_next_state_by_row(named[rep(1, 50), ])
  set.seed(9)
  expect_identical(labelled, colnames(named)[draw_next_state_by_row(m[rep(1, 50), ])])
  set.seed(9)
  before <- .Random.seed
  expect_identical(draw_next_state_by_row(m[0, ]), integer())
  expect_identical(.Random.seed, before)
  expect_error(draw_next_state_by_row(c(0.5, 0.5)), "`probabilities` must be a numeric matrix",
               fixed = TRUE)
  expect_error(draw_next_state_by_row(unname(m)),
               "`probabilities` has no column names: give `to_codes`", fixed = TRUE)
})

test_that("a lone value of 0 or less is refused by the batches as by the per-unit functions", {
  m <- health_transitions
  for (values in list(matrix(c(2, 0, 1), 3), matrix(c(-1, 5), 2), matrix(FALSE, 1))) {
    set.seed(4)
    expect_error(draw_next_state_batch(values, m), "`values` has one element, which is 0 or less",
                 fixed = TRUE)
    expect_error(draw_next_states_batch(values, m, n = 2), "`values` has one element", fixed = TRUE)
    expect_identical(.Random.seed, seed_after(4, 0))
  }
  # One column of codes above 0 draws nothing and keeps the codes.
  expect_identical(draw_next_state_batch(matrix(c(2, 3), 2), m), c(2L, 3L))
})
