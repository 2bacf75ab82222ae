# Covers the registered native entries (src/init.cpp).
#
# The registered .Call routines: registration, argument conversion and the
# form of their errors.

routine_names <- c(
  "_mervak_transition_function_single",
  "_mervak_transition_function",
  "_mervak_transition_patches",
  "_mervak_transition_patches_random"
)

test_that("the four routines come first in the .Call table with their argument counts, and only .Call is used", {
  routines <- getDLLRegisteredRoutines("mervak")
  expect_identical(names(routines$.Call)[1:4], routine_names)
  expect_identical(
    vapply(routines$.Call[1:4], function(r) as.integer(r$numParameters), integer(1), USE.NAMES = FALSE),
    c(4L, 5L, 4L, 3L)
  )
  for (interface in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[interface]], 0)
  }
  for (name in routine_names) {
    expect_true(is.loaded(name, PACKAGE = "mervak", type = "Call"), label = name)
  }
  # Symbols outside the table cannot be found by name.
  expect_false(is.loaded("R_init_mervak", PACKAGE = "mervak"))
  expect_false(is.loaded("transition_function", PACKAGE = "mervak"))
})

test_that("the routines are reached by their symbol objects as well as by their names", {
  ns <- asNamespace("mervak")
  row <- matrix(c(0, 1), nrow = 1)
  expect_identical(.Call(ns[["_mervak_transition_function_single"]], c(0, 7), row, 7L, 1:2), 2L)
  expect_identical(.Call(ns[["_mervak_transition_function"]], c(0, 7), row, 7L, 1:2, 2L), c(2L, 2L))
  expect_identical(.Call(ns[["_mervak_transition_patches"]], c(0, 4), numeric(), list("4" = 9L), 1L), 9L)
  expect_identical(.Call(ns[["_mervak_transition_patches_random"]], c(3, 1), patch_list(), 1L), 1L)
})

test_that("a call with another number of arguments is refused before the routine runs", {
  row <- matrix(1, 1, 1)
  calls <- list(
    list("_mervak_transition_function_single", list(c(0, 7), row, 7L), 3L, 4L),
    list("_mervak_transition_function_single", list(c(0, 7), row, 7L, 1L, 1L), 5L, 4L),
    list("_mervak_transition_function", list(c(0, 7), row, 7L, 1L), 4L, 5L),
    list("_mervak_transition_function", list(c(0, 7), row, 7L, 1L, 1L, 1L), 6L, 5L),
    list("_mervak_transition_patches", list(c(0, 4), list("4" = 1L), 1L), 3L, 4L),
    list("_mervak_transition_patches_random", list(c(3, 1), patch_list()), 2L, 3L),
    list("_mervak_transition_patches_random", list(), 0L, 3L)
  )
  set.seed(41)
  for (call in calls) {
    expect_error(
      do.call(.Call, c(call[[1]], call[[2]], PACKAGE = "mervak")),
      sprintf("Incorrect number of arguments (%d), expecting %d for '%s'", call[[3]], call[[4]], call[[1]]),
      fixed = TRUE
    )
  }
  expect_identical(.Random.seed, seed_after(41, 0))
})

test_that("arguments of another accepted type are converted by R's rules", {
  row <- matrix(c(0, 1), nrow = 1)
  expect_identical(call_single(c(0L, 7L), row, 7L, 1:2), 2L)
  expect_identical(call_single(c(FALSE, TRUE), row, 1L, 1:2), 2L)
  expect_identical(call_single(c(0, 7), matrix(c(0L, 1L), 1), 7L, 1:2), 2L)
  expect_identical(call_single(c(0, 7), matrix(c(FALSE, TRUE), 1), 7L, 1:2), 2L)
  expect_identical(call_single(c(0, 7), matrix(c(0 + 0i, 1 + 0i), 1), 7L, 1:2), 2L)
  expect_identical(call_single(c(0, -2), diag(2), c(1.9, -2.7), 1:2), 2L)
  expect_identical(call_single(c(0, 2), diag(2), factor(c("b", "a")), c(10.9, 20.1)), 10L)
  expect_identical(call_single(as.raw(c(0, 7)), row, as.raw(7), as.raw(c(1, 2))), 2L)
  expect_identical(call_draws(c(0, 7), row, 7L, 1:2, 2.9), c(2L, 2L))
  expect_identical(call_draws(c(0, 7), row, 7L, 1:2, TRUE), 2L)
  expect_identical(call_patches(c(0, 4), numeric(), c("4" = 2.5), 1L), 2L)
  # NULL patches become an empty list.
  expect_identical(call_patches(c(5, 4), numeric(), NULL, 2L), c(5L, 5L))
  expect_cpp_error(call_patches(c(0, 4), numeric(), NULL, 2L),
                   "Not compatible with STRSXP: [type=NULL].", "Rcpp::not_compatible")
  # R's coercion warnings reach the caller.
  expect_warning(call_single(c(0 + 0i, 7 + 1i), row, 7L, 1:2), "imaginary parts discarded")
  expect_warning(call_single(c(0, 7), row, c(7, 3e9), 1:2), "NAs introduced by coercion to integer range")
})

# Arguments that each routine refuses: routine, arguments, message, type.
bad_row <- matrix(c(0.5, 0.5), nrow = 1)
conversion_errors <- list(
  list(call_single, list("0", bad_row, 7L, 1:2),
       "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
  list(call_single, list(list(0, 7), bad_row, 7L, 1:2),
       "Not compatible with requested type: [type=list; target=double].", "Rcpp::not_compatible"),
  list(call_single, list(NULL, bad_row, 7L, 1:2),
       "Not compatible with requested type: [type=NULL; target=double].", "Rcpp::not_compatible"),
  list(call_single, list(c(0, 7), c(0.5, 0.5), 7L, 1:2), "Not a matrix.", "Rcpp::not_a_matrix"),
  list(call_single, list(c(0, 7), array(0.5, c(1, 2, 1)), 7L, 1:2), "Not a matrix.", "Rcpp::not_a_matrix"),
  list(call_single, list(c(0, 7), data.frame(a = 0.5, b = 0.5), 7L, 1:2),
       "Not compatible with requested type: [type=list; target=double].", "Rcpp::not_compatible"),
  list(call_single, list(c(0, 7), matrix("0.5", 1, 2), 7L, 1:2),
       "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
  list(call_single, list(c(0, 7), bad_row, "7", 1:2),
       "Not compatible with requested type: [type=character; target=integer].", "Rcpp::not_compatible"),
  list(call_single, list(c(0, 7), bad_row, 7L, sum),
       "Not compatible with requested type: [type=builtin; target=integer].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, c(1, 2)),
       "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, NULL),
       "Expecting a single value: [extent=0].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, "3"),
       "Not compatible with requested type: [type=character; target=integer].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, list(3)),
       "Not compatible with requested type: [type=list; target=integer].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, quote(x)),
       "Not compatible with requested type: [type=symbol; target=integer].", "Rcpp::not_compatible"),
  list(call_draws, list(c(0, 7), bad_row, 7L, 1:2, quote(f(x))),
       "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
  list(call_patches, list(c(0, 4), "a", list("4" = 1L), 1L),
       "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
  list(call_patches, list(c(0, 4), numeric(), list("4" = 1L), integer()),
       "Expecting a single value: [extent=0].", "Rcpp::not_compatible"),
  list(call_patch_row, list(c(3, 1), patch_list(), 1:2),
       "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
  list(call_patch_row, list(quote(x), patch_list(), 1L),
       "Not compatible with requested type: [type=symbol; target=double].", "Rcpp::not_compatible")
)

test_that("arguments of other types are refused with the conversion's message and class", {
  for (case in conversion_errors) {
    expect_cpp_error(do.call(case[[1]], case[[2]], quote = TRUE), case[[3]], case[[4]])
  }
})

type_message <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}

# For each routine, a good argument and a refused one (NULL where the
# conversion refuses nothing) at each position, with the refusal's message.
refusals <- list(
  list(routine = call_single,
       good = list(c(0, 7), bad_row, 7L, 1:2),
       bad = list("0", c(0.5, 0.5), "7", list(1)),
       message = c(type_message("character", "double"), "Not a matrix.",
                   type_message("character", "integer"), type_message("list", "integer"))),
  list(routine = call_draws,
       good = list(c(0, 7), bad_row, 7L, 1:2, 1L),
       bad = list("0", c(0.5, 0.5), "7", list(1), c(1, 2)),
       message = c(type_message("character", "double"), "Not a matrix.",
                   type_message("character", "integer"), type_message("list", "integer"),
                   "Expecting a single value: [extent=2].")),
  list(routine = call_patches,
       good = list(c(0, 4), numeric(), list("4" = 1L), 1L),
       bad = list(list(0), "a", NULL, NULL),
       message = c(type_message("list", "double"), type_message("character", "double"), NA,
                   "Expecting a single value: [extent=0].")),
  list(routine = call_patch_row,
       good = list(c(3, 1), patch_list(), 1L),
       bad = list(list(0), NULL, "1"),
       message = c(type_message("list", "double"), NA, type_message("character", "integer")))
)

test_that("arguments are converted from the last to the first", {
  for (case in refusals) {
    positions <- seq_along(case$good)
    for (k in positions[!is.na(case$message)]) {
      # Every refusable argument up to position k is refused; k is reported.
      refused <- positions <= k & !is.na(case$message)
      args <- ifelse(refused, case$bad, case$good)
      expect_identical(
        conditionMessage(tryCatch(do.call(case$routine, args), error = identity)),
        case$message[[k]],
        label = paste(length(positions), "arguments, refused up to", k)
      )
    }
  }
})

test_that("an error of as.list() on the patches travels on unchanged, ahead of later conversions", {
  assign("as.list.mervak_unlistable", function(x, ...) stop("cannot be listed"), envir = globalenv())
  on.exit(rm("as.list.mervak_unlistable", envir = globalenv()), add = TRUE)
  unlistable <- structure(1, class = "mervak_unlistable")
  set.seed(42)
  for (call in list(quote(call_patches("0", "a", unlistable, 1L)),
                    quote(call_patch_row("0", unlistable, 1L)))) {
    cnd <- expect_error(eval(call), "cannot be listed", fixed = TRUE)
    expect_false(inherits(cnd, "C++Error"))
  }
  expect_identical(.Random.seed, seed_after(42, 0))
  # A patches argument whose as.list() works is listed by it.
  assign("as.list.mervak_unlistable", function(x, ...) list("4" = 8:9), envir = globalenv())
  expect_identical(call_patches(c(0, 4), numeric(), unlistable, 1L), 8:9)
})

test_that("a failed conversion leaves R's generator where it was", {
  row <- matrix(c(0.2, 0.3, 0.5), nrow = 1)
  u <- uniforms(43, 4)
  set.seed(43)
  for (case in conversion_errors) {
    try(do.call(case[[1]], case[[2]], quote = TRUE), silent = TRUE)
  }
  expect_identical(.Random.seed, seed_after(43, 0))
  expect_identical(call_draws(c(0, 7), row, 7L, 1:3, 3L), reference_draws(c(0.2, 0.3, 0.5), 1:3, u[1:3]))
  expect_identical(call_single(c(0, 7), row, 7L, 1:3), reference_draws(c(0.2, 0.3, 0.5), 1:3, u[4]))
})

test_that("a coercion warning turned into an error ends the call and leaves the generator usable", {
  row <- matrix(c(0.2, 0.3, 0.5), nrow = 1)
  old <- options(warn = 2)
  on.exit(options(old), add = TRUE)
  set.seed(44)
  expect_error(call_single(c(0 + 0i, 7 + 1i), row, 7L, 1:3), "imaginary parts discarded")
  expect_error(call_draws(c(0, 7), row, c(3e9, 7), 1:3, 2L), "NAs introduced by coercion")
  expect_error(call_draws(c(0, 7), row, 7L, 1:3, 3e9), "NAs introduced by coercion")
  expect_identical(.Random.seed, seed_after(44, 0))
  u <- uniforms(45, 2)
  set.seed(45)
  expect_identical(call_draws(c(0, 7), row, 7L, 1:3, 2L), reference_draws(c(0.2, 0.3, 0.5), 1:3, u))
})

test_that("errors from the routines are conditions that R handlers catch by class", {
  cnd <- tryCatch(call_single("x", bad_row, 7L, 1:2), error = identity)
  expect_identical(names(unclass(cnd)), c("message", "call", "cppstack"))
  expect_null(cnd$cppstack)
  # Errors the routines raise themselves carry no C++ stack trace either.
  raised <- tryCatch(lookup_patch_row(c(3, 1), list()), error = identity)
  expect_s3_class(raised, "Rcpp::exception")
  expect_null(raised$cppstack)
  caught <- tryCatch(call_single("x", bad_row, 7L, 1:2), `C++Error` = function(e) "caught")
  expect_identical(caught, "caught")
})
