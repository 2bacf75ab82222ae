// The births of a part of a growing population: the units of one entry
// step, whose states at each of their steps are known (a simulated run of
// one or more strategies in lockstep), give birth at rates read from
// tables by age (and calendar year, and a covariate's column).
#ifndef MERVAK_BIRTHS_H
#define MERVAK_BIRTHS_H

#include <Rcpp.h>

namespace mervak {

// `part` is a list of:
//   trajectories   a list of one integer matrix per strategy, units x the
//                  part's steps (its entry step `first` to the last),
//                  state codes (NA where a unit is in no state)
//   first          the part's entry step
//   parents        the codes of the parent states; `table_of`, the table
//                  (1-based) of each
//   tables         a list of tables, each of `at` (ages, increasing),
//                  `values` (ages x columns), `levels` (columns per year)
//                  `years` (increasing; absent for a table of no year) and
//                  `column` (the 1-based column of each unit in a year)
//   age            each unit's age at the part's entry step
//   cycle_length, start_year (0 without a calendar)
//   drawn          a list of the running sums of the probabilities of each
//                  covariate drawn for newborns
// At each step t from `first` to the last but one, every unit in a parent
// state at a rate above 0 under some strategy draws one uniform number u
// (in unit order), and gives birth under each strategy whose chance
// 1 - exp(-rate * cycle_length) is above u; then, for each covariate
// drawn, every newborn of the step in turn draws one number, and takes
// the first value whose running sum reaches it. Returns list(parent (the
// 1-based unit of each birth), step (t), born (births x strategies, 0 or
// 1), drawn (births x covariates drawn, 1-based values)).
Rcpp::List draw_part_births(Rcpp::List part);

// The rate of a table of birth rates (as in `tables` above, its `column`
// one per element of `ages`) for each element of `ages` and `years`: the
// row of the last age at or below the age, in the block of columns of the
// last year at or below the year.
Rcpp::NumericVector birth_table_rates(Rcpp::List table, Rcpp::NumericVector ages,
                                      Rcpp::NumericVector years);

}  // namespace mervak

#endif
