# Integer codes spelled by the row or column names of a matrix. Used as the
# default `from_codes` and `to_codes` of the drawing functions.
codes_from_names <- function(names, what, arg) {
  if (is.null(names)) {
    stop(sprintf(
      "`transition_matrix` has no %s names: give `%s` or name the %ss with integer codes.",
      what, arg, what
    ), call. = FALSE)
  }
  well_formed <- grepl("^\\s*[-+]?[0-9]+\\s*$", names)
  codes <- suppressWarnings(as.integer(names))
  bad <- !well_formed | is.na(codes)
  if (any(bad)) {
    stop(sprintf(
      "`transition_matrix` has %s names that are not integer codes: %s.",
      what, paste(encodeString(names[bad], quote = "\""), collapse = ", ")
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
