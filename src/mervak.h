// Shared declarations of the mervak native library.
//
// The routines in transition.cpp work on Rcpp views and on the plain spans
// below; the helpers in r_safety.cpp are the only places that call into R in
// ways that can leave by a long jump (warnings, allocation, coercion,
// evaluation), and each of them does so under Rcpp::unwindProtect so that
// C++ destructors always run.
#ifndef MERVAK_H
#define MERVAK_H

#include <Rcpp.h>
#include <vector>

namespace mervak {

// A read-only window on the elements of an R vector.
template <typename T>
struct Span {
  const T* data;
  R_xlen_t size;
};

using DoubleSpan = Span<double>;
using CodeSpan = Span<int>;

inline DoubleSpan span_of(const Rcpp::NumericVector& x) {
  return {x.begin(), x.size()};
}

inline CodeSpan span_of(const Rcpp::IntegerVector& x) {
  return {x.begin(), x.size()};
}

// One row of a column-major matrix: weight c is first[c * stride].
struct RowView {
  const double* first;
  R_xlen_t stride;
  int ncol;
};

// ---- Calls into R that may jump (r_safety.cpp) ----------------------------

// Raises R's "subscript out of bounds" warning for a read the code refused.
void warn_out_of_bounds(R_xlen_t index, R_xlen_t size);

// A new integer vector of n zeros; R's own error for a negative n.
Rcpp::IntegerVector allocate_codes(R_xlen_t n);

// Argument conversions with R's coercion rules and Rcpp's error messages.
SEXP as_double_vector(SEXP x);
SEXP as_integer_vector(SEXP x);
SEXP as_double_matrix(SEXP x);
SEXP as_integer_matrix(SEXP x);
SEXP as_list(SEXP x);
SEXP as_character_vector(SEXP x);
int as_single_int(SEXP x);

// ---- Value vector rules ----------------------------------------------------

int value_to_code(double x);
bool find_trigger(DoubleSpan values);
int pass_through_code(DoubleSpan values);
int second_value_code(DoubleSpan values);

// ---- Transition-matrix rows ------------------------------------------------

// Position of the first element equal to code, or -1.
R_xlen_t find_code_row(CodeSpan from_codes, int code);

// Row j of the matrix, read in place; throws the row-index error past nrow.
RowView matrix_row(const Rcpp::NumericMatrix& transition_matrix, R_xlen_t j);

// One categorical selection by running sum: the first column whose running
// sum reaches u, or `selected` unchanged when none does.
int select_column(RowView row, double u, int selected);

// The same selection from a table of running sums that never decrease.
int select_column_by_sums(const std::vector<double>& sums, double u,
                          int selected);

// Running sums of a row, added left to right from +0.0.
std::vector<double> running_sums(RowView row);

// True when binary search over `sums` selects what the scan selects.
bool sums_never_decrease(const std::vector<double>& sums);

// to_codes[selected], or NA after the bounds warning.
int column_code(CodeSpan to_codes, int selected);

// n successive draws from one row, the selected column carried over.
void draw_codes(RowView row, CodeSpan to_codes, int* out, R_xlen_t n);

// ---- The four routines -----------------------------------------------------

int transition_function_single(Rcpp::NumericVector values,
                               Rcpp::NumericMatrix transition_matrix,
                               Rcpp::IntegerVector from_codes,
                               Rcpp::IntegerVector to_codes);

Rcpp::IntegerVector transition_function(Rcpp::NumericVector values,
                                        Rcpp::NumericMatrix transition_matrix,
                                        Rcpp::IntegerVector from_codes,
                                        Rcpp::IntegerVector to_codes, int n);

Rcpp::IntegerVector transition_patches(Rcpp::NumericVector values,
                                       Rcpp::NumericVector other_values,
                                       Rcpp::List patches, int n);

Rcpp::IntegerVector transition_patches_random(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n);

// ---- Patch names -----------------------------------------------------------

// Reads a decimal code from a list name, as std::stoi does.
int parse_patch_code(const char* name);

}  // namespace mervak

#endif
