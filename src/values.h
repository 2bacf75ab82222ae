// A unit's value vector and the rules that read it: the trigger scan, the
// pass-through code and the code of the second value.
#ifndef MERVAK_VALUES_H
#define MERVAK_VALUES_H

#include <Rcpp.h>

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

// A value as a code: truncated towards zero; NA for NaN and for values
// outside the integer range.
int value_to_code(double x);

// True when a value is 0 or less (NaN never is).
bool find_trigger(DoubleSpan values);

// The code of values[position]; NA after the bounds warning past the end.
int value_code_at(DoubleSpan values, R_xlen_t position);

inline int pass_through_code(DoubleSpan values) {
  return value_code_at(values, 0);
}

inline int second_value_code(DoubleSpan values) {
  return value_code_at(values, 1);
}

// Sets every element of codes to code.
void fill_codes(Rcpp::IntegerVector& codes, int code);

}  // namespace mervak

#endif
