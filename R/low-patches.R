#' Look up a stored sequence of codes by the unit's second value
#'
#' When no element of `values` is 0 or less, the unit keeps its first value
#' and the result is `n` copies of its code. Otherwise the second value is
#' looked up among the names of `patches`, each of which spells an integer
#' code in decimal (`"4"`, `" 4"`, `"+4"` and `"04"` all spell 4): the first
#' element whose name spells it is returned whole, as an integer vector, and
#' `n` zeros are returned when no name does. Names are read in order up to
#' the match, and a name before the match that does not spell a 32-bit
#' integer is an error that names it (of class `std::invalid_argument`, or
#' `std::out_of_range` for a number out of range).
#'
#' @inheritParams draw_next_state
#' @param patches A named list of integer code sequences (a named vector is
#'   taken as a list of its elements).
#' @param n Length of the result when no patch is returned: a single
#'   number of 0 or more.
#' @returns An integer vector: the matching patch (the list element itself
#'   when it is an integer vector, attributes kept), `n` copies of the
#'   unit's own code, or `n` zeros.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' patches <- list("3" = c(3L, 3L, 4L), "4" = c(4L, 1L))
#' lookup_patch(c(0, 4), patches, n = 2)   # the patch named 4
#' lookup_patch(c(0, 9), patches, n = 2)   # no patch named 9: zeros
#' lookup_patch(c(2, 4), patches, n = 2)   # nothing is 0 or less: 2, 2
lookup_patch <- function(values, patches, n = 1L) {
  # The lookup of `_mervak_transition_patches`, whose unused second argument
  # is left out, with errors that name a list name that spells no code.
  .Call(`_mervak_lookup_patch`, values, patches, n)
}

#' Look up a row of a stored code matrix by the unit's two values
#'
#' The first value selects a matrix from `patches` by name and the second a
#' row of that matrix by row name; both are truncated toward zero and
#' compared as decimal text, so a first value of 3.7 selects the element
#' named `"3"` but never one named `"03"` or `"3.0"`. The row is read from
#' its first column onward and started again after its last column until
#' `n` codes are filled. A row name that is not there gives `n` `NA`
#' codes. Unlike the other functions, this one always looks the two
#' values up, whatever the further elements of `values` hold.
#'
#' @param values Numeric vector: the first value names the matrix, the
#'   second the row.
#' @param patches A named list of integer matrices with row names.
#' @param n Length of the result: a single number of 0 or more.
#' @returns An integer vector of length `n`.
#' @family low-level draws and look-ups
#' @export
#' @examples
#' patches <- list("3" = matrix(1:6, nrow = 2, dimnames = list(c("1", "2"), NULL)))
#' lookup_patch_row(c(3, 2), patches, n = 5)  # row "2" cycled: 2 4 6 2 4
#' lookup_patch_row(c(3, 7), patches, n = 2)  # no row "7": NA NA
lookup_patch_row <- function(values, patches, n = 1L) {
  .Call(`_mervak_transition_patches_random`, values, patches, n)
}
