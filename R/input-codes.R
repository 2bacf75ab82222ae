# Integer codes spelled by names in decimal ("4", " 4", "+4" and "04" all
# spell 4), NA where a name spells no 32-bit integer. The one reader of
# integer names: dimnames of matrices, factor labels, step numbers.
parse_integer_names <- function(names) {
  names <- as.character(names)
  # Names spelled as R spells their integer ("12", "-3") are codes, read
  # with no warning to catch; only the others need as.integer() and the
  # pattern.
  codes <- strtoi(names, 10L)
  odd <- which(is.na(codes) | as.character(codes) != names)
  if (length(odd) > 0L) {
    # Labels ("H", "S1") spell no number at all: only names of digits go to
    # as.integer(), whose warning (a number past 32 bits) is costly to catch.
    spelled <- odd[grepl("^\\s*[-+]?[0-9]+\\s*$", names[odd])]
    codes[odd] <- NA_integer_
    if (length(spelled) > 0L) codes[spelled] <- suppressWarnings(as.integer(names[spelled]))
  }
  codes
}

# Integer codes spelled by the row or column names of a matrix. Used as the
# default `from_codes` and `to_codes` of the drawing functions.
codes_from_names <- function(names, what, arg, owner = "`transition_matrix`") {
  if (is.null(names)) {
    stop(sprintf(
      "%s has no %s names: give `%s` or name the %ss with integer codes.",
      owner, what, arg, what
    ), call. = FALSE)
  }
  codes <- parse_integer_names(names)
  bad <- is.na(codes)
  if (any(bad)) {
    stop(sprintf(
      "%s has %s names that are not integer codes: %s.",
      owner, what, quoted(names[bad])
    ), call. = FALSE)
  }
  codes
}

row_codes <- function(transition_matrix) {
  codes_from_names(rownames(transition_matrix), "row", "from_codes")
}

column_codes <- function(transition_matrix) {
  codes_from_names(colnames(transition_matrix), "column", "to_codes")
}

# The given codes, or when they are NULL the codes the names spell.
rows_or_names <- function(from_codes, transition_matrix) {
  if (is.null(from_codes)) row_codes(transition_matrix) else from_codes
}

columns_or_names <- function(to_codes, transition_matrix) {
  if (is.null(to_codes)) column_codes(transition_matrix) else to_codes
}

# Start codes as integers, one per unit. A factor is read by its labels,
# which must spell integer codes; doubles must be whole (NA stays NA).
read_start_codes <- function(start_codes) {
  if (is.factor(start_codes)) return(codes_from_factor(start_codes))
  if (is.matrix(start_codes) || is.list(start_codes) ||
      length(dim(start_codes)) > 1L) {
    stop("`start` must be a vector of codes, one per unit, not a ",
         if (is.data.frame(start_codes)) "data frame" else if (is.list(start_codes)) "list" else "matrix",
         " (a run of `simulate_trajectories()` is read by its class).",
         call. = FALSE)
  }
  read_whole_codes(start_codes, "start", "unit")
}

codes_from_factor <- function(start_codes) {
  labels <- levels(start_codes)
  codes <- parse_integer_names(labels)
  used <- seq_along(labels) %in% unique(as.integer(start_codes))
  bad <- is.na(codes) & used
  if (any(bad)) {
    stop(sprintf(paste(
      "`start` is a factor whose labels are not integer codes: %s.",
      "Give the states as integer codes (a factor is read by its labels)."
    ), quoted(labels[bad])), call. = FALSE)
  }
  codes[as.integer(start_codes)]
}

# Integer codes from a numeric or logical vector whose values are whole
# numbers within the integer range, or NA. `what` names one element.
read_whole_codes <- function(x, arg, what) {
  if (!is.numeric(x) && !is.logical(x)) {
    stop(sprintf("`%s` must be integer codes, not %s.", arg, type_words(x)),
         call. = FALSE)
  }
  if (is.integer(x) || is.logical(x)) return(as.integer(x))
  bad <- is.nan(x) | (!is.na(x) & (!is.finite(x) | x != trunc(x) |
                                    abs(x) > .Machine$integer.max))
  if (any(bad)) {
    at <- utils::head(which(bad), 5L)
    more <- if (sum(bad) > 5L) sprintf(" and %d more", sum(bad) - 5L) else ""
    stop(sprintf("`%s` must be whole numbers (codes) or NA: %s%s.", arg,
                 paste(sprintf("%s (%s %d)", format(x[at]), what, at), collapse = ", "),
                 more), call. = FALSE)
  }
  as.integer(x)
}

# The step numbers of a run's columns: its column names when they spell
# whole numbers, otherwise 0, 1, 2, ...
trajectory_steps <- function(x) {
  steps <- parse_integer_names(colnames(x))
  if (length(steps) != ncol(x) || anyNA(steps)) steps <- seq_len(ncol(x)) - 1L
  steps
}

last_step <- function(x) {
  steps <- trajectory_steps(x)
  if (length(steps) == 0L) 0L else steps[length(steps)]
}
