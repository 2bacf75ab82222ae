# The stress run's inputs: random building blocks, hostile values of every
# R type, generators of mostly well-formed argument lists, result checks
# and the representative cases run under gctorture. Sourced by
# tools/stress.R.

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
