# Covers run-unit-risks.R, run.R, run-closed.R and the native entries (src/r_safety.cpp).
#
# An R error that ends a native call half way (a warning that
# options(warn = 2) turns into an error, a refused allocation, an as.list()
# method that fails) must leave nothing behind: no object kept protected or
# preserved, and R's generator state saved with every number drawn before
# the error. Each case below fails 10,000 times in a row and then checks
# memory use, the generator's position and a fresh seeded draw.

weights <- matrix(c(0.5, 0, 0.5, 1), 2,
                  dimnames = list(c("1", "2"), c("10", "20")))

memory_in_use <- function() {
  invisible(gc())
  used <- gc()
  c(Ncells = used["Ncells", 1], Vcells = used["Vcells", 1])
}

# The value of a seeded drawing call, as a fresh session gives it.
seeded_draws <- function() {
  set.seed(20240611)
  draw_next_states(c(0, 1), weights, n = 25)
}

# Failing calls per case; the memory checkers run the suite with fewer.
repeats <- as.integer(Sys.getenv("MERVAK_LONGJUMP_CALLS", "10000"))

# Makes `failing_call` fail `times` times with an error matching `message`
# and checks what is left afterwards. `draws` is the number of uniform
# numbers each failing call takes before it fails.
expect_no_residue <- function(failing_call, message, draws = 0, times = repeats) {
  reference <- seeded_draws()
  # The first calls fill the caches that last for the session.
  for (i in 1:20) try(failing_call(), silent = TRUE)
  used_before <- memory_in_use()
  set.seed(7)
  failures <- 0L
  for (i in seq_len(times)) {
    tryCatch(failing_call(), error = function(e) {
      if (grepl(message, conditionMessage(e))) failures <<- failures + 1L
    })
  }
  after_loop <- runif(1)
  used_after <- memory_in_use()
  expect_identical(failures, as.integer(times))
  # Every failed call saved the numbers it drew.
  set.seed(7)
  expect_identical(after_loop, runif(times * draws + 1)[times * draws + 1])
  expect_identical(seeded_draws(), reference)
  growth <- used_after - used_before
  expect_lt(growth[["Ncells"]], 2000)
  expect_lt(growth[["Vcells"]], 20000)
}

test_that("bounds warnings turned into errors leave nothing behind", {
  old <- options(warn = 2)
  on.exit(options(old), add = TRUE)
  message <- "\\(converted from warning\\) subscript out of bounds"
  # Row 2 always selects column 2, past the end of a one-code to_codes: the
  # warning comes after the draw.
  expect_no_residue(
    function() draw_next_state(c(0, 2), weights, from_codes = 1:2, to_codes = 10L),
    message, draws = 1
  )
  expect_no_residue(
    function() draw_next_states(c(0, 2), weights, n = 3, from_codes = 1:2, to_codes = 10L),
    message, draws = 1
  )
  expect_no_residue(function() lookup_patch(numeric(0), list(), n = 2), message)
  expect_no_residue(function() lookup_patch_row(3, list(), n = 2), message)
})

test_that("a negative n leaves nothing behind", {
  message <- "negative length vectors are not allowed"
  expect_no_residue(function() draw_next_states(c(0, 1), weights, n = -1), message)
  expect_no_residue(function() lookup_patch(c(0, 1), list(`1` = 1L), n = -1L), message)
  expect_no_residue(function() lookup_patch_row(c(1, 1), list(), n = NA), message)
})

# Calls `code` while `as.list.<class>` is `method` in the global environment,
# where the as.list() that the routines call finds it.
with_as_list_method <- function(class, method, code) {
  name <- paste0("as.list.", class)
  assign(name, method, envir = globalenv())
  on.exit(rm(list = name, envir = globalenv()), add = TRUE)
  force(code)
}

test_that("a patch list whose as.list() method fails leaves nothing behind", {
  # A list is used as it is; any other object goes through as.list().
  failing <- structure(c(`1` = 1L), class = "mervak_failing_list")
  with_as_list_method(
    "mervak_failing_list", function(x, ...) stop("no list for you"),
    {
      expect_no_residue(function() lookup_patch(c(0, 1), failing, n = 2), "no list for you")
      expect_no_residue(function() lookup_patch_row(c(1, 1), failing, n = 2), "no list for you")
    }
  )
})

test_that("an as.list() method that returns no list gives an error, not a crash", {
  # The method hands back the object itself, a named integer vector; the
  # lookups used to read it as a list and R stopped them half way.
  itself <- structure(1:3, names = c("1", "2", "3"), class = "mervak_list_itself")
  message <- "^Not compatible with requested type: \\[type=integer; target=list\\]\\.$"
  with_as_list_method("mervak_list_itself", function(x, ...) x, {
    expect_error(lookup_patch(c(0, 2), itself, n = 2), message)
    expect_error(lookup_patch_row(c(1, 2), itself, n = 2), message)
    expect_no_residue(function() lookup_patch(c(0, 2), itself, n = 2), message)
  })
})

test_that("a symbol or a call given as patches is converted, never evaluated", {
  evaluated <- FALSE
  assign("mervak_probe", function() evaluated <<- TRUE, envir = globalenv())
  on.exit(rm("mervak_probe", envir = globalenv()), add = TRUE)
  probe <- quote(mervak_probe())
  # as.list() of the call is an unnamed list of its parts.
  expect_error(lookup_patch(c(0, 1), probe), "Not compatible with STRSXP: [type=NULL].",
               fixed = TRUE)
  expect_identical(lookup_patch(c(2, 1), probe, n = 2), c(2L, 2L))
  expect_error(lookup_patch_row(c(1, 1), probe),
               "No transition matrix found for the specified first value")
  expect_identical(lookup_patch(c(2, 1), as.name("no_such_object"), n = 1), 2L)
  expect_false(evaluated)
})

test_that("an n too long for R's length gives R's error and leaves nothing behind", {
  # A vector of 2^31 elements takes 2 GB; run with MERVAK_TEST_LONG_VECTORS=true.
  skip_if_not(identical(Sys.getenv("MERVAK_TEST_LONG_VECTORS"), "true"))
  n <- raw(2^31)
  on.exit(rm(n), add = TRUE)
  expect_no_residue(function() lookup_patch(c(1, 2), list(), n = n),
                    "long vectors not supported yet", times = 100)
})
