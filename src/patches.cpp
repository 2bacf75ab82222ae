// Every read of an R vector here checks its index against the vector's
// length first: a name list or row-name vector shorter than its object is
// read only as far as both go.
#include "patches.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mervak {

namespace {

// Reads a decimal code from a list name, as std::stoi does.
int parse_patch_code(const char* name) {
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
  if (*p < '0' || *p > '9') throw std::invalid_argument("stoi");
  // Accumulate as a negative number so that -2147483648 fits.
  long long value = 0;
  const long long limit = -2147483648LL;
  bool out_of_range = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!out_of_range) {
      value = value * 10 - (*p - '0');
      if (value < limit - 1) out_of_range = true;
    }
  }
  if (!negative) value = -value;
  if (out_of_range || value < limit || value > 2147483647LL) {
    throw std::out_of_range("stoi");
  }
  return static_cast<int>(value);
}

// "The name "x" of `patches` ... (stoi)." for a name that spells no code.
std::string name_error(const char* name, const char* problem) {
  constexpr std::size_t shown_length = 40;
  std::string shown(name);
  if (shown.size() > shown_length) shown = shown.substr(0, shown_length) + "...";
  return "The name \"" + shown + "\" of `patches` " + problem + " (stoi).";
}

// The code a list name spells. With NameErrors::naming_the_name, a name that
// spells none raises the same type of error with a message that names it.
int name_code(const char* name, NameErrors errors) {
  if (errors == NameErrors::as_stoi) return parse_patch_code(name);
  try {
    return parse_patch_code(name);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(name_error(name, "does not spell an integer code"));
  } catch (const std::out_of_range&) {
    throw std::out_of_range(name_error(name, "spells a number outside the 32-bit integer range"));
  }
}

}  // namespace

Rcpp::IntegerVector patch_for_unit(DoubleSpan unit, Rcpp::List patches, int n,
                                   InterruptClock& clock, NameErrors errors) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  clock.tick(n);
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
  const R_xlen_t count = std::min(Rf_xlength(names), Rf_xlength(patches));
  for (R_xlen_t j = 0; j < count; ++j) {
    if (name_code(R_CHAR(STRING_ELT(names, j)), errors) == code) {
      clock.tick(j + 1);
      return Rcpp::IntegerVector(as_integer_vector(VECTOR_ELT(patches, j)));
    }
  }
  clock.tick(count);
  return codes;
}

namespace {

// Position of the first string in `strings` whose text is exactly `text`.
// Counts the strings compared on `clock`.
R_xlen_t find_text(SEXP strings, R_xlen_t count, const std::string& text,
                   InterruptClock& clock) {
  for (R_xlen_t j = 0; j < count; ++j) {
    if (std::strcmp(R_CHAR(STRING_ELT(strings, j)), text.c_str()) == 0) {
      clock.tick(j + 1);
      return j;
    }
  }
  clock.tick(count);
  return -1;
}

// The first-dimension names of a matrix, or an empty vector without dimnames.
Rcpp::CharacterVector row_names_of(const Rcpp::IntegerMatrix& matrix) {
  const SEXP dimnames = Rf_getAttrib(matrix, R_DimNamesSymbol);
  if (Rf_isNull(dimnames)) return Rcpp::CharacterVector(0);
  return Rcpp::CharacterVector(as_character_vector(VECTOR_ELT(dimnames, 0)));
}

}  // namespace

Rcpp::IntegerVector patch_row_for_unit(DoubleSpan unit, Rcpp::List patches,
                                       int n, InterruptClock& clock) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  clock.tick(n);
  const int first_code = value_code_at(unit, 0);
  const int second_code = value_code_at(unit, 1);
  const std::string row_key = std::to_string(second_code);
  const std::string matrix_key = std::to_string(first_code);

  const SEXP names = Rf_getAttrib(patches, R_NamesSymbol);
  const R_xlen_t position =
      Rf_isNull(names)
          ? -1
          : find_text(names, std::min(Rf_xlength(names), Rf_xlength(patches)),
                      matrix_key, clock);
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
      row_names, std::min<R_xlen_t>(row_names.size(), nrow), row_key, clock);
  if (row < 0) {
    fill_codes(codes, NA_INTEGER);
    return codes;
  }
  const int ncol = patch.ncol();
  if (n > 0 && ncol == 0) {
    Rcpp::stop("The selected patch matrix has no columns to fill the result");
  }
  const int* entries = patch.begin();
  for (int k = 0; k < n; ++k) {
    codes.begin()[k] = entries[row + static_cast<R_xlen_t>(k % ncol) * nrow];
  }
  return codes;
}

Rcpp::IntegerVector transition_patches(Rcpp::NumericVector values,
                                       Rcpp::NumericVector /* other_values */,
                                       Rcpp::List patches, int n) {
  InterruptClock never(false);
  return patch_for_unit(span_of(values), patches, n, never);
}

Rcpp::IntegerVector lookup_patch_naming_names(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n) {
  InterruptClock never(false);
  return patch_for_unit(span_of(values), patches, n, never,
                        NameErrors::naming_the_name);
}

Rcpp::IntegerVector transition_patches_random(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n) {
  InterruptClock never(false);
  return patch_row_for_unit(span_of(values), patches, n, never);
}

}  // namespace mervak
