// Entry layer: the .Call wrappers and their registration.
//
// Every wrapper goes through call_routine(), which holds the result, opens
// the random-number scope (call_routine_without_numbers() opens none, for a
// routine that draws nothing), converts the arguments from the last to the
// first, calls the routine and wraps what it returns. Each conversion is its
// own statement, so the order does not rest on the unspecified order in
// which C++ evaluates function arguments. The converted views live in frames
// below the random-number scope: they are released before it closes, and
// both happen before END_RCPP signals an error or resumes a long jump.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <array>
#include <tuple>
#include <type_traits>

#include "births.h"
#include "cohort.h"
#include "frames.h"
#include "moments.h"
#include "outcomes.h"
#include "patches.h"
#include "population.h"
#include "r_safety.h"
#include "rows.h"
#include "run.h"
#include "run_rates.h"
#include "simulation.h"
#include "streams.h"

namespace {

// ---- The ceremony ------------------------------------------------------------

// An argument converted by R's rules, as what a view of type View is made
// from: the converted R object, or the number itself for an int.
template <typename View>
SEXP converted(SEXP x);

template <>
SEXP converted<Rcpp::NumericVector>(SEXP x) { return mervak::as_double_vector(x); }
template <>
SEXP converted<Rcpp::IntegerVector>(SEXP x) { return mervak::as_integer_vector(x); }
template <>
SEXP converted<Rcpp::NumericMatrix>(SEXP x) { return mervak::as_double_matrix(x); }
template <>
SEXP converted<Rcpp::IntegerMatrix>(SEXP x) { return mervak::as_integer_matrix(x); }
template <>
SEXP converted<Rcpp::List>(SEXP x) { return mervak::as_list(x); }

// Puts a routine's result, as an R object, into the result holder.
void store(Rcpp::RObject& result, int code) {
  Rcpp::IntegerVector wrapped = mervak::allocate_codes(1);
  wrapped.begin()[0] = code;
  result = wrapped;
}
template <typename Object>
void store(Rcpp::RObject& result, const Object& object) {
  result = object;
}

// An argument as the view of type View that the routine takes.
template <typename View>
View view_of(SEXP x) {
  if constexpr (std::is_same_v<View, int>) {
    return mervak::as_single_int(x);
  } else if constexpr (std::is_same_v<View, SEXP>) {
    return x;  // an R object passed on as it is (a function); .Call protects it
  } else {
    return View(converted<View>(x));
  }
}

// Converts argument I - 1, then the ones before it, each in a statement of
// its own and kept by a frame of its own; the innermost frame calls the
// routine with all of them.
template <std::size_t I, typename Result, typename... Args, typename... Later>
void convert_and_call(Rcpp::RObject& result, Result (*routine)(Args...),
                      const std::array<SEXP, sizeof...(Args)>& args,
                      Later&... later) {
  if constexpr (I == 0) {
    store(result, routine(later...));
  } else {
    using View = std::tuple_element_t<I - 1, std::tuple<Args...>>;
    View view = view_of<View>(args[I - 1]);
    convert_and_call<I - 1>(result, routine, args, view, later...);
  }
}

template <typename Result, typename... Args>
SEXP call_routine(Result (*routine)(Args...),
                  const std::array<SEXP, sizeof...(Args)>& args) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  convert_and_call<sizeof...(Args)>(result, routine, args);
  return result;
  END_RCPP
}

// The same for a routine that draws no number: no random-number scope, so
// that the call neither reads nor makes .Random.seed.
template <typename Result, typename... Args>
SEXP call_routine_without_numbers(Result (*routine)(Args...),
                                  const std::array<SEXP, sizeof...(Args)>& args) {
  BEGIN_RCPP
  Rcpp::RObject result;
  convert_and_call<sizeof...(Args)>(result, routine, args);
  return result;
  END_RCPP
}

}  // namespace

// ---- The single-unit routines ----------------------------------------------------

extern "C" SEXP _mervak_transition_function_single(SEXP values,
                                                   SEXP transition_matrix,
                                                   SEXP from_codes,
                                                   SEXP to_codes) {
  return call_routine(&mervak::transition_function_single,
                      {values, transition_matrix, from_codes, to_codes});
}

extern "C" SEXP _mervak_transition_function(SEXP values,
                                            SEXP transition_matrix,
                                            SEXP from_codes, SEXP to_codes,
                                            SEXP n) {
  return call_routine(&mervak::transition_function,
                      {values, transition_matrix, from_codes, to_codes, n});
}

extern "C" SEXP _mervak_transition_patches(SEXP values, SEXP other_values,
                                           SEXP patches, SEXP n) {
  return call_routine(&mervak::transition_patches,
                      {values, other_values, patches, n});
}

extern "C" SEXP _mervak_transition_patches_random(SEXP values, SEXP patches,
                                                  SEXP n) {
  return call_routine(&mervak::transition_patches_random, {values, patches, n});
}

extern "C" SEXP _mervak_lookup_patch(SEXP values, SEXP patches, SEXP n) {
  return call_routine(&mervak::lookup_patch_naming_names, {values, patches, n});
}

// ---- Whole-population routines --------------------------------------------------

extern "C" SEXP _mervak_transition_function_batch(SEXP values,
                                                  SEXP transition_matrix,
                                                  SEXP from_codes,
                                                  SEXP to_codes) {
  return call_routine(&mervak::transition_function_batch,
                      {values, transition_matrix, from_codes, to_codes});
}

extern "C" SEXP _mervak_transition_function_batch_n(SEXP values,
                                                    SEXP transition_matrix,
                                                    SEXP from_codes,
                                                    SEXP to_codes, SEXP n) {
  return call_routine(&mervak::transition_function_batch_n,
                      {values, transition_matrix, from_codes, to_codes, n});
}

extern "C" SEXP _mervak_transition_patches_batch(SEXP values, SEXP patches,
                                                 SEXP n) {
  return call_routine(&mervak::transition_patches_batch, {values, patches, n});
}

extern "C" SEXP _mervak_transition_patches_random_batch(SEXP values,
                                                        SEXP patches, SEXP n) {
  return call_routine(&mervak::transition_patches_random_batch,
                      {values, patches, n});
}

extern "C" SEXP _mervak_draw_from_unit_rows(SEXP probabilities, SEXP to_codes) {
  return call_routine(&mervak::draw_from_unit_rows, {probabilities, to_codes});
}

extern "C" SEXP _mervak_run_model(SEXP run) {
  return call_routine(&mervak::run_model, {run});
}

extern "C" SEXP _mervak_rate_matrices(SEXP rates, SEXP size) {
  return call_routine(&mervak::rate_matrices, {rates, size});
}

extern "C" SEXP _mervak_cohort_sets(SEXP cohort) {
  return call_routine_without_numbers(&mervak::cohort_sets, {cohort});
}

extern "C" SEXP _mervak_stacked_numbers(SEXP values, SEXP first, SEXP outcomes, SEXP fields) {
  return call_routine_without_numbers(&mervak::stacked_numbers, {values, first, outcomes, fields});
}

extern "C" SEXP _mervak_data_frame_rows(SEXP columns, SEXP column_names, SEXP row_labels) {
  return call_routine_without_numbers(&mervak::data_frame_rows,
                                      {columns, column_names, row_labels});
}

extern "C" SEXP _mervak_column_moments(SEXP x, SEXP y, SEXP long_double) {
  return call_routine_without_numbers(&mervak::column_moments, {x, y, long_double});
}

extern "C" SEXP _mervak_draw_part_births(SEXP part) {
  return call_routine(&mervak::draw_part_births, {part});
}

extern "C" SEXP _mervak_birth_table_rates(SEXP table, SEXP ages, SEXP years) {
  return call_routine_without_numbers(&mervak::birth_table_rates, {table, ages, years});
}

extern "C" SEXP _mervak_stratified_sum_variance(SEXP x, SEXP y, SEXP strata, SEXP n_strata) {
  return call_routine_without_numbers(&mervak::stratified_sum_variance, {x, y, strata, n_strata});
}

extern "C" SEXP _mervak_lecuyer_streams(SEXP seed, SEXP ks) {
  return call_routine_without_numbers(&mervak::lecuyer_streams, {seed, ks});
}

extern "C" SEXP _mervak_count_states(SEXP states) {
  return call_routine(&mervak::count_states, {states});
}

extern "C" SEXP _mervak_codes_without_row(SEXP start_codes, SEXP groups, SEXP group_sets,
                                          SEXP sets) {
  return call_routine_without_numbers(&mervak::codes_without_row,
                                      {start_codes, groups, group_sets, sets});
}

// ---- Registration -----------------------------------------------------------------

// The four single-unit routines come first, in this order.
static const R_CallMethodDef call_routines[] = {
    {"_mervak_transition_function_single",      (DL_FUNC)&_mervak_transition_function_single,      4},
    {"_mervak_transition_function",             (DL_FUNC)&_mervak_transition_function,             5},
    {"_mervak_transition_patches",              (DL_FUNC)&_mervak_transition_patches,              4},
    {"_mervak_transition_patches_random",       (DL_FUNC)&_mervak_transition_patches_random,       3},
    {"_mervak_transition_function_batch",       (DL_FUNC)&_mervak_transition_function_batch,       4},
    {"_mervak_transition_function_batch_n",     (DL_FUNC)&_mervak_transition_function_batch_n,     5},
    {"_mervak_transition_patches_batch",        (DL_FUNC)&_mervak_transition_patches_batch,        3},
    {"_mervak_transition_patches_random_batch", (DL_FUNC)&_mervak_transition_patches_random_batch, 3},
    {"_mervak_draw_from_unit_rows",             (DL_FUNC)&_mervak_draw_from_unit_rows,             2},
    {"_mervak_run_model",                       (DL_FUNC)&_mervak_run_model,                       1},
    {"_mervak_count_states",                    (DL_FUNC)&_mervak_count_states,                    1},
    {"_mervak_codes_without_row",               (DL_FUNC)&_mervak_codes_without_row,               4},
    {"_mervak_lookup_patch",                    (DL_FUNC)&_mervak_lookup_patch,                    3},
    {"_mervak_rate_matrices",                   (DL_FUNC)&_mervak_rate_matrices,                   2},
    {"_mervak_cohort_sets",                     (DL_FUNC)&_mervak_cohort_sets,                     1},
    {"_mervak_stacked_numbers",                 (DL_FUNC)&_mervak_stacked_numbers,                 4},
    {"_mervak_data_frame_rows",                 (DL_FUNC)&_mervak_data_frame_rows,                 3},
    {"_mervak_column_moments",                  (DL_FUNC)&_mervak_column_moments,                  3},
    {"_mervak_birth_table_rates",               (DL_FUNC)&_mervak_birth_table_rates,               3},
    {"_mervak_draw_part_births",                (DL_FUNC)&_mervak_draw_part_births,                1},
    {"_mervak_stratified_sum_variance",         (DL_FUNC)&_mervak_stratified_sum_variance,         4},
    {"_mervak_lecuyer_streams",                 (DL_FUNC)&_mervak_lecuyer_streams,                 2},
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_mervak(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
