// Whole-population routines: next-state draws and patch lookups for many
// units (one per row of `values`) in one call. Row i of every result is
// what the per-unit routine gives row i, with the same warnings, errors and
// uniform numbers, in unit order.
#ifndef MERVAK_POPULATION_H
#define MERVAK_POPULATION_H

#include <Rcpp.h>

namespace mervak {

Rcpp::IntegerVector transition_function_batch(Rcpp::NumericMatrix values,
                                              Rcpp::NumericMatrix transition_matrix,
                                              Rcpp::IntegerVector from_codes,
                                              Rcpp::IntegerVector to_codes);

Rcpp::IntegerMatrix transition_function_batch_n(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes, int n);

// One code per row of `probabilities` (one unit per row): the code of the
// first column whose running sum reaches the unit's uniform number, as a
// draw from that row gives it; one uniform number per unit, in unit order.
Rcpp::IntegerVector draw_from_unit_rows(Rcpp::NumericMatrix probabilities,
                                        Rcpp::IntegerVector to_codes);

Rcpp::List transition_patches_batch(Rcpp::NumericMatrix values,
                                    Rcpp::List patches, int n);

Rcpp::IntegerMatrix transition_patches_random_batch(Rcpp::NumericMatrix values,
                                                    Rcpp::List patches, int n);

}  // namespace mervak

#endif
