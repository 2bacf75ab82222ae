// Rates as the native code reads them from R: tables by a clock and the
// terms of a strategy's risk equations, for the simulation and the cohort.
#ifndef MERVAK_RUN_RATES_H
#define MERVAK_RUN_RATES_H

#include <Rcpp.h>

#include <memory>

#include "rates.h"

namespace mervak {

// A table by a clock, a list read by name (clock, at, values and
// optionally unit_columns, see native_table() in R/input-rates.R), read in place;
// every one of `units` units' columns is checked.
ClockTable clock_table_of(SEXP table, R_xlen_t units);

// The calendar of a list that may hold `start_year` (the year of the run's
// step 0) and `calendar_first` (the run's step of the call's step 0).
Calendar calendar_of(SEXP list, const char* what);

// The rates of a strategy over `columns` states for `units` units, from the
// list that native_rates() in R/input-rates.R makes.
std::shared_ptr<const RateRows> rates_of(SEXP rates, int columns, R_xlen_t units);

// The matrices that rates give each of `units` units (covariate patterns)
// at steps 0 to steps - 1 with no time spent in their state: a
// (columns x columns) x (steps x units) matrix, row c of a matrix being the
// row of a unit in column c. `size` holds columns, units and steps.
Rcpp::NumericMatrix rate_matrices(Rcpp::List rates, Rcpp::IntegerVector size);

}  // namespace mervak

#endif
