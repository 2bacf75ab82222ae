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

quoted <- function(x) paste(encodeString(as.character(x), quote = "\""), collapse = ", ")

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
