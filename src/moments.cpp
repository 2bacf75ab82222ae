// Column moments of per-unit totals in two passes over each column: the
// mean, then the squares about it. R's colMeans() and colSums() add in long
// double where the platform has it, in row order, and so does this code, so
// that its figures are theirs to the bit (each column in its own order,
// two columns in one pass); a paired difference is taken
// element by element as it is read, with no matrix of differences made.
#include "moments.h"

#include <vector>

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

// Two columns at once, each with its own sum in row order: the two chains
// of additions, which do not wait on one another, run side by side (in long
// double, more than two at once spill the processor's registers and run
// slower).
template <typename Accumulator>
void pair_means(Column a, Column b, double* means) {
  Accumulator sum_a = 0.0;
  Accumulator sum_b = 0.0;
  for (R_xlen_t i = 0; i < a.n; ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  sum_a /= a.n;
  sum_b /= b.n;
  means[0] = static_cast<double>(sum_a);
  means[1] = static_cast<double>(sum_b);
}

template <typename Accumulator>
void pair_centred_squares(Column a, Column b, const double* means, double* m2) {
  Accumulator sum_a = 0.0;
  Accumulator sum_b = 0.0;
  for (R_xlen_t i = 0; i < a.n; ++i) {
    const double centred_a = a[i] - means[0];
    const double centred_b = b[i] - means[1];
    sum_a += centred_a * centred_a;
    sum_b += centred_b * centred_b;
  }
  m2[0] = static_cast<double>(sum_a);
  m2[1] = static_cast<double>(sum_b);
}

// The rows of each stratum, one stratum after another (a counting sort of
// the rows by stratum, each stratum's rows in increasing order), and where
// each stratum starts among them (n_strata + 1 offsets).
struct StrataRows {
  std::vector<R_xlen_t> rows;
  std::vector<R_xlen_t> starts;
};

StrataRows rows_by_stratum(const std::vector<int>& stratum, std::size_t n_strata) {
  StrataRows by{std::vector<R_xlen_t>(stratum.size()), std::vector<R_xlen_t>(n_strata + 1, 0)};
  for (int h : stratum) ++by.starts[static_cast<std::size_t>(h) + 1];
  for (std::size_t h = 0; h < n_strata; ++h) by.starts[h + 1] += by.starts[h];
  std::vector<R_xlen_t> next(by.starts.begin(), by.starts.end() - 1);
  for (std::size_t i = 0; i < stratum.size(); ++i) {
    by.rows[next[static_cast<std::size_t>(stratum[i])]++] = static_cast<R_xlen_t>(i);
  }
  return by;
}

// The sum of a column over the rows rows[first], ..., rows[end - 1] of a
// stratum, of f(value), in four partial sums that do not wait on one
// another.
template <typename F>
double sum_over_rows(Column column, const R_xlen_t* rows, R_xlen_t count, F f) {
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  R_xlen_t r = 0;
  for (; r + 4 <= count; r += 4) {
    for (int k = 0; k < 4; ++k) partial[k] += f(column[rows[r + k]]);
  }
  for (; r < count; ++r) partial[0] += f(column[rows[r]]);
  return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// The variance of a column's sum over strata of independent rows: for each
// stratum its rows' number n_h times their sample variance (two passes
// over its rows: the mean, then the squares about it), added up. Sums in
// double: an estimate of a standard error needs no more.
double stratified_sum_variance_of(Column column, const StrataRows& by) {
  double variance = 0.0;
  for (std::size_t h = 0; h + 1 < by.starts.size(); ++h) {
    const R_xlen_t* rows = by.rows.data() + by.starts[h];
    const R_xlen_t count = by.starts[h + 1] - by.starts[h];
    const double n_h = static_cast<double>(count);
    const double mean = sum_over_rows(column, rows, count, [](double v) { return v; }) / n_h;
    const double squares = sum_over_rows(column, rows, count, [mean](double v) {
      const double centred = v - mean;
      return centred * centred;
    });
    variance += squares * (n_h / (n_h - 1.0));
  }
  return variance;
}

// The totals `y` to subtract from `x`, element by element: nullptr for
// NULL, else a numeric matrix of the shape of `x`.
const double* totals_to_subtract(const Rcpp::NumericMatrix& x, SEXP y) {
  if (Rf_isNull(y)) return nullptr;
  if (TYPEOF(y) != REALSXP || !Rf_isMatrix(y) || Rf_nrows(y) != x.nrow() ||
      Rf_ncols(y) != x.ncol()) {
    Rcpp::stop("The totals to subtract must be a numeric matrix of the same shape.");
  }
  return REAL(y);
}

[[noreturn]] void stop_for_strata() {
  Rcpp::stop("The strata must be codes 1 to `n_strata`, one per row, each of two rows or more.");
}

}  // namespace

Rcpp::NumericVector stratified_sum_variance(Rcpp::NumericMatrix x, SEXP y,
                                            Rcpp::IntegerVector strata, int n_strata) {
  const R_xlen_t n = x.nrow();
  const R_xlen_t p = x.ncol();
  const double* other = totals_to_subtract(x, y);
  if (strata.size() != n || n_strata < 1) stop_for_strata();
  std::vector<int> stratum(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const int code = strata[i];
    if (code == NA_INTEGER || code < 1 || code > n_strata) stop_for_strata();
    stratum[i] = code - 1;
  }
  const StrataRows by = rows_by_stratum(stratum, static_cast<std::size_t>(n_strata));
  for (std::size_t h = 0; h + 1 < by.starts.size(); ++h) {
    if (by.starts[h + 1] - by.starts[h] < 2) stop_for_strata();
  }
  Rcpp::NumericVector variance = Rcpp::no_init(p);
  for (R_xlen_t j = 0; j < p; ++j) {
    const Column column{x.begin() + n * j, other == nullptr ? nullptr : other + n * j, n};
    variance[j] = stratified_sum_variance_of(column, by);
  }
  return variance;
}

Rcpp::List column_moments(Rcpp::NumericMatrix x, SEXP y, int long_double) {
  const R_xlen_t n = x.nrow();
  const R_xlen_t p = x.ncol();
  const double* other = totals_to_subtract(x, y);
  Rcpp::NumericMatrix mean = allocate_value_matrix(1, p);
  Rcpp::NumericMatrix m2 = allocate_value_matrix(1, p);
  auto column_of = [&](R_xlen_t j) {
    return Column{x.begin() + n * j, other == nullptr ? nullptr : other + n * j, n};
  };
  R_xlen_t j = 0;
  for (; j + 1 < p; j += 2) {
    const Column a = column_of(j);
    const Column b = column_of(j + 1);
    if (long_double) {
      pair_means<long double>(a, b, mean.begin() + j);
      pair_centred_squares<long double>(a, b, mean.begin() + j, m2.begin() + j);
    } else {
      pair_means<double>(a, b, mean.begin() + j);
      pair_centred_squares<double>(a, b, mean.begin() + j, m2.begin() + j);
    }
  }
  for (; j < p; ++j) {
    const Column column = column_of(j);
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
