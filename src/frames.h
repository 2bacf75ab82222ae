// Rows of a data frame as one-row data frames, made in one pass.
#ifndef MERVAK_FRAMES_H
#define MERVAK_FRAMES_H

#include <Rcpp.h>

namespace mervak {

// Every row of a data frame whose columns are atomic vectors without
// attributes, as the one-row data frame that `frame[i, , drop = FALSE]`
// gives: a list of one element per column, named `column_names`, with row
// name `row_labels[i]` (integer or character) and class "data.frame".
// `columns` holds the columns, each as long as `row_labels`.
Rcpp::List data_frame_rows(Rcpp::List columns, SEXP column_names, SEXP row_labels);

}  // namespace mervak

#endif
