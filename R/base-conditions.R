# The package's own conditions: errors and warnings with a class of their
# own, so that callers can catch them by class, and with the data that
# describe them (the problems found, the set that failed) as fields.

# Signals an error of class `class` with `message` and the fields in `...`.
abort <- function(class, message, ...) {
  stop(structure(
    class = c(class, "error", "condition"),
    list(message = message, call = NULL, ...)
  ))
}

# Signals a warning of class `class` with `message`.
warn <- function(class, message, ...) {
  warning(structure(
    class = c(class, "warning", "condition"),
    list(message = message, call = NULL, ...)
  ))
}

quoted <- function(x) paste(encodeString(as.character(x), quote = "\""), collapse = ", ")

type_words <- function(x) {
  if (is.character(x)) return("text (character)")
  paste(class(x), collapse = "/")
}

# ---- Arguments ---------------------------------------------------------------
# The one family of checks of counts, numbers of things and flags. Each
# refuses with the caller's own message and gives the value as an integer.

# TRUE when `x` is a single whole number from `min` to `max`.
is_whole_number <- function(x, min = -.Machine$integer.max, max = .Machine$integer.max) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && x == trunc(x) && x >= min && x <= max
}

check_whole_number <- function(x, message, min = 0, max = .Machine$integer.max) {
  if (!is_whole_number(x, min, max)) stop(message, call. = FALSE)
  as.integer(x)
}

# Distinct numbers of things from 1 to `n` (replications, parameter sets),
# all of them for NULL.
check_numbers_of <- function(which, n, what) {
  if (is.null(which)) return(seq_len(n))
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) ||
      any(which != trunc(which)) || any(which < 1) || any(which > n) ||
      anyDuplicated(which)) {
    stop(sprintf("`which` must give distinct %s numbers between 1 and %d.", what, n),
         call. = FALSE)
  }
  as.integer(which)
}

check_flag <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x)) stop(sprintf("`%s` must be TRUE or FALSE.", arg), call. = FALSE)
  x
}

check_steps <- function(steps) {
  check_whole_number(steps, "`steps` must be a single whole number of 0 or more.",
                     max = .Machine$integer.max - 1)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

describe_states <- function(states) {
  sprintf("the state%s %s", if (length(states) == 1L) "" else "s", quoted(states))
}
