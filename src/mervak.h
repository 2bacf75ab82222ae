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

#include "sampler.h"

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


// ---- Calls into R that may jump (r_safety.cpp) ----------------------------

// Raises R's "subscript out of bounds" warning for a read the code refused.
void warn_out_of_bounds(R_xlen_t index, R_xlen_t size);

// A new integer vector of n zeros; R's own error for a negative n.
Rcpp::IntegerVector allocate_codes(R_xlen_t n);

// Names the columns of a trajectory matrix by step, from first_step on, and
// gives it the class mervak_trajectories.
void label_trajectories(SEXP states, int first_step);

// Argument conversions with R's coercion rules and Rcpp's error messages.
SEXP as_double_vector(SEXP x);
SEXP as_integer_vector(SEXP x);
SEXP as_double_matrix(SEXP x);
SEXP as_integer_matrix(SEXP x);
SEXP as_list(SEXP x);
SEXP as_character_vector(SEXP x);
int as_single_int(SEXP x);

// A new nrow x ncol integer matrix of zeros; R's own error when R refuses it.
Rcpp::IntegerMatrix allocate_code_matrix(R_xlen_t nrow, R_xlen_t ncol);

// A new list of n NULL elements.
Rcpp::List allocate_list(R_xlen_t n);

// Lets R serve a pending user interrupt; an interrupt leaves as an exception.
void check_user_interrupt();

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

// NA after the bounds warning, for a column past the end of to_codes.
int missing_column_code(CodeSpan to_codes, int selected);

// to_codes[selected], or NA after the bounds warning.
inline int column_code(CodeSpan to_codes, int selected) {
  if (selected >= to_codes.size) return missing_column_code(to_codes, selected);
  return to_codes.data[selected];
}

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

// The two patch lookups for one unit's value vector, as the routines above
// make them.
Rcpp::IntegerVector patch_for_unit(DoubleSpan unit, Rcpp::List patches, int n);
Rcpp::IntegerVector patch_row_for_unit(DoubleSpan unit, Rcpp::List patches,
                                       int n);

// ---- Whole-population routines (population.cpp) ----------------------------

// One next code per row of `values` (one unit per row), each what
// transition_function_single gives that row.
Rcpp::IntegerVector transition_function_batch(Rcpp::NumericMatrix values,
                                              Rcpp::NumericMatrix transition_matrix,
                                              Rcpp::IntegerVector from_codes,
                                              Rcpp::IntegerVector to_codes);

// A units x n matrix whose row i is what transition_function gives row i.
Rcpp::IntegerMatrix transition_function_batch_n(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes, int n);

// A list whose element i is what transition_patches gives row i.
Rcpp::List transition_patches_batch(Rcpp::NumericMatrix values,
                                    Rcpp::List patches, int n);

// A units x n matrix whose row i is what transition_patches_random gives
// row i.
Rcpp::IntegerMatrix transition_patches_random_batch(Rcpp::NumericMatrix values,
                                                    Rcpp::List patches, int n);

// States of every unit at steps 0 to `steps`: column 0 holds the start
// codes, column s + 1 the codes drawn from the rows of column s. Unit i
// draws at step s from table table_index[groups[i] - 1, s] - 1 of
// `matrices`, `from_codes` and `to_codes`.
Rcpp::IntegerMatrix simulate_trajectories(Rcpp::IntegerVector start_codes,
                                          Rcpp::List matrices,
                                          Rcpp::List from_codes,
                                          Rcpp::List to_codes,
                                          Rcpp::IntegerVector groups,
                                          Rcpp::IntegerMatrix table_index,
                                          int steps, int first_step);

// ---- Patch names -----------------------------------------------------------

// Reads a decimal code from a list name, as std::stoi does.
int parse_patch_code(const char* name);

}  // namespace mervak

#endif
