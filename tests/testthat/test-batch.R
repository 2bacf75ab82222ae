# Each batch function must leave exactly what a loop of its per-unit
# function over the rows leaves: codes, warnings in order, errors and
# R's generator state.

loop_single <- function(case) {
  vapply(seq_len(nrow(case$values)), function(i) {
    draw_next_state(case$values[i, ], case$matrix, case$from, case$to)
  }, integer(1))
}

loop_repeated <- function(case) {
  rows <- lapply(seq_len(nrow(case$values)), function(i) {
    draw_next_states(case$values[i, ], case$matrix, case$n, case$from, case$to)
  })
  matrix(as.integer(unlist(rows)), nrow(case$values), case$n, byrow = TRUE)
}

test_that("draw_next_state_batch() equals the per-unit loop on random cases", {
  set.seed(101)
  cases <- replicate(300, random_case(), simplify = FALSE)
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    batch <- record_run(k, draw_next_state_batch(case$values, case$matrix, case$from, case$to))
    loop <- record_run(k, loop_single(case))
    expect_identical(batch, loop, label = paste("case", k))
  }
})

test_that("draw_next_states_batch() equals the per-unit loop on random cases", {
  set.seed(102)
  cases <- replicate(300, random_case(), simplify = FALSE)
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    batch <- record_run(k, draw_next_states_batch(case$values, case$matrix, case$n, case$from, case$to))
    loop <- record_run(k, loop_repeated(case))
    expect_identical(batch, loop, label = paste("case", k))
  }
})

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

test_that("lookup_patch_batch() and lookup_patch_row_batch() equal the per-unit loops", {
  set.seed(103)
  pool <- c(0, 1, 2, 3, 4, 5, -1, 2.5, NA)
  for (k in 1:300) {
    units <- matrix(sample(pool, 2 * sample(0:8, 1) * 1, TRUE), ncol = 2)
    if (k %% 10 == 0) units <- units[, 1, drop = FALSE]
    n <- sample(0:3, 1)
    patches <- random_patches()
    batch <- record_run(k, lookup_patch_batch(units, patches, n))
    loop <- record_run(k, lapply(seq_len(nrow(units)), function(i) lookup_patch(units[i, ], patches, n)))
    expect_identical(batch, loop, label = paste("patch case", k))

    rows <- random_patch_rows()
    batch <- record_run(k, lookup_patch_row_batch(units, rows, n))
    loop <- record_run(k, {
      found <- lapply(seq_len(nrow(units)), function(i) lookup_patch_row(units[i, ], rows, n))
      matrix(as.integer(unlist(found)), nrow(units), n, byrow = TRUE)
    })
    expect_identical(batch, loop, label = paste("patch row case", k))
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
