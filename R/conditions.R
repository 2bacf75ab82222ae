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
