/* Copies of R vectors that memory checkers can guard.
 *
 * R keeps small vectors in pages of its own, so a read just past the end of
 * a one-element vector lands in the next vector of the page and neither
 * valgrind nor AddressSanitizer can see it. guarded_copy() allocates the copy
 * through R's custom-allocator interface with one malloc() block ending
 * where the vector's data ends: a read past the end then leaves the block,
 * which both checkers report. Used by tools/stress.R (built by
 * tools/check-memory.sh with R CMD SHLIB); not part of the package.
 *
 * Double and complex data end exactly at the block's end; integer, logical
 * and raw data are padded by R to a multiple of 8 bytes, so for them only a
 * read past that padding is seen.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rallocators.h>
#include <stdlib.h>
#include <string.h>

static void *guarded_alloc(R_allocator_t *allocator, size_t size) {
  (void)allocator;
  return malloc(size);
}

static void guarded_free(R_allocator_t *allocator, void *block) {
  (void)allocator;
  free(block);
}

static R_allocator_t guarded_allocator = {guarded_alloc, guarded_free, NULL,
                                          NULL};

static SEXP guard(SEXP x, int depth);

/* The attribute `name` of a fresh copy, replaced in place by its guarded
 * copy (the copy's attributes are its own duplicates). */
static void guard_attribute(SEXP copy, SEXP name, int depth) {
  for (SEXP node = ATTRIB(copy); node != R_NilValue; node = CDR(node)) {
    if (TAG(node) == name) SETCAR(node, guard(CAR(node), depth));
  }
}

static SEXP guard(SEXP x, int depth) {
  const SEXPTYPE type = TYPEOF(x);
  switch (type) {
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP:
    case STRSXP: case VECSXP:
      break;
    default:
      return x;
  }
  const R_xlen_t n = XLENGTH(x);
  SEXP copy = PROTECT(allocVector3(type, n, &guarded_allocator));
  switch (type) {
    case LGLSXP:
      if (n) memcpy(LOGICAL(copy), LOGICAL_RO(x), n * sizeof(int));
      break;
    case INTSXP:
      if (n) memcpy(INTEGER(copy), INTEGER_RO(x), n * sizeof(int));
      break;
    case REALSXP:
      if (n) memcpy(REAL(copy), REAL_RO(x), n * sizeof(double));
      break;
    case CPLXSXP:
      if (n) memcpy(COMPLEX(copy), COMPLEX_RO(x), n * sizeof(Rcomplex));
      break;
    case RAWSXP:
      if (n) memcpy(RAW(copy), RAW_RO(x), n);
      break;
    case STRSXP:
      for (R_xlen_t i = 0; i < n; i++) SET_STRING_ELT(copy, i, STRING_ELT(x, i));
      break;
    case VECSXP:
      for (R_xlen_t i = 0; i < n; i++) {
        SET_VECTOR_ELT(copy, i,
                       depth > 0 ? guard(VECTOR_ELT(x, i), depth - 1)
                                 : VECTOR_ELT(x, i));
      }
      break;
  }
  DUPLICATE_ATTRIB(copy, x);
  if (depth > 0) {
    guard_attribute(copy, R_NamesSymbol, 0);
    /* dimnames: a list whose components (row and column names) are guarded */
    guard_attribute(copy, R_DimNamesSymbol, 1);
  }
  UNPROTECT(1);
  return copy;
}

/* A guarded copy of x, of its names and row and column names, and of the
 * elements of a list (with their own names and dimnames). */
SEXP guarded_copy(SEXP x) { return guard(x, 2); }
