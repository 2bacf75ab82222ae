// Patch lookups: a unit's codes taken from a list of code vectors named by
// code, or from a row of a code matrix named by the unit's first value.
#ifndef MERVAK_PATCHES_H
#define MERVAK_PATCHES_H

#include <Rcpp.h>

#include "r_safety.h"
#include "values.h"

namespace mervak {

// The two lookups for one unit's value vector. `clock` counts the names
// scanned and the codes written, so that a long lookup serves interrupts.
Rcpp::IntegerVector patch_for_unit(DoubleSpan unit, Rcpp::List patches, int n,
                                   InterruptClock& clock);
Rcpp::IntegerVector patch_row_for_unit(DoubleSpan unit, Rcpp::List patches,
                                       int n, InterruptClock& clock);

Rcpp::IntegerVector transition_patches(Rcpp::NumericVector values,
                                       Rcpp::NumericVector other_values,
                                       Rcpp::List patches, int n);

Rcpp::IntegerVector transition_patches_random(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n);

}  // namespace mervak

#endif
