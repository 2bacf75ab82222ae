// Means and centred sums of squares of the columns of a matrix of per-unit
// totals, the figures behind every Monte Carlo standard error of a run.
#ifndef MERVAK_MOMENTS_H
#define MERVAK_MOMENTS_H

#include <Rcpp.h>

namespace mervak {

// For every column of `x`, or of x - y when `y` (a matrix of the same
// shape) is not NULL: its mean and the sum of its squared differences from
// that mean, each exactly as R's colMeans() and colSums() of the centred
// column squared give them: sums in row order, in long double when
// `long_double` is 1 (R's capabilities("long.double")), as R adds. Returns
// list(mean, m2), each 1 x columns.
Rcpp::List column_moments(Rcpp::NumericMatrix x, SEXP y, int long_double);

// For every column of `x` (of x - y, as above), the variance of its sum
// estimated over strata of independent rows: the sum over the strata
// (`strata`, codes 1 to `n_strata`, each of two rows or more) of the
// number of rows of each times their sample variance, added in double.
Rcpp::NumericVector stratified_sum_variance(Rcpp::NumericMatrix x, SEXP y,
                                            Rcpp::IntegerVector strata, int n_strata);

}  // namespace mervak

#endif
