// Column moments of per-unit totals in two passes over each column: the
// mean, then the squares about it. R's colMeans() and colSums() add in long
// double where the platform has it, in row order, and so does this code, so
// that its figures are theirs to the bit; a paired difference is taken
// element by element as it is read, with no matrix of differences made.
#include "moments.h"

#include "r_safety.h"

namespace mervak {

namespace {

struct Column {
  const double* x;
  const double* y;  // nullptr: the column of x itself
  R_xlen_t n;
  [[gnu::always_inline]] double operator[](R_xlen_t i) const {
    return y == nullptr ? x[i] : x[i] - y[i];
  }
};

template <typename Accumulator>
double column_mean(Column column) {
  Accumulator sum = 0.0;
  for (R_xlen_t i = 0; i < column.n; ++i) sum += column[i];
  sum /= column.n;
  return static_cast<double>(sum);
}

template <typename Accumulator>
double centred_squares(Column column, double mean) {
  Accumulator sum = 0.0;
  for (R_xlen_t i = 0; i < column.n; ++i) {
    const double centred = column[i] - mean;
    sum += centred * centred;
  }
  return static_cast<double>(sum);
}

}  // namespace

Rcpp::List column_moments(Rcpp::NumericMatrix x, SEXP y, int long_double) {
  const R_xlen_t n = x.nrow();
  const R_xlen_t p = x.ncol();
  const double* other = nullptr;
  if (!Rf_isNull(y)) {
    if (TYPEOF(y) != REALSXP || !Rf_isMatrix(y) || Rf_nrows(y) != n || Rf_ncols(y) != p) {
      Rcpp::stop("The totals to subtract must be a numeric matrix of the same shape.");
    }
    other = REAL(y);
  }
  Rcpp::NumericMatrix mean = allocate_value_matrix(1, p);
  Rcpp::NumericMatrix m2 = allocate_value_matrix(1, p);
  for (R_xlen_t j = 0; j < p; ++j) {
    const Column column{x.begin() + n * j, other == nullptr ? nullptr : other + n * j, n};
    if (long_double) {
      mean[j] = column_mean<long double>(column);
      m2[j] = centred_squares<long double>(column, mean[j]);
    } else {
      mean[j] = column_mean<double>(column);
      m2[j] = centred_squares<double>(column, mean[j]);
    }
  }
  return named_list({{"mean", mean}, {"m2", m2}});
}

}  // namespace mervak
