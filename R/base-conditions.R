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

check_steps <- function(steps) {
  if (!is.numeric(steps) || length(steps) != 1L || is.na(steps) ||
      steps < 0 || steps != trunc(steps) || steps >= .Machine$integer.max) {
    stop("`steps` must be a single whole number of 0 or more.", call. = FALSE)
  }
  as.integer(steps)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

describe_states <- function(states) {
  sprintf("the state%s %s", if (length(states) == 1L) "" else "s", quoted(states))
}
