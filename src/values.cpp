/*
 * Reduces a unit's doubles to integer codes or a yes/no trigger, with unusable input becoming NA.
 */
#include "values.h"

#include "r_safety.h"

#include <algorithm>
#include <cmath>

namespace mervak {

int value_to_code(double x) {
  if (std::isnan(x)) return NA_INTEGER;
  // Truncating before the range check lets 2147483647.9 through as 2147483647; -2147483648 also
  // passes, and its int is NA_INTEGER itself.
  const double whole = std::trunc(x);
  // Infinities fall outside this range too.
  if (whole < -2147483648.0 || whole > 2147483647.0) return NA_INTEGER;
  return static_cast<int>(whole);
}

bool find_trigger(DoubleSpan values) {
  for (R_xlen_t i = 0; i < values.size; ++i) {
    // NaN compares false and so never fires.
    if (values.data[i] <= 0.0) return true;
  }
  return false;
}

int value_code_at(DoubleSpan values, R_xlen_t position) {
  // Position must not be negative; an empty vector warns even at 0.
  if (position >= values.size) {
    warn_out_of_bounds(position, values.size);
    return NA_INTEGER;
  }
  return value_to_code(values.data[position]);
}

void fill_codes(Rcpp::IntegerVector& codes, int code) {
  std::fill(codes.begin(), codes.end(), code);
}

}  // namespace mervak
