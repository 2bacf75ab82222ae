// Entry layer: the .Call wrappers and their registration.
//
// The wrappers are written by hand rather than generated because the
// arguments must be converted from the last to the first: each conversion is
// its own statement, so the order does not rest on the unspecified order in
// which C++ evaluates function arguments. Declaration order also fixes the
// order of destruction: the views are released before the random-number
// scope closes, and both happen before END_RCPP signals an error or resumes
// a long jump.
#include "mervak.h"

#include <R_ext/Rdynload.h>

using Rcpp::IntegerVector;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

extern "C" SEXP _mervak_transition_function_single(SEXP valuesSEXP,
                                                   SEXP transition_matrixSEXP,
                                                   SEXP from_codesSEXP,
                                                   SEXP to_codesSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  IntegerVector to_codes(mervak::as_integer_vector(to_codesSEXP));
  IntegerVector from_codes(mervak::as_integer_vector(from_codesSEXP));
  NumericMatrix transition_matrix(mervak::as_double_matrix(transition_matrixSEXP));
  NumericVector values(mervak::as_double_vector(valuesSEXP));
  const int code = mervak::transition_function_single(values, transition_matrix,
                                                      from_codes, to_codes);
  IntegerVector wrapped = mervak::allocate_codes(1);
  wrapped.begin()[0] = code;
  result = wrapped;
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_function(SEXP valuesSEXP,
                                            SEXP transition_matrixSEXP,
                                            SEXP from_codesSEXP,
                                            SEXP to_codesSEXP, SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  IntegerVector to_codes(mervak::as_integer_vector(to_codesSEXP));
  IntegerVector from_codes(mervak::as_integer_vector(from_codesSEXP));
  NumericMatrix transition_matrix(mervak::as_double_matrix(transition_matrixSEXP));
  NumericVector values(mervak::as_double_vector(valuesSEXP));
  result = mervak::transition_function(values, transition_matrix, from_codes,
                                       to_codes, n);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_patches(SEXP valuesSEXP,
                                           SEXP other_valuesSEXP,
                                           SEXP patchesSEXP, SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  List patches(mervak::as_list(patchesSEXP));
  NumericVector other_values(mervak::as_double_vector(other_valuesSEXP));
  NumericVector values(mervak::as_double_vector(valuesSEXP));
  result = mervak::transition_patches(values, other_values, patches, n);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_patches_random(SEXP valuesSEXP,
                                                  SEXP patchesSEXP,
                                                  SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  List patches(mervak::as_list(patchesSEXP));
  NumericVector values(mervak::as_double_vector(valuesSEXP));
  result = mervak::transition_patches_random(values, patches, n);
  return result;
  END_RCPP
}

// ---- Whole-population routines --------------------------------------------

extern "C" SEXP _mervak_transition_function_batch(SEXP valuesSEXP,
                                                  SEXP transition_matrixSEXP,
                                                  SEXP from_codesSEXP,
                                                  SEXP to_codesSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  IntegerVector to_codes(mervak::as_integer_vector(to_codesSEXP));
  IntegerVector from_codes(mervak::as_integer_vector(from_codesSEXP));
  NumericMatrix transition_matrix(mervak::as_double_matrix(transition_matrixSEXP));
  NumericMatrix values(mervak::as_double_matrix(valuesSEXP));
  result = mervak::transition_function_batch(values, transition_matrix,
                                             from_codes, to_codes);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_function_batch_n(SEXP valuesSEXP,
                                                    SEXP transition_matrixSEXP,
                                                    SEXP from_codesSEXP,
                                                    SEXP to_codesSEXP,
                                                    SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  IntegerVector to_codes(mervak::as_integer_vector(to_codesSEXP));
  IntegerVector from_codes(mervak::as_integer_vector(from_codesSEXP));
  NumericMatrix transition_matrix(mervak::as_double_matrix(transition_matrixSEXP));
  NumericMatrix values(mervak::as_double_matrix(valuesSEXP));
  result = mervak::transition_function_batch_n(values, transition_matrix,
                                               from_codes, to_codes, n);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_patches_batch(SEXP valuesSEXP,
                                                 SEXP patchesSEXP,
                                                 SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  List patches(mervak::as_list(patchesSEXP));
  NumericMatrix values(mervak::as_double_matrix(valuesSEXP));
  result = mervak::transition_patches_batch(values, patches, n);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_transition_patches_random_batch(SEXP valuesSEXP,
                                                        SEXP patchesSEXP,
                                                        SEXP nSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int n = mervak::as_single_int(nSEXP);
  List patches(mervak::as_list(patchesSEXP));
  NumericMatrix values(mervak::as_double_matrix(valuesSEXP));
  result = mervak::transition_patches_random_batch(values, patches, n);
  return result;
  END_RCPP
}

extern "C" SEXP _mervak_simulate_trajectories(SEXP start_codesSEXP,
                                              SEXP matricesSEXP,
                                              SEXP from_codesSEXP,
                                              SEXP to_codesSEXP,
                                              SEXP groupsSEXP,
                                              SEXP table_indexSEXP,
                                              SEXP stepsSEXP,
                                              SEXP first_stepSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  const int first_step = mervak::as_single_int(first_stepSEXP);
  const int steps = mervak::as_single_int(stepsSEXP);
  Rcpp::IntegerMatrix table_index(mervak::as_integer_matrix(table_indexSEXP));
  IntegerVector groups(mervak::as_integer_vector(groupsSEXP));
  List to_codes(mervak::as_list(to_codesSEXP));
  List from_codes(mervak::as_list(from_codesSEXP));
  List matrices(mervak::as_list(matricesSEXP));
  IntegerVector start_codes(mervak::as_integer_vector(start_codesSEXP));
  result = mervak::simulate_trajectories(start_codes, matrices, from_codes,
                                         to_codes, groups, table_index, steps,
                                         first_step);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_mervak_transition_function_single",
     (DL_FUNC)&_mervak_transition_function_single, 4},
    {"_mervak_transition_function", (DL_FUNC)&_mervak_transition_function, 5},
    {"_mervak_transition_patches", (DL_FUNC)&_mervak_transition_patches, 4},
    {"_mervak_transition_patches_random",
     (DL_FUNC)&_mervak_transition_patches_random, 3},
    {"_mervak_transition_function_batch",
     (DL_FUNC)&_mervak_transition_function_batch, 4},
    {"_mervak_transition_function_batch_n",
     (DL_FUNC)&_mervak_transition_function_batch_n, 5},
    {"_mervak_transition_patches_batch",
     (DL_FUNC)&_mervak_transition_patches_batch, 3},
    {"_mervak_transition_patches_random_batch",
     (DL_FUNC)&_mervak_transition_patches_random_batch, 3},
    {"_mervak_simulate_trajectories", (DL_FUNC)&_mervak_simulate_trajectories,
     8},
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_mervak(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
