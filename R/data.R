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

#' An example life table by age and sex
#'
#' Probabilities of dying within each year of age, from age 0 to 100, for
#' women (`"F"`) and men (`"M"`), as life tables are usually held: one row
#' per age and sex. The row of age 100 stands for every older age when read
#' by [life_table()].
#'
#' @format A data frame of 202 rows and three columns: `age` (0 to 100),
#'   `sex` (`"F"` or `"M"`) and `qx`, the probability of dying between age
#'   `x` and `x + 1`.
#' @source Not a country's table: generated from a Gompertz-Makeham law of
#'   mortality, \eqn{m(x) = a + b e^{c x}}, with \eqn{a = 0.0002},
#'   \eqn{b = 1.5 \times 10^{-5}}, \eqn{c = 0.095} for women and
#'   \eqn{a = 0.0004}, \eqn{b = 3 \times 10^{-5}}, \eqn{c = 0.092} for
#'   men, and \eqn{q_x = 1 - e^{-m(x)}} (rounded to six significant
#'   digits); the script is `data-raw/example_life_table.R` in the
#'   package's sources.
#' @examples
#' subset(example_life_table, age %in% c(50, 80))
"example_life_table"
