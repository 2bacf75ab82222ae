// Reading named lists that R code hands the native entries. Reading names
// allocates nothing and calls nothing that can jump; an element of the
// wrong kind is refused with a C++ exception (Rcpp::stop).
#ifndef MERVAK_LISTS_H
#define MERVAK_LISTS_H

#include <Rcpp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace mervak {

// The element of a named list called `name`, or R_NilValue.
inline SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  const R_xlen_t count = std::min(XLENGTH(names), XLENGTH(list));
  for (R_xlen_t i = 0; i < count; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      return VECTOR_ELT(list, i);
    }
  }
  return R_NilValue;
}

// An element that must be there; `what` names the list in the message.
inline SEXP required(SEXP list, const char* name, const char* what) {
  SEXP x = element(list, name);
  if (Rf_isNull(x)) Rcpp::stop("%s has no `%s`.", what, name);
  return x;
}

// An element that must be a double (or integer) vector of `length`
// elements, or of any length when `length` is negative; the pointer reads
// the run's own object.
inline const double* doubles_in(SEXP list, const char* name, R_xlen_t length, const char* what) {
  SEXP x = element(list, name);
  if (TYPEOF(x) != REALSXP || (length >= 0 && XLENGTH(x) != length)) {
    Rcpp::stop("%s needs `%s` as %lld doubles.", what, name, static_cast<long long>(length));
  }
  return REAL(x);
}

inline const int* integers_in(SEXP list, const char* name, R_xlen_t length, const char* what) {
  SEXP x = element(list, name);
  if (TYPEOF(x) != INTSXP || (length >= 0 && XLENGTH(x) != length)) {
    Rcpp::stop("%s needs `%s` as %lld integers.", what, name, static_cast<long long>(length));
  }
  return INTEGER(x);
}

// Rows and columns of a matrix element of the given type.
inline std::pair<int, int> matrix_dims(SEXP x, int type, const char* name, const char* what) {
  SEXP dims = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != type || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2) {
    Rcpp::stop("%s needs `%s` as a matrix.", what, name);
  }
  return {INTEGER(dims)[0], INTEGER(dims)[1]};
}

}  // namespace mervak

#endif
