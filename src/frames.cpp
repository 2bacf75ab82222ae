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
  return one_row_frames(columns, column_names, row_labels);
}

}  // namespace mervak
