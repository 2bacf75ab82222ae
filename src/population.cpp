// What the batches add to the per-unit routines is reuse across units: the
// row codes of a matrix are indexed once per call, and a row gets its
// sampler the first time a unit draws from it (rows.h).
#include "population.h"

#include "patches.h"
#include "r_safety.h"
#include "rows.h"
#include "values.h"

#include <vector>

namespace mervak {

namespace {

// Row i of `values`, one unit's value vector, copied into `scratch`.
DoubleSpan unit_values(const Rcpp::NumericMatrix& values, R_xlen_t i,
                       std::vector<double>& scratch) {
  const R_xlen_t units = values.nrow();
  const double* first = values.begin() + i;
  for (std::size_t c = 0; c < scratch.size(); ++c) scratch[c] = first[c * units];
  return {scratch.data(), static_cast<R_xlen_t>(scratch.size())};
}

// Sets n elements, `stride` apart, to `code`.
void fill_strided(int* first, R_xlen_t stride, int n, int code) {
  for (int k = 0; k < n; ++k) first[k * stride] = code;
}

// The per-unit routines allocate their n codes first; a negative n ends the
// call with R's own error for a negative length, before anything is read.
void refuse_negative_count(int n) {
  if (n < 0) allocate_codes(n);
}

}  // namespace

// ---- Transition-matrix batches -------------------------------------------------

Rcpp::IntegerVector transition_function_batch(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes) {
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerVector codes = allocate_codes(units);
  int* out = codes.begin();
  MatrixRows rows(transition_matrix, from_codes, to_codes);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    clock.tick(1);
    const DoubleSpan unit = unit_values(values, i, scratch);
    out[i] = find_trigger(unit) ? draw_next_code(rows, second_value_code(unit))
                                : pass_through_code(unit);
  }
  return codes;
}

Rcpp::IntegerMatrix transition_function_batch_n(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes, int n) {
  refuse_negative_count(n);
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerMatrix codes = allocate_code_matrix(units, n);
  int* out = codes.begin();
  MatrixRows rows(transition_matrix, from_codes, to_codes);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    clock.tick(1 + static_cast<R_xlen_t>(n));
    int* unit_codes = out + i;
    const DoubleSpan unit = unit_values(values, i, scratch);
    if (!find_trigger(unit)) {
      fill_strided(unit_codes, units, n, pass_through_code(unit));
      continue;
    }
    RowSlot* slot = rows.slot_of_code(second_value_code(unit));
    if (slot == nullptr) {
      fill_strided(unit_codes, units, n, -1);
      continue;
    }
    // Looked up before n is: the row-index error arises even when n is 0.
    const RowSampler& sampler = rows.sampler(*slot);
    draw_codes(sampler, rows.to_codes(), unit_codes, n, units);
  }
  return codes;
}

// ---- One row per unit ----------------------------------------------------------

Rcpp::IntegerVector draw_from_unit_rows(Rcpp::NumericMatrix probabilities,
                                        Rcpp::IntegerVector to_codes) {
  const R_xlen_t units = probabilities.nrow();
  Rcpp::IntegerVector codes = allocate_codes(units);
  int* out = codes.begin();
  const CodeSpan to = span_of(to_codes);
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    clock.tick(1);
    const RowSampler sampler = RowSampler::reading(
        RowView{probabilities.begin() + i, units, probabilities.ncol()});
    out[i] = column_code(to, sampler.select(unif_rand(), 0));
  }
  return codes;
}

// ---- Patch batches ---------------------------------------------------------------

Rcpp::List transition_patches_batch(Rcpp::NumericMatrix values,
                                    Rcpp::List patches, int n) {
  const R_xlen_t units = values.nrow();
  Rcpp::List result = allocate_list(units);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    clock.tick(1);
    const DoubleSpan unit = unit_values(values, i, scratch);
    // The view keeps the patch protected until the list holds it.
    const Rcpp::IntegerVector patch = patch_for_unit(unit, patches, n, clock,
                                                      NameErrors::naming_the_name);
    SET_VECTOR_ELT(result, i, patch);
  }
  return result;
}

Rcpp::IntegerMatrix transition_patches_random_batch(Rcpp::NumericMatrix values,
                                                    Rcpp::List patches,
                                                    int n) {
  refuse_negative_count(n);
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerMatrix codes = allocate_code_matrix(units, n);
  int* out = codes.begin();
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    clock.tick(1);
    const DoubleSpan unit = unit_values(values, i, scratch);
    const Rcpp::IntegerVector row = patch_row_for_unit(unit, patches, n, clock);
    // The per-unit lookup always gives n codes.
    const int* row_codes = row.begin();
    for (int k = 0; k < n && k < row.size(); ++k) out[i + k * units] = row_codes[k];
  }
  return codes;
}

}  // namespace mervak
