// Rows of a data frame as one-row data frames: a model function is called
// with one row per parameter set, and splitting every row here costs far
// less than subsetting the frame once per set in R.
#include "frames.h"

#include "r_safety.h"

namespace mervak {

namespace {

bool is_plain_atomic(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case RAWSXP:
      return ATTRIB(x) == R_NilValue;
    default:
      return false;
  }
}

// Element i of an atomic vector as a new vector of length one. Allocates:
// call under protection from a long jump.
SEXP element_vector(SEXP x, R_xlen_t i) {
  SEXP one = PROTECT(Rf_allocVector(TYPEOF(x), 1));
  switch (TYPEOF(x)) {
    case LGLSXP: LOGICAL(one)[0] = LOGICAL(x)[i]; break;
    case INTSXP: INTEGER(one)[0] = INTEGER(x)[i]; break;
    case REALSXP: REAL(one)[0] = REAL(x)[i]; break;
    case CPLXSXP: COMPLEX(one)[0] = COMPLEX(x)[i]; break;
    case STRSXP: SET_STRING_ELT(one, 0, STRING_ELT(x, i)); break;
    case RAWSXP: RAW(one)[0] = RAW(x)[i]; break;
    default: break;  // excluded by the callers' checks
  }
  UNPROTECT(1);
  return one;
}

}  // namespace

Rcpp::List data_frame_rows(Rcpp::List columns, SEXP column_names, SEXP row_labels) {
  const R_xlen_t n_columns = columns.size();
  if (TYPEOF(row_labels) != INTSXP && TYPEOF(row_labels) != STRSXP) {
    Rcpp::stop("Row labels must be integer or character.");
  }
  if (TYPEOF(column_names) != STRSXP || XLENGTH(column_names) != n_columns) {
    Rcpp::stop("The column names must be one string per column.");
  }
  const R_xlen_t n_rows = XLENGTH(row_labels);
  for (R_xlen_t j = 0; j < n_columns; ++j) {
    SEXP column = columns[j];
    if (!is_plain_atomic(column) || XLENGTH(column) != n_rows) {
      Rcpp::stop("Column %d is not an atomic vector without attributes, one element per row.",
                 static_cast<int>(j + 1));
    }
  }
  return Rcpp::List(Rcpp::unwindProtect([&]() {
    SEXP rows = PROTECT(Rf_allocVector(VECSXP, n_rows));
    SEXP data_frame = PROTECT(Rf_mkString("data.frame"));
    for (R_xlen_t i = 0; i < n_rows; ++i) {
      SEXP row = Rf_allocVector(VECSXP, n_columns);
      SET_VECTOR_ELT(rows, i, row);
      for (R_xlen_t j = 0; j < n_columns; ++j) {
        SET_VECTOR_ELT(row, j, element_vector(VECTOR_ELT(columns, j), i));
      }
      Rf_setAttrib(row, R_NamesSymbol, column_names);
      Rf_setAttrib(row, R_RowNamesSymbol, element_vector(row_labels, i));
      Rf_setAttrib(row, R_ClassSymbol, data_frame);
    }
    UNPROTECT(2);
    return rows;
  }));
}

}  // namespace mervak
