// Entry layer: the .Call wrappers and their registration.
//
// Every wrapper goes through call_routine(), which holds the result, opens
// the random-number scope, converts the arguments from the last to the
// first, calls the routine and wraps what it returns. Each conversion is its
// own statement, so the order does not rest on the unspecified order in
// which C++ evaluates function arguments. The converted views live in a
// frame of their own: they are released before the random-number scope
// closes, and both happen before END_RCPP signals an error or resumes a long
// jump.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "outcomes.h"
#include "patches.h"
#include "population.h"
#include "r_safety.h"
#include "rows.h"
#include "simulation.h"

namespace {

// ---- The ceremony ------------------------------------------------------------

template <typename View>
View convert(SEXP x);

template <>
int convert<int>(SEXP x) { return mervak::as_single_int(x); }
template <>
Rcpp::NumericVector convert<Rcpp::NumericVector>(SEXP x) {
  return Rcpp::NumericVector(mervak::as_double_vector(x));
}
template <>
Rcpp::IntegerVector convert<Rcpp::IntegerVector>(SEXP x) {
  return Rcpp::IntegerVector(mervak::as_integer_vector(x));
}
template <>
Rcpp::NumericMatrix convert<Rcpp::NumericMatrix>(SEXP x) {
  return Rcpp::NumericMatrix(mervak::as_double_matrix(x));
}
template <>
Rcpp::IntegerMatrix convert<Rcpp::IntegerMatrix>(SEXP x) {
  return Rcpp::IntegerMatrix(mervak::as_integer_matrix(x));
}
template <>
Rcpp::List convert<Rcpp::List>(SEXP x) {
  return Rcpp::List(mervak::as_list(x));
}

// A routine's result as an R object, kept protected by the holder.
Rcpp::RObject wrap_result(int code) {
  Rcpp::IntegerVector wrapped = mervak::allocate_codes(1);
  wrapped.begin()[0] = code;
  return wrapped;
}
Rcpp::RObject wrap_result(Rcpp::RObject object) { return object; }

// Converts arguments I - 1 down to 0 into `views`, one statement each.
template <std::size_t I, typename Views, std::size_t N>
void convert_from_last(Views& views, const std::array<SEXP, N>& args) {
  if constexpr (I > 0) {
    using View = typename std::tuple_element_t<I - 1, Views>::value_type;
    std::get<I - 1>(views).emplace(convert<View>(args[I - 1]));
    convert_from_last<I - 1>(views, args);
  }
}

template <typename Result, typename... Args>
Rcpp::RObject convert_and_call(Result (*routine)(Args...),
                               const std::array<SEXP, sizeof...(Args)>& args) {
  std::tuple<std::optional<Args>...> views;
  convert_from_last<sizeof...(Args)>(views, args);
  return wrap_result(std::apply(
      [&](auto&... view) { return routine(*view...); }, views));
}

template <typename Result, typename... Args>
SEXP call_routine(Result (*routine)(Args...),
                  const std::array<SEXP, sizeof...(Args)>& args) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope scope;
  result = convert_and_call(routine, args);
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

extern "C" SEXP _mervak_simulate_trajectories(SEXP start_codes, SEXP matrices,
                                              SEXP from_codes, SEXP to_codes,
                                              SEXP groups, SEXP table_index,
                                              SEXP steps, SEXP first_step) {
  return call_routine(&mervak::simulate_trajectories,
                      {start_codes, matrices, from_codes, to_codes, groups,
                       table_index, steps, first_step});
}

extern "C" SEXP _mervak_simulate_occupancy(SEXP start_codes, SEXP matrices,
                                           SEXP from_codes, SEXP to_codes,
                                           SEXP groups, SEXP table_index,
                                           SEXP steps) {
  return call_routine(&mervak::simulate_occupancy,
                      {start_codes, matrices, from_codes, to_codes, groups,
                       table_index, steps});
}

extern "C" SEXP _mervak_simulate_outcomes(SEXP start_codes, SEXP groups,
                                          SEXP strategies, SEXP steps,
                                          SEXP states, SEXP values,
                                          SEXP state_weights,
                                          SEXP transition_weights,
                                          SEXP keep_trajectories) {
  return call_routine(&mervak::simulate_outcomes,
                      {start_codes, groups, strategies, steps, states, values,
                       state_weights, transition_weights, keep_trajectories});
}

extern "C" SEXP _mervak_count_states(SEXP states) {
  return call_routine(&mervak::count_states, {states});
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
    {"_mervak_simulate_trajectories",           (DL_FUNC)&_mervak_simulate_trajectories,           8},
    {"_mervak_simulate_occupancy",              (DL_FUNC)&_mervak_simulate_occupancy,              7},
    {"_mervak_simulate_outcomes",               (DL_FUNC)&_mervak_simulate_outcomes,               9},
    {"_mervak_count_states",                    (DL_FUNC)&_mervak_count_states,                    1},
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_mervak(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
