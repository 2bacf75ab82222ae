# Covers low-patches.R.
#
# Patch lookups: _mervak_transition_patches (lookup_patch()) and
# _mervak_transition_patches_random (lookup_patch_row()).

# ---- lookup_patch ------------------------------------------------------------

test_that("a unit with no value of 0 or less gets n copies of its own code, whatever the patches", {
  patch_sets <- list(
    named = list("2" = 9:10, "5" = 1L),
    unnamed = list(1L, 2L),
    empty = list(),
    unreadable = list(x = 1L, "99999999999" = 2L)
  )
  for (name in names(patch_sets)) {
    patches <- patch_sets[[name]]
    expect_identical(lookup_patch(c(2.7, 5), patches, n = 3), c(2L, 2L, 2L), label = name)
    expect_identical(lookup_patch(c(NaN, 3), patches, n = 2), c(NA_integer_, NA_integer_), label = name)
    expect_identical(lookup_patch(c(NA, 3), patches, n = 2), c(NA_integer_, NA_integer_), label = name)
    expect_identical(lookup_patch(c(5, 5), patches, n = 0), integer(), label = name)
    expect_identical(call_patches(c(1e10, 1), numeric(), patches, 1L), NA_integer_, label = name)
  }
})

test_that("the first patch whose name spells the second value's code is returned whole", {
  patches <- list("3" = 30:31, "4" = 40:42, "4" = 99L)
  for (n in c(0L, 1L, 5L)) {
    expect_identical(lookup_patch(c(-1, 4, 9), patches, n = n), 40:42)
  }
  expect_identical(lookup_patch(c(0, 4.9), patches), 40:42)
  expect_identical(lookup_patch(c(5, 3, 0), patches), 30:31)
  expect_identical(lookup_patch(c(0, -3.7), list("-3" = 5L)), 5L)
  for (name in c("0", "-0", "+0")) {
    expect_identical(lookup_patch(c(7, 0), setNames(list(1:2), name)), 1:2, label = name)
  }
  expect_identical(lookup_patch(c(0, -0.4), list("0" = 8L)), 8L)
})

test_that("names are read as decimal integers as strtol reads them", {
  # name, code it spells
  readable <- list(
    c("12", 12L), c("012", 12L), c("+12", 12L), c("  12", 12L), c("\t\n12", 12L),
    c("\v\f\r12", 12L), c("12abc", 12L), c("12.9", 12L), c("12e3", 12L), c("12 7", 12L),
    c("-12", -12L), c("-0", 0L), c("0x1F", 0L), c("0000000000000000000005", 5L),
    c("2147483647", 2147483647L), c("-2147483647", -2147483647L)
  )
  for (case in readable) {
    name <- case[[1]]
    code <- as.integer(case[[2]])
    patches <- setNames(list(77L), name)
    expect_identical(lookup_patch(c(0, code), patches, n = 2), 77L, label = encodeString(name))
    expect_identical(lookup_patch(c(0, code + 1), patches, n = 2), c(0L, 0L), label = encodeString(name))
  }
})

test_that("a name that spells no 32-bit integer before the match is an error", {
  invalid <- c("abc", ".5", "+", "-", "", " ", "+-1", "x4", NA)
  out_of_range <- c("2147483648", "-2147483649", "99999999999999999999", "-99999999999999999999999")
  # The routine says "stoi"; lookup_patch() says which name, with the same
  # error type.
  cases <- rbind(
    data.frame(name = invalid, type = "std::invalid_argument",
               problem = "does not spell an integer code"),
    data.frame(name = out_of_range, type = "std::out_of_range",
               problem = "spells a number outside the 32-bit integer range")
  )
  for (k in seq_len(nrow(cases))) {
    name <- cases$name[k]
    patches <- setNames(list(1L, 2L), c(name, "4"))
    expect_cpp_error(call_patches(c(0, 4), 0, patches, 1L), "stoi", cases$type[k])
    shown <- if (is.na(name)) "NA" else name
    expect_cpp_error(lookup_patch(c(0, 4), patches),
                     sprintf("The name \"%s\" of `patches` %s (stoi).", shown, cases$problem[k]),
                     cases$type[k])
  }
  long <- setNames(list(1L, 2L), c(strrep("y", 50), "4"))
  expect_cpp_error(lookup_patch(c(0, 4), long),
                   sprintf("The name \"%s...\" of `patches` does not spell an integer code (stoi).",
                           strrep("y", 40)),
                   "std::invalid_argument")
  # Names after the match are never read.
  after <- setNames(list(2L, 1L, 3L), c("4", "x", "2147483648"))
  expect_identical(lookup_patch(c(0, 4), after), 2L)
})

test_that("a code of NA is matched only by the name that spells the smallest integer", {
  patches <- list("1" = 1L, "-2147483648" = 2L, "2" = 3L)
  for (second in c(NaN, NA, Inf, -Inf, 3e9, -2147483649)) {
    expect_identical(lookup_patch(c(0, second), patches), 2L, label = deparse(second))
    expect_identical(lookup_patch(c(0, second), patches[-2], n = 2), c(0L, 0L), label = deparse(second))
  }
})

test_that("no matching name gives n zeros", {
  expect_identical(lookup_patch(c(0, 9), list("1" = 1L, "2" = 2L), n = 3), c(0L, 0L, 0L))
  expect_identical(lookup_patch(c(0, 9), list("1" = 1L, "2" = 2L), n = 0), integer())
  expect_identical(lookup_patch(c(0, 9), setNames(list(), character()), n = 2), c(0L, 0L))
})

test_that("a list without names is an error once the lookup runs", {
  for (patches in list(list(1L, 2L), list(), NULL)) {
    expect_cpp_error(lookup_patch(c(0, 1), patches),
                     "Not compatible with STRSXP: [type=NULL].", "Rcpp::not_compatible")
  }
})

test_that("an integer patch is returned as the list's own element, attributes and all", {
  patches <- list(
    "1" = c(a = 1L, b = 2L),
    "2" = factor(c("x", "y", "x")),
    "3" = structure(1:6, dim = 2:3, tag = "kept")
  )
  before <- deep_copy(patches)
  for (code in 1:3) {
    result <- lookup_patch(c(0, code), patches)
    expect_identical(result, patches[[code]])
    expect_identical(attributes(result), attributes(patches[[code]]))
    # Changing the result in R leaves the list alone.
    attr(result, "changed") <- TRUE
    result[1] <- NA
  }
  expect_identical(patches, before)
})

test_that("an integer patch is not copied", {
  skip_if_not(capabilities("profmem"), "R is built without memory profiling")
  patches <- list("1" = c(a = 1L, b = 2L))
  element <- patches[["1"]]
  result <- lookup_patch(c(0, 1), patches)
  # tracemem() reports the address of the object it marks.
  expect_identical(tracemem(result), tracemem(element))
  untracemem(element)
})

test_that("other atomic patches are converted to integer codes", {
  patches <- list("1" = c(2.9, -1.5, NA), "2" = c(TRUE, FALSE), "3" = as.raw(c(1, 255)),
                  "4" = c(3 + 0i, -2 + 0i))
  before <- deep_copy(patches)
  expect_identical(lookup_patch(c(0, 1), patches), c(2L, -1L, NA))
  expect_identical(lookup_patch(c(0, 2), patches), c(1L, 0L))
  expect_identical(lookup_patch(c(0, 3), patches), c(1L, 255L))
  expect_identical(lookup_patch(c(0, 4), patches), c(3L, -2L))
  expect_identical(patches, before)
  # A named vector is taken as a list of its elements.
  expect_identical(lookup_patch(c(0, 4), c("3" = 1.5, "4" = 2.5)), 2L)
})

test_that("a patch that cannot become integer codes is an error", {
  cases <- list(
    character = list("1" = c("a", "b")),
    list = list("1" = list(1L)),
    `NULL` = list("1" = NULL),
    closure = list("1" = function() 1L)
  )
  for (type in names(cases)) {
    expect_cpp_error(
      lookup_patch(c(0, 1), cases[[type]]),
      sprintf("Not compatible with requested type: [type=%s; target=integer].", type),
      "Rcpp::not_compatible"
    )
  }
})

test_that("reads past the end of values warn and go on with NA", {
  empty <- collect_warnings(lookup_patch(numeric(), list("1" = 1L), n = 2))
  expect_identical(empty$warnings, bounds_warning(0, 0))
  expect_identical(empty$value, c(NA_integer_, NA_integer_))
  empty <- collect_warnings(lookup_patch(numeric(), list("1" = 1L), n = 0))
  expect_identical(empty$warnings, bounds_warning(0, 0))
  expect_identical(empty$value, integer())

  single <- collect_warnings(lookup_patch(0, list("1" = 1L, "-2147483648" = 5L)))
  expect_identical(single$warnings, bounds_warning(1, 1))
  expect_identical(single$value, 5L)
  single <- collect_warnings(lookup_patch(0, list("1" = 1L), n = 2))
  expect_identical(single$warnings, bounds_warning(1, 1))
  expect_identical(single$value, c(0L, 0L))
})

test_that("other_values takes no part in the result but is still converted", {
  patches <- list("4" = 4:5)
  for (other in list(numeric(), c(0, 1, 2), 1:3, NA, TRUE)) {
    expect_identical(call_patches(c(0, 4), other, patches, 1L), 4:5)
    expect_identical(call_patches(c(6, 4), other, patches, 2L), c(6L, 6L))
  }
  expect_cpp_error(call_patches(c(0, 4), "a", patches, 1L),
                   "Not compatible with requested type: [type=character; target=double].",
                   "Rcpp::not_compatible")
})

test_that("lookup_patch() draws no random numbers and a negative n is R's error", {
  set.seed(31)
  lookup_patch(c(0, 4), list("4" = 1L))
  lookup_patch(c(1, 4), list("4" = 1L), n = 3)
  expect_identical(.Random.seed, seed_after(31, 0))
  expect_error(lookup_patch(c(1, 4), list("4" = 1L), n = -1), "negative length vectors are not allowed",
               fixed = TRUE)
  expect_error(lookup_patch(c(0, 4), list("4" = 1L), n = NA), "negative length vectors are not allowed",
               fixed = TRUE)
})

# ---- lookup_patch_row ----------------------------------------------------------

test_that("the selected row is read cyclically from its first column until n codes are filled", {
  patches <- patch_list()
  expect_identical(lookup_patch_row(c(3.9, 2.2), patches, n = 5), c(2L, 4L, 6L, 2L, 4L))
  expect_identical(lookup_patch_row(c(3, 2), patches, n = 2), c(2L, 4L))
  expect_identical(lookup_patch_row(c(3, 1), patches, n = 7), c(1L, 3L, 5L, 1L, 3L, 5L, 1L))
  expect_identical(lookup_patch_row(c(3, 1), patches, n = 0), integer())
  expect_identical(lookup_patch_row(c(3, 1), patches), 1L)
  with_na <- list("3" = matrix(c(1L, NA, 3L), nrow = 1, dimnames = list("5", NULL)))
  expect_identical(lookup_patch_row(c(3, 5), with_na, n = 4), c(1L, NA, 3L, 1L))
})

test_that("a row name that is not there gives n NA codes without a warning", {
  patches <- patch_list()
  expect_identical(expect_no_warning(lookup_patch_row(c(3, 7), patches, n = 4)), rep(NA_integer_, 4))
  expect_identical(lookup_patch_row(c(3, 7), patches, n = 0), integer())
})

test_that("both values are looked up as the decimal text of their codes", {
  # value, the text it is looked up by
  cases <- list(
    list(3, "3"), list(3.9, "3"), list(-1.7, "-1"), list(-0.4, "0"), list(-0, "0"),
    list(0.5, "0"), list(12345.6, "12345"), list(2147483647.5, "2147483647"),
    list(NaN, "-2147483648"), list(NA, "-2147483648"), list(3e9, "-2147483648"),
    list(Inf, "-2147483648"), list(-Inf, "-2147483648"), list(-2147483648, "-2147483648")
  )
  decoys <- c("03", "3.0", " 3", "+3", "3 ", "-0", "0.0", "00", "-01", "2147483648", "NA")
  for (case in cases) {
    value <- case[[1]]
    key <- case[[2]]
    label <- paste(deparse(value), "as", key)
    # Decoys first, the key last: only the key's entry holds 0.
    names <- c(setdiff(decoys, key), key)
    entries <- c(seq_along(setdiff(decoys, key)), 0L)
    by_first <- setNames(
      lapply(entries, function(entry) matrix(entry, 1, 1, dimnames = list("1", NULL))),
      names
    )
    expect_identical(lookup_patch_row(c(value, 1), by_first), 0L, label = label)
    by_second <- list("1" = matrix(entries, ncol = 1, dimnames = list(names, NULL)))
    expect_identical(lookup_patch_row(c(1, value), by_second), 0L, label = label)
  }
})

test_that("no trigger scan: the two values are looked up whatever else values holds", {
  patches <- list("-1" = matrix(1:4, 2, dimnames = list(c("0", "2"), NULL)))
  expect_identical(lookup_patch_row(c(-1.7, -0.4), patches, n = 2), c(1L, 3L))
  expect_identical(lookup_patch_row(c(-1, 2, 0), patches, n = 2), c(2L, 4L))
  expect_identical(lookup_patch_row(c(-1, 2, 5, NaN), patches, n = 2), c(2L, 4L))
})

test_that("the first matrix and the first row with a matching name are used", {
  patches <- list(
    "3" = matrix(1:4, 2, dimnames = list(c("2", "2"), NULL)),
    "3" = matrix(5:8, 2, dimnames = list(c("2", "1"), NULL))
  )
  expect_identical(lookup_patch_row(c(3, 2), patches, n = 2), c(1L, 3L))
  expect_identical(lookup_patch_row(c(3, 1), patches, n = 2), c(NA_integer_, NA_integer_))
})

test_that("a double or logical patch matrix is read as R converts it to integers", {
  patches <- list(
    "3" = matrix(c(2.9, -1.5, NaN, 4), 2, dimnames = list(c("1", "2"), NULL)),
    "4" = matrix(c(TRUE, FALSE), 1, dimnames = list("1", NULL))
  )
  before <- deep_copy(patches)
  expect_identical(lookup_patch_row(c(3, 1), patches, n = 3), c(2L, NA, 2L))
  expect_identical(lookup_patch_row(c(3, 2), patches, n = 2), c(-1L, 4L))
  expect_identical(lookup_patch_row(c(4, 1), patches, n = 3), c(1L, 0L, 1L))
  expect_identical(patches, before)
})

test_that("the patch matrix must be found, convertible, a matrix and have row names", {
  no_matrix <- "No transition matrix found for the specified first value"
  for (patches in list(unname(patch_list()), list(), NULL, list("03" = patch_list()[[1]]),
                       list(" 3" = patch_list()[[1]]), list("3.0" = patch_list()[[1]]))) {
    for (second in c(1, 7, NaN)) {
      expect_cpp_error(lookup_patch_row(c(3, second), patches), no_matrix, "Rcpp::exception")
    }
  }
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = matrix("a", 1, 1, dimnames = list("1", NULL)))),
                   "Not compatible with requested type: [type=character; target=integer].",
                   "Rcpp::not_compatible")
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = NULL)),
                   "Not compatible with requested type: [type=NULL; target=integer].",
                   "Rcpp::not_compatible")
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = 1:4)), "Not a matrix.", "Rcpp::not_a_matrix")
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = array(1:8, c(2, 2, 2)))),
                   "Not a matrix.", "Rcpp::not_a_matrix")
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = matrix(1:4, 2))),
                   "No row names found for the specified transition matrix", "Rcpp::exception")
  expect_cpp_error(lookup_patch_row(c(3, 1), list("3" = matrix(1:4, 2, dimnames = list(NULL, c("a", "b"))))),
                   "Not compatible with STRSXP: [type=NULL].", "Rcpp::not_compatible")
})

test_that("a selected row of a matrix without columns fills nothing", {
  patches <- list("3" = matrix(integer(), 2, 0, dimnames = list(c("1", "2"), NULL)))
  expect_cpp_error(lookup_patch_row(c(3, 1), patches, n = 1),
                   "The selected patch matrix has no columns to fill the result", "Rcpp::exception")
  expect_identical(lookup_patch_row(c(3, 1), patches, n = 0), integer())
  expect_identical(lookup_patch_row(c(3, 7), patches, n = 2), c(NA_integer_, NA_integer_))
})

test_that("short values warn and stand in NA for the missing codes", {
  patches <- list(
    "5" = matrix(1:4, 2, dimnames = list(c("1", "-2147483648"), NULL)),
    "-2147483648" = matrix(5:6, 1, dimnames = list("-2147483648", NULL))
  )
  one <- collect_warnings(lookup_patch_row(5, patches, n = 3))
  expect_identical(one$warnings, bounds_warning(1, 1))
  expect_identical(one$value, c(2L, 4L, 2L))
  empty <- collect_warnings(lookup_patch_row(numeric(), patches, n = 2))
  expect_identical(empty$warnings, c(bounds_warning(0, 0), bounds_warning(1, 0)))
  expect_identical(empty$value, 5:6)
  lost <- collect_warnings(try(lookup_patch_row(7, patches), silent = TRUE))
  expect_identical(lost$warnings, bounds_warning(1, 1))
  expect_s3_class(lost$value, "try-error")
})

test_that("lookup_patch_row() draws no random numbers and a negative n is R's error", {
  set.seed(32)
  lookup_patch_row(c(3, 1), patch_list(), n = 4)
  lookup_patch_row(c(3, 9), patch_list(), n = 4)
  expect_identical(.Random.seed, seed_after(32, 0))
  expect_error(lookup_patch_row(c(3, 1), patch_list(), n = -3), "negative length vectors are not allowed",
               fixed = TRUE)
})
