#' Yearly transitions between four health states
#'
#' An illustrative transition matrix for a cohort model with the states
#' 1 (healthy), 2 (ill), 3 (severely ill) and 4 (dead). Rows are the state
#' moved from, columns the state moved to; each row sums to 1, and death
#' is absorbing. The row and column names are the integer codes, so the
#' drawing functions take their codes from them by default.
#'
#' @format A 4 x 4 numeric matrix with dimnames `from` and `to`.
#' @source Made up for the examples.
"health_transitions"
