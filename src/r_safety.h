// Calls into R that can leave by a long jump, each made under
// Rcpp::unwindProtect so that C++ destructors always run. No other native
// file calls R in a way that may jump.
#ifndef MERVAK_R_SAFETY_H
#define MERVAK_R_SAFETY_H

#include <Rcpp.h>

#include <functional>
#include <utility>
#include <vector>

namespace mervak {

// Raises R's "subscript out of bounds" warning for a read the code refused.
void warn_out_of_bounds(R_xlen_t index, R_xlen_t size);

// A new integer vector of n zeros; R's own error for a negative n.
Rcpp::IntegerVector allocate_codes(R_xlen_t n);

// A new nrow x ncol integer matrix of zeros; R's own error when R refuses it.
// With `zeroed` false its elements are left as R allocated them, for a
// caller that writes every one before the matrix is seen.
Rcpp::IntegerMatrix allocate_code_matrix(R_xlen_t nrow, R_xlen_t ncol,
                                         bool zeroed = true);

// A new nrow x ncol double matrix of zeros; R's own error when R refuses it.
Rcpp::NumericMatrix allocate_value_matrix(R_xlen_t nrow, R_xlen_t ncol);

// A new nrow x ncol numeric matrix; R's own error when R refuses it.
Rcpp::NumericMatrix allocate_rows(R_xlen_t nrow, R_xlen_t ncol);

// A new list of n NULL elements.
Rcpp::List allocate_list(R_xlen_t n);

// A list with the given names and elements (elements protected by the
// caller).
Rcpp::List named_list(std::initializer_list<std::pair<const char*, SEXP>> elements);
Rcpp::List named_list(const std::vector<std::pair<const char*, SEXP>>& elements);

// Row i of `columns` (a list of atomic vectors, each as long as
// `row_labels`, of types logical, integer, double, complex, character or
// raw) as a one-row data frame: its elements named `column_names`, row name
// row_labels[i] (integer or character), class "data.frame". The caller
// checks the types and lengths.
Rcpp::List one_row_frames(SEXP columns, SEXP column_names, SEXP row_labels);

// Names the columns of a trajectory matrix by step, from first_step on, and
// gives it the classes `classes` (a character vector the caller made, or
// NULL for none).
void label_trajectories(SEXP states, int first_step, SEXP classes);

// Argument conversions with R's coercion rules and Rcpp's error messages.
SEXP as_double_vector(SEXP x);
SEXP as_integer_vector(SEXP x);
SEXP as_double_matrix(SEXP x);
SEXP as_integer_matrix(SEXP x);
SEXP as_list(SEXP x);
SEXP as_character_vector(SEXP x);
int as_single_int(SEXP x);

// Evaluates fun(codes, clocks, step) in R and gives its value as a numeric
// matrix (R's errors, warnings and interrupts leave as exceptions). The
// generator's state is written to .Random.seed first.
Rcpp::NumericMatrix call_unit_rows(SEXP fun, SEXP codes, SEXP clocks, int step);

// Lets R serve a pending user interrupt; an interrupt leaves as an exception.
void check_user_interrupt();

// compare() run where a long jump becomes an exception: for a comparison
// that calls R_compute_identical(), which can allocate (to compare
// functions without their source references).
bool compare_protected(const std::function<bool()>& compare);

// Work done between two looks for a user interrupt.
constexpr R_xlen_t interrupt_interval = R_xlen_t(1) << 16;

// Counts work (units, draws, names scanned, codes written) and looks for a
// user interrupt whenever interrupt_interval units of it have been done. A
// clock made with `serving = false` counts but never looks: the single-unit
// routines leave interrupts to R.
class InterruptClock {
 public:
  explicit InterruptClock(bool serving = true) : serving_(serving) {}

  void tick(R_xlen_t work) {
    work_since_check_ += work;
    if (work_since_check_ >= interrupt_interval && serving_) {
      work_since_check_ = 0;
      check_user_interrupt();
    }
  }

 private:
  R_xlen_t work_since_check_ = 0;
  bool serving_;
};

}  // namespace mervak

#endif
