// Next-state routines: transition-matrix draws and patch lookups.
//
// Every read of an R vector here checks its index against the vector's
// length first. A read that would fall past the end raises R's
// "subscript out of bounds" warning instead and the routine goes on with
// R's integer NA in place of the missing value.
#include "mervak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace mervak {

// ---- Value vector rules ----------------------------------------------------

int value_to_code(double x) {
  // NaN has to leave first: it compares false with both bounds below, so it would slip through to
  // the cast, where its conversion to int is undefined. R's NA_real_ is a NaN and leaves here too.
  if (std::isnan(x)) return NA_INTEGER;
  // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2. Because it precedes the range
  // test, 2147483647.5 still fits.
  const double whole = std::trunc(x);
  // Infinities fall outside this range too.
  if (whole < -2147483648.0 || whole > 2147483647.0) return NA_INTEGER;
  return static_cast<int>(whole);
}

// One value at or below zero is enough to fire. An empty vector does not fire, so callers then
// take the pass-through path, which warns and yields NA.
bool find_trigger(DoubleSpan values) {
  for (R_xlen_t i = 0; i < values.size; ++i) {
    // NaN compares false and so never fires.
    if (values.data[i] <= 0.0) return true;
  }
  return false;
}

namespace {

// Checks the upper bound alone, so `position` must not be negative. With one value, position 1
// warns and gives NA_INTEGER.
int value_code_at(DoubleSpan values, R_xlen_t position) {
  if (position >= values.size) {
    warn_out_of_bounds(position, values.size);
    return NA_INTEGER;
  }
  return value_to_code(values.data[position]);
}

void fill_codes(Rcpp::IntegerVector& codes, int code) {
  std::fill(codes.begin(), codes.end(), code);
}

}  // namespace

int pass_through_code(DoubleSpan values) { return value_code_at(values, 0); }

int second_value_code(DoubleSpan values) { return value_code_at(values, 1); }

// ---- Transition-matrix rows ------------------------------------------------

R_xlen_t find_code_row(CodeSpan from_codes, int code) {
  // The first match wins when a code is repeated. The comparison is between plain ints, so an
  // NA_INTEGER code matches an NA entry in `from_codes`.
  const int* found =
      std::find(from_codes.data, from_codes.data + from_codes.size, code);
  if (found == from_codes.data + from_codes.size) return -1;
  return found - from_codes.data;
}

// `j` comes from a search of `from_codes`, which may be longer than the matrix has rows, hence the
// check. A negative `j` is not caught here; callers must deal with the -1 of find_code_row()
// first.
RowView matrix_row(const Rcpp::NumericMatrix& transition_matrix, R_xlen_t j) {
  const int nrow = transition_matrix.nrow();
  if (j >= nrow) {
    throw Rcpp::index_out_of_bounds(
        "Row index is out of bounds: [index=%i; row extent=%i].",
        static_cast<int>(j), nrow);
  }
  // R stores matrices by column, so neighbours in a row lie `nrow` apart: with 3 rows, row 1 sits
  // at offsets 1, 4 and 7. The pointer leads into the matrix's own memory, so the matrix must
  // outlive the view.
  return {transition_matrix.begin() + j, nrow, transition_matrix.ncol()};
}

int missing_column_code(CodeSpan to_codes, int selected) {
  warn_out_of_bounds(selected, to_codes.size);
  return NA_INTEGER;
}

namespace {

// Below this many draws a scan of the row costs less than building a table.
constexpr R_xlen_t table_draws_limit = 4;

}  // namespace

// Takes one uniform from R's generator per draw, so its state must be loaded around the call.
// Three draws read the row in place; four build the table.
void draw_codes(RowView row, CodeSpan to_codes, int* out, R_xlen_t n) {
  // Too few draws to be worth building the sums: read the row in place.
  const RowSampler sampler = n < table_draws_limit ? RowSampler::reading(row)
                                                   : RowSampler::tabled(row);
  int selected = 0;
  for (R_xlen_t k = 0; k < n; ++k) {
    // The previous selection is passed back in with each new uniform; the first draw passes 0.
    selected = sampler.select(unif_rand(), selected);
    out[k] = column_code(to_codes, selected);
  }
}

// ---- Transition-matrix routines -------------------------------------------

int transition_function_single(Rcpp::NumericVector values,
                               Rcpp::NumericMatrix transition_matrix,
                               Rcpp::IntegerVector from_codes,
                               Rcpp::IntegerVector to_codes) {
  const DoubleSpan unit = span_of(values);
  if (!find_trigger(unit)) return pass_through_code(unit);
  const R_xlen_t j = find_code_row(span_of(from_codes), second_value_code(unit));
  // No row for the code gives -1, not NA, and uses up no random number.
  if (j < 0) return -1;
  const RowView row = matrix_row(transition_matrix, j);
  return column_code(span_of(to_codes),
                     RowSampler::reading(row).select(unif_rand(), 0));
}

// Decides once for the whole result, as transition_function_single() does for one code:
// pass-through and missing-row results repeat one code `n` times, and the remaining case draws `n`
// times from a single row.
Rcpp::IntegerVector transition_function(Rcpp::NumericVector values,
                                        Rcpp::NumericMatrix transition_matrix,
                                        Rcpp::IntegerVector from_codes,
                                        Rcpp::IntegerVector to_codes, int n) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  const DoubleSpan unit = span_of(values);
  if (!find_trigger(unit)) {
    fill_codes(codes, pass_through_code(unit));
    return codes;
  }
  const R_xlen_t j = find_code_row(span_of(from_codes), second_value_code(unit));
  if (j < 0) {
    fill_codes(codes, -1);
    return codes;
  }
  // The row is checked even when `n` is 0, so a row index past the matrix still raises its error.
  const RowView row = matrix_row(transition_matrix, j);
  if (n > 0) draw_codes(row, span_of(to_codes), codes.begin(), n);
  return codes;
}

// ---- Patch lookups ----------------------------------------------------------

int parse_patch_code(const char* name) {
  // Reads a name by the rules of std::stoi: leading white space and one sign are accepted, and
  // text after the digits is ignored, so " 12abc" gives 12.
  const char* p = name;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
         *p == '\r') {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // A name with no digit at this point, such as an empty one or "NA", throws.
  if (*p < '0' || *p > '9') throw std::invalid_argument("stoi");
  // Accumulate as a negative number so that -2147483648 fits.
  long long value = 0;
  const long long limit = -2147483648LL;
  bool out_of_range = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once the number is out of range the digits are skipped without being added, so a long run of
    // them cannot overflow `value`.
    if (!out_of_range) {
      value = value * 10 - (*p - '0');
      if (value < limit - 1) out_of_range = true;
    }
  }
  if (!negative) value = -value;
  // Catches what the loop lets by: "2147483648" accumulates to -2147483648, which is within the
  // limit, but turns into 2147483648 here and throws.
  if (out_of_range || value < limit || value > 2147483647LL) {
    throw std::out_of_range("stoi");
  }
  return static_cast<int>(value);
}

Rcpp::IntegerVector transition_patches(Rcpp::NumericVector values,
                                       Rcpp::NumericVector /* other_values */,
                                       Rcpp::List patches, int n) {
  return patch_for_unit(span_of(values), patches, n);
}

// The patch is found by number, not by text: a name "01" matches code 1.
Rcpp::IntegerVector patch_for_unit(DoubleSpan unit, Rcpp::List patches, int n) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  if (!find_trigger(unit)) {
    fill_codes(codes, pass_through_code(unit));
    return codes;
  }
  const int code = second_value_code(unit);
  const SEXP names = Rf_getAttrib(patches, R_NamesSymbol);
  if (Rf_isNull(names)) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(NILSXP));
  }
  // The shorter length bounds the loop, keeping `j` valid for both the names and the list.
  const R_xlen_t count = std::min(Rf_xlength(names), Rf_xlength(patches));
  for (R_xlen_t j = 0; j < count; ++j) {
    // Names are parsed in order up to the first match, so an unreadable name ahead of it throws,
    // while one after it is not looked at.
    if (parse_patch_code(R_CHAR(STRING_ELT(names, j))) == code) {
      // The patch is returned at its own length; `n` has no effect on it.
      return Rcpp::IntegerVector(as_integer_vector(VECTOR_ELT(patches, j)));
    }
  }
  return codes;
}

namespace {

// Position of the first string in `strings` whose text is exactly `text`.
R_xlen_t find_text(SEXP strings, R_xlen_t count, const std::string& text) {
  for (R_xlen_t j = 0; j < count; ++j) {
    if (std::strcmp(R_CHAR(STRING_ELT(strings, j)), text.c_str()) == 0) return j;
  }
  return -1;
}

// The first-dimension names of a matrix, or an empty vector without dimnames.
Rcpp::CharacterVector row_names_of(const Rcpp::IntegerMatrix& matrix) {
  const SEXP dimnames = Rf_getAttrib(matrix, R_DimNamesSymbol);
  if (Rf_isNull(dimnames)) return Rcpp::CharacterVector(0);
  return Rcpp::CharacterVector(as_character_vector(VECTOR_ELT(dimnames, 0)));
}

}  // namespace

Rcpp::IntegerVector transition_patches_random(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n) {
  return patch_row_for_unit(span_of(values), patches, n);
}

// Makes no trigger test and no draw: the first value picks the matrix and the second its row, both
// by exact text, so here a name "01" does not match code 1.
Rcpp::IntegerVector patch_row_for_unit(DoubleSpan unit, Rcpp::List patches,
                                       int n) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  const int first_code = value_code_at(unit, 0);
  const int second_code = value_code_at(unit, 1);
  // A missing value has become NA_INTEGER by now and is written as "-2147483648", so a row named
  // "NA" does not match it.
  const std::string row_key = std::to_string(second_code);
  const std::string matrix_key = std::to_string(first_code);

  const SEXP names = Rf_getAttrib(patches, R_NamesSymbol);
  const R_xlen_t position =
      Rf_isNull(names)
          ? -1
          : find_text(names, std::min(Rf_xlength(names), Rf_xlength(patches)),
                      matrix_key);
  // An unknown matrix, or a list without names, is an error, whereas an unknown row further down
  // gives a result full of NA.
  if (position < 0) {
    Rcpp::stop("No transition matrix found for the specified first value");
  }
  const Rcpp::IntegerMatrix patch(
      as_integer_matrix(VECTOR_ELT(patches, position)));
  const Rcpp::CharacterVector row_names = row_names_of(patch);
  if (row_names.size() == 0) {
    Rcpp::stop("No row names found for the specified transition matrix");
  }
  // Names past the last row name no row; R never builds such a matrix.
  const R_xlen_t nrow = patch.nrow();
  const R_xlen_t row = find_text(
      row_names, std::min<R_xlen_t>(row_names.size(), nrow), row_key);
  if (row < 0) {
    fill_codes(codes, NA_INTEGER);
    return codes;
  }
  const int ncol = patch.ncol();
  // Without columns, `k % ncol` below would divide by zero. With `n` at 0 the loop does not run,
  // so an empty result is still allowed.
  if (n > 0 && ncol == 0) {
    Rcpp::stop("The selected patch matrix has no columns to fill the result");
  }
  const int* entries = patch.begin();
  for (int k = 0; k < n; ++k) {
    // Walks along the row and starts over after the last column. With 2 rows, 3 columns, row 1 and
    // `n` = 4, it reads entries 1, 3, 5 and 1.
    codes.begin()[k] = entries[row + static_cast<R_xlen_t>(k % ncol) * nrow];
  }
  return codes;
}

}  // namespace mervak
