// Patch lookups: a unit's codes taken from a list of code vectors named by
// code, or from a row of a code matrix named by the unit's first value.
#ifndef MERVAK_PATCHES_H
#define MERVAK_PATCHES_H

#include <Rcpp.h>

#include "r_safety.h"
#include "values.h"

namespace mervak {

// How a list name that spells no code is reported: by the bare "stoi" of
// the routine's contract, or by a message that names the name (for the R
// functions, with the same error types).
enum class NameErrors { as_stoi, naming_the_name };

// The two lookups for one unit's value vector. `clock` counts the names
// scanned and the codes written, so that a long lookup serves interrupts.
Rcpp::IntegerVector patch_for_unit(DoubleSpan unit, Rcpp::List patches, int n,
                                   InterruptClock& clock,
                                   NameErrors errors = NameErrors::as_stoi);
Rcpp::IntegerVector patch_row_for_unit(DoubleSpan unit, Rcpp::List patches,
                                       int n, InterruptClock& clock);

Rcpp::IntegerVector transition_patches(Rcpp::NumericVector values,
                                       Rcpp::NumericVector other_values,
                                       Rcpp::List patches, int n);

// What transition_patches gives, with errors that name a list name that
// spells no code: the lookup behind lookup_patch().
Rcpp::IntegerVector lookup_patch_naming_names(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n);

Rcpp::IntegerVector transition_patches_random(Rcpp::NumericVector values,
                                              Rcpp::List patches, int n);

}  // namespace mervak

#endif
