# Seeded hostile-input stress run of the native routines.
#
#   Rscript tools/stress.R [--calls=N] [--seed=S] [--torture]
#
# Every call goes to one entry of `routines` below (through the registered
# routine or through the exported R function) with arguments that are mostly
# well formed and partly replaced by hostile values: every R type, NaN, NA,
# infinities, signed zeros, huge values, empty and very long vectors,
# matrices with no rows or columns, codes with NA and duplicates, odd `n`,
# patch lists with every kind of name and element, objects whose as.list()
# method fails or returns something else than a list. A quarter of the calls
# run with options(warn = 2). For each call the run checks that
#   - R gets a result of the documented form, or an R error whose message is
#     on the allow-list below (the package's messages with the class that the
#     wrapper gives them, or R's own documented errors);
#   - every warning is on the allow-list, and the bounds warnings that a
#     short `values` must raise are there;
#   - the caller's objects are unchanged (their serialisation before and
#     after the call is the same);
#   - R's generator moved by a number of uniform numbers that the routine may
#     take (none for the patch lookups; at least one for a drawing call that
#     an options(warn = 2) bounds warning ended after a draw, which shows that
#     the random-number scope was closed on the error path).
# A crash ends the process, which the caller (tools/check-memory.sh) reports.
#
# --torture runs the representative calls of every entry (`torture` below:
# every result kind and every error path) and the first random calls once
# normally and once under gctorture(TRUE), and requires the same result,
# error, warnings and generator state.
#
# Memory checkers see a read past the end of a vector only when the read
# leaves the block that R allocated the vector in: R allocates vectors of
# more than 128 bytes one by one, but keeps smaller ones together in pages.
# So the generators also make long vectors (50 values, 40 columns, 30
# patches), and the short-`values` reads, which only small vectors can
# provoke, are checked through the bounds warnings that must replace them.
#
# Adding a routine: append an entry to `routines` with
#   name      label used in the report;
#   call      function(args) calling the routine (`args` is a named list);
#   generate  function() giving a random, mostly well-formed argument list;
#   hostile   named list of functions, one per argument that should also
#             receive argument-specific hostile values (every argument also
#             receives the generic values of `hostile_values`);
#   check     function(value, args) giving NULL when `value` has the
#             documented form, or a text saying what is wrong;
#   draws     function(args, outcome) giving the numbers of uniform numbers
#             that the call may have taken (outcome$error is the error
#             message or NULL); 0 for a routine that draws nothing;
#   bounds    function(args) giving the bounds-warning messages that a
#             successful call must raise (character(0) when none);
#   torture   list of argument lists (an element `.warn` sets the warn
#             option for that case).
# A routine of the population helpers, for example, needs a generator for a
# population-shaped argument list and a check of its result; the generic
# hostile values, the allow-lists and the checks apply unchanged.

suppressPackageStartupMessages(library(mervak))

# ---- Options -----------------------------------------------------------------

option_value <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (length(hit) == 0) return(default)
  value <- sub(paste0("^--", name, "=?"), "", hit[[1]])
  if (is.logical(default)) return(TRUE)
  if (is.numeric(default)) return(as.numeric(value))
  value
}

n_calls <- option_value("calls", 2000)
seed <- option_value("seed", 20240611)
torture <- option_value("torture", FALSE)
# ---- Objects with hostile as.list() methods ----------------------------------

as.list.mervak_stress_failing <- function(x, ...) {
  stop("as.list refused by the stress run")
}
as.list.mervak_stress_self <- function(x, ...) x

# ---- Allow-lists --------------------------------------------------------------

# Messages of the package's own errors: the condition class must be the one
# the wrapper builds.
package_errors <- c(
  "^Not compatible with requested type: \\[type=[A-Za-z0-9]+; target=(double|integer|list)\\]\\.$",
  "^Not a matrix\\.$",
  "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  "^Not compatible with STRSXP: \\[type=[A-Za-z0-9]+\\]\\.$",
  "^Row index is out of bounds: \\[index=[0-9]+; row extent=[0-9]+\\]\\.$",
  "^stoi$",
  "^No transition matrix found for the specified first value$",
  "^No row names found for the specified transition matrix$",
  "^The selected patch matrix has no columns to fill the result$"
)

allowed_warnings <- c(
  "^subscript out of bounds \\(index [0-9]+ >= vector size [0-9]+\\)$",
  "^NAs introduced by coercion to integer range$",
  "^imaginary parts discarded in coercion$"
)

# R's own errors: refused allocation, warnings turned into errors, the R
# functions' checks of default codes, and the failing as.list() method.
r_errors <- c(
  "^negative length vectors are not allowed$",
  "^long vectors not supported yet",
  paste0("^\\(converted from warning\\) ", sub("^\\^", "", allowed_warnings)),
  "^`transition_matrix` has no (row|column) names",
  "^`transition_matrix` has (row|column) names that are not integer codes",
  "^as.list refused by the stress run$"
)

matches_any <- function(text, patterns) {
  any(vapply(patterns, grepl, logical(1), x = text))
}

# ---- Random building blocks ---------------------------------------------------

pick <- function(x) x[[sample.int(length(x), 1)]]
chance <- function(p) runif(1) < p

special_numbers <- c(NaN, NA, Inf, -Inf, 0, -0, 1e308, -1e308, 2^31, -2^31,
                     -2^31 - 1, 2^31 - 1, 5e-324, 4.5e15, 0.5, -0.5, 2.9, -3.7)

with_specials <- function(x, p = 0.15) {
  if (length(x) == 0) return(x)
  hit <- runif(length(x)) < p
  x[hit] <- sample(special_numbers, sum(hit), replace = TRUE)
  x
}

# x (a double vector) as another R type now and then, attributes kept.
retype <- function(x) {
  kind <- pick(c(rep("double", 6), "integer", "logical", "complex", "raw",
                 "factor"))
  keep <- attributes(x)
  y <- switch(kind,
    double = x,
    integer = suppressWarnings(as.integer(x)),
    logical = as.logical(x),
    complex = as.complex(x) + if (chance(0.3)) 1i else 0,
    raw = suppressWarnings(as.raw(abs(as.integer(x)) %% 256L)),
    factor = return(factor(x))
  )
  if (!is.null(keep)) attributes(y) <- keep
  y
}

code_pool <- c(-3:12, NA, 2147483647L, -2147483647L)

random_codes <- function(n) sample(code_pool, n, replace = TRUE)

# ---- Hostile values of every R type -----------------------------------------

hostile_values <- list(
  function() NULL,
  function() "a",
  function() c("1", "2"),
  function() NA_character_,
  function() list(1, 2),
  function() list(),
  function() data.frame(a = 1:2, b = c(0.5, 0.5)),
  function() factor(c("b", "a")),
  function() function(x) x,
  function() new.env(),
  function() globalenv(),
  function() 1 + 2i,
  function() complex(real = c(0, 1), imaginary = c(1, 0)),
  function() as.raw(c(0, 1, 255)),
  function() TRUE,
  function() NA,
  function() array(runif(8), c(2, 2, 2)),
  function() numeric(0),
  function() integer(0),
  function() logical(0),
  function() runif(1e5),
  function() rep(NA_integer_, 1e4),
  function() quote(x),
  function() quote(f(x)),
  function() expression(1, 2),
  function() pairlist(a = 1),
  function() matrix(letters[1:4], 2),
  function() matrix(numeric(0), 0, 0),
  function() matrix(numeric(0), 0, 3),
  function() matrix(numeric(0), 3, 0),
  function() structure(list(1), class = "mervak_stress_failing"),
  function() structure(1:3, names = c("1", "2", "3"), class = "mervak_stress_self"),
  function() c(a = 1, b = 2),
  function() 1e10,
  function() -1,
  function() NaN,
  function() Inf,
  function() -Inf,
  function() 2^31,
  function() c(1, 2),
  function() 2.9,
  function() -0
)

hostile_n <- list(
  function() 0L, function() -1L, function() -1, function() NA_integer_,
  function() NA_real_, function() 2.9, function() c(1, 2), function() NULL,
  function() "3", function() TRUE, function() 1e10, function() -0,
  function() list(1), function() as.raw(3), function() 3 + 0i,
  function() 3 + 1i, function() factor("7"), function() 1000L,
  function() -.Machine$integer.max
)

# ---- Value vectors ----------------------------------------------------------

# A value vector whose first value is `first` and second `second`, of a
# random length, that fires the trigger with probability p_fire.
random_values <- function(first, second, p_fire = 0.6) {
  len <- pick(c(0, 1, 2, 2, 2, 3, 3, 4, 50))
  values <- c(first, second, runif(max(len - 2, 0), 1, 9))[seq_len(len)]
  values <- with_specials(values, 0.1)
  if (len > 0 && chance(p_fire)) values[pick(seq_len(len))] <- pick(c(0, -0, -1, -2.5))
  retype(values)
}

# ---- Transition-matrix problems ---------------------------------------------

random_weights <- function(nrow, ncol) {
  w <- matrix(runif(nrow * ncol), nrow, ncol)
  if (ncol > 0 && chance(0.7)) w <- w / rowSums(w)
  if (chance(0.3)) w[] <- with_specials(w[], 0.1)
  if (chance(0.1)) w[] <- 0
  w
}

# Codes for `count` rows or columns: well formed, or with NA, duplicates,
# a missing or an extra element.
random_code_vector <- function(count) {
  codes <- sample(c(-3:40), count, replace = FALSE)
  switch(pick(c("plain", "plain", "na", "dup", "short", "long", "empty", "huge")),
    plain = codes,
    na = { if (count > 0) codes[pick(seq_len(count))] <- NA; codes },
    dup = if (count > 1) { codes[2] <- codes[1]; codes } else codes,
    short = codes[-length(codes)],
    long = c(codes, random_codes(pick(c(1, 40)))),
    empty = integer(0),
    huge = c(codes, pick(c(2^31, -2^31 - 5, 1e300, NaN)))
  )
}

matrix_problem <- function(with_n) {
  nrow <- pick(c(0, 1, 2, 3, 5, 20))
  ncol <- pick(c(0, 1, 2, 3, 9, 12, 40))
  weights <- random_weights(nrow, ncol)
  from <- random_code_vector(nrow)
  to <- random_code_vector(ncol)
  if (chance(0.5) && nrow > 0 && ncol > 0) {
    dimnames(weights) <- list(
      if (chance(0.9)) as.character(sample(-3:40, nrow)) else c("x", rep("1", nrow - 1)),
      as.character(sample(-3:40, ncol))
    )
  }
  first <- pick(c(from, special_numbers, 1:5))
  second <- if (length(from) > 0 && chance(0.8)) pick(from) else pick(c(special_numbers, 99))
  args <- list(
    values = random_values(first, second),
    transition_matrix = retype(weights),
    from_codes = retype(from),
    to_codes = retype(to)
  )
  if (with_n) args$n <- pick(c(0L, 1L, 2L, 3L, 7L, 25L))
  args
}

hostile_matrix <- list(
  transition_matrix = function() pick(list(
    matrix(1:4, 2), matrix(c(TRUE, FALSE), 1), array(0.5, c(2, 2, 1)),
    c(0.5, 0.5), data.frame(x = 0.5), matrix(c("0.5", "0.5"), 1),
    matrix(numeric(0), 0, 4), matrix(numeric(0), 4, 0),
    matrix(c(NaN, Inf, -Inf, 1), 2), matrix(complex(real = 0.5, imaginary = 1), 2, 2)
  )),
  from_codes = function() pick(list(c(1.9, -2.7), c(NA, NA), rep(1L, 50),
                                    c(2^31, 1), factor(c("a", "b")), "1")),
  to_codes = function() pick(list(integer(0), NA_integer_, c(1e10, 2), 1:2 + 0i,
                                  as.raw(1:3), "1"))
)

# ---- Patch lists by name ----------------------------------------------------

patch_names <- c("1", "2", "3", "0", "-0", "+0", " 4", "+4", "04", "4abc",
                 "12.9", "-1", "", NA, " ", "+", "-", "abc", ".5",
                 "2147483647", "-2147483648", "2147483648", "-2147483649",
                 "99999999999999999999", "0x1F", "\u00e9", "\u00e9\u4e2d",
                 "1 7", "\t3")

patch_elements <- list(
  function() 1:3,
  function() c(a = 4L, b = 5L),
  function() factor(c("x", "y")),
  function() c(2.9, -1.5),
  function() c(NaN, Inf, 1e10),
  function() c(1 + 1i, 2 + 0i),
  function() as.raw(c(1, 2)),
  function() NA,
  function() c("1", "2"),
  function() NULL,
  function() list(1),
  function() function(x) x,
  function() new.env(),
  function() integer(0),
  function() matrix(1:4, 2),
  function() seq_len(1e4)
)

random_patch_list <- function(names_pool) {
  count <- pick(c(0, 1, 2, 3, 5, 30))
  patches <- lapply(seq_len(count), function(i) pick(patch_elements)())
  if (chance(0.9)) names(patches) <- sample(names_pool, count, replace = TRUE)
  patches
}

patch_problem <- function() {
  names_pool <- if (chance(0.5)) c("1", "2", "3", "-1", "0") else patch_names
  patches <- random_patch_list(names_pool)
  second <- pick(c(-1:4, special_numbers))
  list(
    values = random_values(pick(c(1:5, special_numbers)), second),
    other_values = if (chance(0.9)) runif(pick(c(0, 1, 3))) else "x",
    patches = patches,
    n = pick(c(0L, 1L, 3L, 10L))
  )
}

hostile_patches <- list(
  patches = function() pick(list(
    NULL, c("4" = 1, "5" = 2), list(1:3), list(), setNames(list(1L), NA),
    structure(list(`3` = 1L), class = "mervak_stress_failing"),
    structure(1:3, names = c("1", "2", "3"), class = "mervak_stress_self"),
    data.frame(`1` = 1:2, check.names = FALSE), new.env(), quote(f(x))
  ))
)

# ---- Patch matrices by row --------------------------------------------------

row_name_pool <- c("1", "2", "3", "-1", "0", "", NA, "1", " 1", "01",
                   "-2147483648", "\u00e9")

random_patch_matrix <- function() {
  nrow <- pick(c(0, 1, 2, 4, 20))
  ncol <- pick(c(0, 1, 3, 10))
  m <- matrix(sample(c(1:9, NA), nrow * ncol, replace = TRUE), nrow, ncol)
  rows <- if (chance(0.7)) as.character(seq_len(nrow)) else sample(row_name_pool, nrow, replace = TRUE)
  if (nrow > 0) {
    dimnames(m) <- switch(pick(c("rows", "rows", "rows", "both", "cols", "none")),
      rows = list(rows, NULL),
      both = list(rows, as.character(seq_len(ncol))),
      cols = if (ncol > 0) list(NULL, as.character(seq_len(ncol))) else NULL,
      none = NULL
    )
  }
  switch(pick(c(rep("integer", 6), "double", "logical", "complex", "character",
                "vector", "array", "null")),
    integer = m,
    double = { storage.mode(m) <- "double"; m[] <- m[] + 0.9; m },
    logical = { storage.mode(m) <- "logical"; m },
    complex = { storage.mode(m) <- "complex"; m },
    character = { storage.mode(m) <- "character"; m },
    vector = as.vector(m),
    array = array(m, c(dim(m), 1)),
    null = NULL
  )
}

patch_row_problem <- function() {
  count <- pick(c(0, 1, 2, 3, 20))
  patches <- lapply(seq_len(count), function(i) random_patch_matrix())
  list_names <- c("1", "2", "3", "-1", "03", " 3", NA, "", "-2147483648")
  if (chance(0.9)) names(patches) <- sample(list_names, count, replace = TRUE)
  first <- pick(c(1, 2, 3, -1.7, 3.9, NaN, NA, 3e9, Inf))
  second <- pick(c(1, 2, 3, -0.4, 0, 2.2, NaN, 7))
  values <- c(first, second, runif(3))[seq_len(pick(c(0, 1, 2, 2, 2, 3)))]
  list(values = retype(values), patches = patches,
       n = pick(c(0L, 1L, 2L, 5L, 12L)))
}

# ---- Result checks -----------------------------------------------------------

# The n that the routine sees, or NULL when the conversion fails.
converted_n <- function(n) {
  if (length(n) != 1 || !is.atomic(n) || is.character(n)) return(NULL)
  suppressWarnings(as.integer(if (is.factor(n)) unclass(n) else n))
}

values_as_double <- function(values) {
  if (is.factor(values)) values <- unclass(values)
  suppressWarnings(as.double(values))
}

check_codes <- function(value, length_wanted = NULL, attributes_allowed = FALSE) {
  if (typeof(value) != "integer") return(paste("result of type", typeof(value)))
  if (!is.null(length_wanted) && length(value) != length_wanted) {
    return(sprintf("result of length %d, expected %d", length(value), length_wanted))
  }
  if (!attributes_allowed && !is.null(attributes(value))) return("result with attributes")
  NULL
}

# Bounds warnings that a successful call must raise for a short `values`.
short_values_warnings <- function(values, reads_second_always = FALSE) {
  v <- values_as_double(values)
  if (length(v) == 0) {
    first <- "subscript out of bounds (index 0 >= vector size 0)"
    if (reads_second_always) return(c(first, "subscript out of bounds (index 1 >= vector size 0)"))
    return(first)
  }
  if (length(v) == 1 && (reads_second_always || isTRUE(v <= 0))) {
    return("subscript out of bounds (index 1 >= vector size 1)")
  }
  character(0)
}

# Draws a drawing routine may take: none on an error, except when a bounds
# warning turned into an error ended the call after a draw.
matrix_draws <- function(args, outcome, n) {
  if (is.null(outcome$error)) return(unique(c(0L, max(n, 1L))))
  bounds_error <- grepl("^\\(converted from warning\\) subscript out of bounds", outcome$error)
  if (!bounds_error) return(0L)
  if (length(values_as_double(args$values)) >= 2) return(seq_len(max(n, 1L)))
  0L
}

# ---- Torture cases -----------------------------------------------------------

square <- matrix(c(0.25, 0.5, 0.25, 0.5, 0.5, 0), 2,
                 dimnames = list(c("1", "2"), c("10", "20", "30")))
wide <- matrix(rep(1 / 12, 24), 2, dimnames = list(c("1", "2"), as.character(1:12)))

matrix_cases <- list(
  list(values = c(3.9, 0.5, 2), transition_matrix = square, from_codes = 1:2, to_codes = c(10L, 20L, 30L)),
  list(values = c(0, 1), transition_matrix = square, from_codes = 1:2, to_codes = c(10L, 20L, 30L)),
  list(values = c(0, 2), transition_matrix = wide, from_codes = 1:2, to_codes = 1:12),
  list(values = c(0, 7), transition_matrix = square, from_codes = 1:2, to_codes = 1:3),
  list(values = c(0, 7), transition_matrix = square[1, , drop = FALSE], from_codes = c(3L, 7L), to_codes = 1:3),
  list(values = c(0, 2), transition_matrix = square, from_codes = 1:2, to_codes = 10L),
  list(values = c(0, 2), transition_matrix = square, from_codes = 1:2, to_codes = 10L, .warn = 2),
  list(values = numeric(0), transition_matrix = square, from_codes = 1:2, to_codes = 1:3),
  list(values = 0, transition_matrix = square, from_codes = 1:2, to_codes = 1:3),
  list(values = 0L, transition_matrix = square, from_codes = 1:2, to_codes = 1:3, .warn = 2),
  list(values = "1", transition_matrix = square, from_codes = 1:2, to_codes = 1:3),
  list(values = c(0, 1), transition_matrix = c(0.5, 0.5), from_codes = 1:2, to_codes = 1:3),
  list(values = c(0, 1), transition_matrix = data.frame(a = 1), from_codes = 1:2, to_codes = 1:3),
  list(values = c(0, 1), transition_matrix = square, from_codes = c(1.9, 2e10), to_codes = 1:3),
  list(values = c(0, 1), transition_matrix = square, from_codes = 1:2, to_codes = 1:3 + 1i),
  list(values = c(0, 1), transition_matrix = square, from_codes = list(1), to_codes = 1:3)
)

with_n <- function(cases, ns) {
  c(lapply(cases, function(case) c(case, n = 3L)),
    lapply(ns, function(n) c(matrix_cases[[2]], list(n = n))))
}

patch_list <- list(`x` = 1L, `3` = 1:3, `4` = c(2.9, 1), `4` = 9L, `5` = "a")
patch_cases <- list(
  list(values = c(2.7, 5), patches = patch_list, n = 3L),
  list(values = c(0, 4), patches = patch_list[-1], n = 3L),
  list(values = c(0, 3), patches = patch_list[-1], n = 3L),
  list(values = c(0, 9), patches = patch_list[-1], n = 2L),
  list(values = c(0, 3), patches = patch_list, n = 2L),
  list(values = c(0, 3), patches = list(`2147483648` = 1L), n = 2L),
  list(values = c(0, 5), patches = patch_list[-1], n = 2L),
  list(values = c(0, 3), patches = unname(patch_list), n = 2L),
  list(values = c(0, 3), patches = NULL, n = 2L),
  list(values = c(0, 3), patches = c(`3` = 7, `4` = 8), n = 2L),
  list(values = c(0, 3), patches = structure(list(1), class = "mervak_stress_failing"), n = 1L),
  list(values = c(0, 3), patches = structure(1:3, names = c("1", "2", "3"), class = "mervak_stress_self"), n = 1L),
  list(values = numeric(0), patches = list(), n = 2L),
  list(values = numeric(0), patches = list(), n = 2L, .warn = 2),
  list(values = c(1, 2), patches = list(), n = -1L),
  list(values = c(0, 3), patches = list(`3` = c(1 + 1i)), n = 1L, .warn = 2)
)

patch_matrix <- matrix(1:6, 2, dimnames = list(c("1", "2"), NULL))
row_cases <- list(
  list(values = c(3.9, 2.2), patches = list(`3` = patch_matrix), n = 5L),
  list(values = c(3, 7), patches = list(`3` = patch_matrix), n = 4L),
  list(values = c(4, 1), patches = list(`3` = patch_matrix), n = 1L),
  list(values = c(3, 1), patches = list(`3` = "a"), n = 1L),
  list(values = c(3, 1), patches = list(`3` = 1:4), n = 1L),
  list(values = c(3, 1), patches = list(`3` = matrix(1:4, 2)), n = 1L),
  list(values = c(3, 1), patches = list(`3` = matrix(1:4, 2, dimnames = list(NULL, c("a", "b")))), n = 1L),
  list(values = c(3, 1), patches = list(`3` = patch_matrix + 0.9), n = 3L),
  list(values = c(3, 1), patches = list(`3` = patch_matrix[, 0, drop = FALSE]), n = 3L),
  list(values = 3, patches = list(`3` = patch_matrix), n = 2L),
  list(values = 3, patches = list(`3` = patch_matrix), n = 2L, .warn = 2),
  list(values = c(3, 1), patches = list(`3` = patch_matrix), n = -1L),
  list(values = c(3, 1), patches = structure(list(1), class = "mervak_stress_failing"), n = 1L)
)

# ---- The routines ------------------------------------------------------------

registered <- function(routine, arg_names) {
  force(routine)
  function(args) {
    do.call(.Call, c(list(routine, PACKAGE = "mervak"), unname(args[arg_names])),
            quote = TRUE)
  }
}

exported <- function(fun) {
  force(fun)
  function(args) do.call(fun, args, quote = TRUE)
}

single_entry <- function(name, call, drop_codes) list(
  name = name,
  call = call,
  generate = function() {
    args <- matrix_problem(with_n = FALSE)
    if (drop_codes && chance(0.5)) args[c("from_codes", "to_codes")] <- NULL
    args
  },
  hostile = hostile_matrix,
  check = function(value, args) check_codes(value, 1L),
  draws = function(args, outcome) matrix_draws(args, outcome, 1L),
  bounds = function(args) short_values_warnings(args$values),
  torture = matrix_cases
)

repeated_entry <- function(name, call, drop_codes) list(
  name = name,
  call = call,
  generate = function() {
    args <- matrix_problem(with_n = TRUE)
    if (drop_codes && chance(0.5)) args[c("from_codes", "to_codes")] <- NULL
    args
  },
  hostile = c(hostile_matrix, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, converted_n(args$n)),
  draws = function(args, outcome) {
    n <- converted_n(args$n)
    matrix_draws(args, outcome, if (is.null(n) || is.na(n)) 0L else max(n, 0L))
  },
  bounds = function(args) short_values_warnings(args$values),
  torture = with_n(matrix_cases, list(0L, -1L, NA, c(1, 2), "3", 2.9))
)

patch_entry <- function(name, call, with_other_values) list(
  name = name,
  call = call,
  generate = function() {
    args <- patch_problem()
    if (!with_other_values) args$other_values <- NULL
    args
  },
  hostile = c(hostile_patches, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, attributes_allowed = TRUE),
  draws = function(args, outcome) 0L,
  bounds = function(args) short_values_warnings(args$values),
  torture = lapply(patch_cases, function(case) {
    if (with_other_values) case$other_values <- numeric(0)
    case[c(intersect(c("values", "other_values", "patches", "n"), names(case)),
           setdiff(names(case), c("values", "other_values", "patches", "n")))]
  })
)

row_entry <- function(name, call) list(
  name = name,
  call = call,
  generate = patch_row_problem,
  hostile = c(hostile_patches, list(n = function() pick(hostile_n)())),
  check = function(value, args) check_codes(value, converted_n(args$n)),
  draws = function(args, outcome) 0L,
  bounds = function(args) short_values_warnings(args$values, reads_second_always = TRUE),
  torture = row_cases
)

# A batch routine called with one unit: the entry's value vector becomes the
# only row of the value matrix, and everything else about the call, its
# draws and its warnings is the per-unit routine's.
one_unit_batch <- function(entry, name, call, check) {
  generate <- entry$generate
  entry$name <- name
  entry$call <- call
  entry$check <- check
  entry$generate <- function() {
    args <- generate()
    if ((is.numeric(args$values) || is.logical(args$values)) && !is.factor(args$values)) {
      args$values <- matrix(args$values, nrow = 1)
    }
    args
  }
  # A hostile value matrix with another number of rows is judged only on
  # what every call must keep: no crash, an allowed error, unchanged
  # arguments.
  one_unit <- function(args) !is.matrix(args$values) || nrow(args$values) == 1L
  for (part_name in c("check", "draws", "bounds")) local({
    part <- part_name
    judge_one_unit <- entry[[part]]
    any_units <- switch(part, check = function(...) NULL,
                        draws = function(...) 0:100000, bounds = function(...) character(0))
    entry[[part]] <<- function(x, ...) {
      args <- if (part == "check") list(...)[[1]] else x
      if (one_unit(args)) judge_one_unit(x, ...) else any_units(x, ...)
    }
  })
  entry$torture <- lapply(entry$torture, function(case) {
    if (is.numeric(case$values)) case$values <- matrix(case$values, nrow = 1)
    case
  })
  entry
}

one_unit_matrix <- function(value, args) {
  n <- converted_n(args$n)
  if (!is.matrix(value) || nrow(value) != 1L) return("result is not a one-row matrix")
  check_codes(as.vector(value), n)
}

routines <- list(
  single_entry("_mervak_transition_function_single",
               registered("_mervak_transition_function_single",
                          c("values", "transition_matrix", "from_codes", "to_codes")),
               drop_codes = FALSE),
  single_entry("draw_next_state", exported(draw_next_state), drop_codes = TRUE),
  repeated_entry("_mervak_transition_function",
                 registered("_mervak_transition_function",
                            c("values", "transition_matrix", "from_codes", "to_codes", "n")),
                 drop_codes = FALSE),
  repeated_entry("draw_next_states", exported(draw_next_states), drop_codes = TRUE),
  patch_entry("_mervak_transition_patches",
              registered("_mervak_transition_patches",
                         c("values", "other_values", "patches", "n")),
              with_other_values = TRUE),
  patch_entry("lookup_patch", exported(lookup_patch), with_other_values = FALSE),
  row_entry("_mervak_transition_patches_random",
            registered("_mervak_transition_patches_random", c("values", "patches", "n"))),
  row_entry("lookup_patch_row", exported(lookup_patch_row))
)
routines <- c(routines, list(
  one_unit_batch(routines[[2]], "draw_next_state_batch", exported(draw_next_state_batch),
                 function(value, args) check_codes(value, 1L)),
  one_unit_batch(routines[[4]], "draw_next_states_batch", exported(draw_next_states_batch),
                 one_unit_matrix),
  one_unit_batch(routines[[6]], "lookup_patch_batch", exported(lookup_patch_batch),
                 function(value, args) {
                   if (!is.list(value) || length(value) != 1L) return("result is not a list of one")
                   check_codes(value[[1]], attributes_allowed = TRUE)
                 }),
  one_unit_batch(routines[[8]], "lookup_patch_row_batch", exported(lookup_patch_row_batch),
                 one_unit_matrix)
))

# ---- Running one call --------------------------------------------------------

# The call's value or error, its warnings and R's generator state after it.
observe <- function(entry, args, warn) {
  old <- options(warn = warn)
  on.exit(options(old))
  warnings <- character(0)
  record_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  attempt <- function() {
    tryCatch(list(value = entry$call(args), error = NULL, class = NULL),
             error = function(e) list(error = conditionMessage(e), class = class(e)))
  }
  # A calling handler would keep options(warn = 2) from turning warnings
  # into errors, so warnings are recorded only below that level.
  outcome <- if (warn >= 2) attempt() else withCallingHandlers(attempt(), warning = record_warning)
  outcome$warnings <- warnings
  outcome$seed <- get(".Random.seed", globalenv())
  outcome
}

# Uniform numbers taken between the generator states `before` and `after`,
# among `allowed`; NA when none of them leads there.
draws_between <- function(before, after, allowed) {
  on.exit(assign(".Random.seed", after, globalenv()))
  assign(".Random.seed", before, globalenv())
  taken <- 0L
  for (k in sort(unique(allowed))) {
    if (k > taken) {
      runif(k - taken)
      taken <- k
    }
    if (identical(get(".Random.seed", globalenv()), after)) return(k)
  }
  NA_integer_
}

describe <- function(x) {
  text <- paste(deparse(x, nlines = 3, width.cutoff = 60), collapse = " ")
  if (nchar(text) > 120) text <- paste0(substr(text, 1, 117), "...")
  text
}

# Problems with one call, as texts (none when all is well).
judge <- function(entry, args, warn) {
  snapshots <- lapply(args, serialize, connection = NULL)
  before <- get(".Random.seed", globalenv())
  outcome <- observe(entry, args, warn)
  problems <- character(0)
  if (is.null(outcome$error)) {
    wrong <- entry$check(outcome$value, args)
    if (!is.null(wrong)) problems <- c(problems, wrong)
    if (warn < 2) {
      missing <- setdiff(entry$bounds(args), outcome$warnings)
      if (length(missing)) problems <- c(problems, paste("missing warning:", missing))
    }
  } else if (matches_any(outcome$error, package_errors)) {
    cls <- outcome$class
    if (length(cls) != 4 || !identical(cls[2:4], c("C++Error", "error", "condition"))) {
      problems <- c(problems, paste("error class", paste(cls, collapse = "/")))
    }
  } else if (!matches_any(outcome$error, r_errors)) {
    problems <- c(problems, paste("unexpected error:", outcome$error))
  }
  odd <- outcome$warnings[!vapply(outcome$warnings, matches_any, logical(1),
                                  patterns = allowed_warnings)]
  if (length(odd)) problems <- c(problems, paste("unexpected warning:", odd))
  changed <- !mapply(identical, snapshots, lapply(args, serialize, connection = NULL))
  if (any(changed)) problems <- c(problems, paste("argument changed:", names(args)[changed]))
  allowed <- entry$draws(args, outcome)
  taken <- draws_between(before, outcome$seed, allowed)
  if (is.na(taken)) {
    problems <- c(problems, sprintf("generator moved by none of %s uniform numbers",
                                    describe(allowed)))
  }
  if (length(problems)) {
    problems <- paste0(entry$name, " [warn=", warn, "]: ", problems,
                       "\n    args: ", describe(args),
                       "\n    outcome: ", describe(outcome[c("value", "error", "warnings")]))
  }
  problems
}

# Replaces one or two arguments by hostile values.
make_hostile <- function(entry, args) {
  if (length(args) == 0 || chance(0.35)) return(args)
  for (name in sample(names(args), min(length(args), pick(c(1, 1, 1, 2))))) {
    generator <- if (!is.null(entry$hostile[[name]]) && chance(0.5)) {
      entry$hostile[[name]]
    } else {
      pick(hostile_values)
    }
    value <- generator()
    if (is.null(value)) args[name] <- list(NULL) else args[[name]] <- value
  }
  args
}

random_call <- function(i) {
  entry <- routines[[(i - 1) %% length(routines) + 1]]
  args <- make_hostile(entry, entry$generate())
  list(entry = entry, args = args, warn = if (chance(0.25)) 2 else 0)
}

# ---- Runs ----------------------------------------------------------------------

stress_run <- function() {
  set.seed(seed)
  problems <- character(0)
  errors <- 0L
  started <- Sys.time()
  for (i in seq_len(n_calls)) {
    call <- random_call(i)
    call_seed <- get(".Random.seed", globalenv())
    found <- judge(call$entry, call$args, call$warn)
    problems <- c(problems, found)
    # The judged call must not change which calls come next.
    assign(".Random.seed", call_seed, globalenv())
    runif(1)
  }
  cat(sprintf("stress: %d calls over %d entries in %.1f s, %d problems\n",
              n_calls, length(routines), as.numeric(Sys.time() - started, units = "secs"),
              length(problems)))
  problems
}

torture_outcome <- function(entry, case, tortured) {
  warn <- if (is.null(case$.warn)) 0 else case$.warn
  case$.warn <- NULL
  set.seed(1)
  if (tortured) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  observe(entry, case, warn)
}

torture_run <- function() {
  problems <- character(0)
  started <- Sys.time()
  set.seed(seed)
  random_cases <- lapply(seq_len(min(n_calls, 48)), function(i) {
    call <- random_call(i)
    list(entry = call$entry, case = c(call$args, list(.warn = call$warn)))
  })
  fixed_cases <- unlist(lapply(routines, function(entry) {
    lapply(entry$torture, function(case) list(entry = entry, case = case))
  }), recursive = FALSE)
  all_cases <- c(fixed_cases, random_cases)
  for (item in all_cases) {
    plain <- torture_outcome(item$entry, item$case, FALSE)
    tortured <- torture_outcome(item$entry, item$case, TRUE)
    if (!identical(plain, tortured)) {
      problems <- c(problems, paste0(
        item$entry$name, " under gctorture differs",
        "\n    args: ", describe(item$case),
        "\n    plain: ", describe(plain[c("value", "error", "warnings")]),
        "\n    tortured: ", describe(tortured[c("value", "error", "warnings")])
      ))
    }
  }
  cat(sprintf("gctorture: %d calls (%d representative, %d random) in %.1f s, %d problems\n",
              length(all_cases), length(fixed_cases), length(random_cases),
              as.numeric(Sys.time() - started, units = "secs"), length(problems)))
  problems
}

problems <- if (torture) torture_run() else stress_run()
if (length(problems)) {
  shown <- utils::head(problems, 20)
  cat(shown, sep = "\n")
  if (length(problems) > length(shown)) cat("... and", length(problems) - length(shown), "more\n")
  quit(status = 1)
}
