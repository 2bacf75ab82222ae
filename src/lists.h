// Reading named lists that R code hands the native entries. Reading names
// allocates nothing and calls nothing that can jump.
#ifndef MERVAK_LISTS_H
#define MERVAK_LISTS_H

#include <Rinternals.h>

#include <algorithm>
#include <cstring>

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

}  // namespace mervak

#endif
