// The Markov cohort: expected shares of units by state carried from step to
// step, for one strategy and many parameter sets in one pass over the steps.
#ifndef MERVAK_COHORT_H
#define MERVAK_COHORT_H

#include <Rcpp.h>

namespace mervak {

// The expected outcomes of one strategy under every parameter set of
// `cohort`, a list read by name (R builds it, see R/run-cohort.R):
//   steps, sets        the number of steps and of parameter sets
//   shares             rows x states: the start's share of units by row (a
//                      group, or a group and start state) and state
//   row_group          the 1-based group of every row
//   groups             the number of groups (rows of table_index)
//   matrices           states x states x matrix_count x sets: probabilities
//                      from a state (row) to a state (column)
//   matrix_count       matrices per set
//   table_index        groups x (steps * plan_durations): the 1-based matrix
//                      a group uses at a step for a clock
//   plan_durations     clocks the table index has
//   or, for a strategy of rates (one set), in place of the four above:
//   rates              the rates as the simulation reads them, with one unit
//                      per row of the cohort (see R's native_rates())
//   rate_states        the 1-based state of each of the rates' columns
//   state_codes        the code of every state, for messages
//   no_row             the 1-based state of units with no row (-1)
//   row_units          the 1-based unit of the population that each row
//                      stands for, for messages
//   clock_levels       clocks the cohort carries (1 without time in state)
//   spell              states: the spell of each state (same spell, clock
//                      goes on)
//   values             per outcome: state (groups x states x state_steps x
//                      state_durations x sets), state_groups,
//                      state_durations, optionally state_steps (1: the
//                      same values at every step; steps + 1 when left
//                      out), and optionally transition (groups x
//                      states x states x sets), transition_groups, factors
//                      (rows x states x sets), clock_factor (a table by a
//                      clock, one unit per row) with cycle_length and, for
//                      a table by age, start_age (one per row)
//   state_weights, transition_weights   (steps + 1) x outcomes
//   detail             TRUE to keep values by step, occupancy, transitions
// Returns list(mean = outcomes x sets) and with `detail` state_values and
// transition_values (((steps + 1) * outcomes) x sets), occupancy ((states *
// (steps + 1)) x sets) and transitions ((states * states * steps) x sets),
// as shares of one unit.
Rcpp::List cohort_sets(Rcpp::List cohort);

// The numbers of every parameter set whose strategies can be stacked with
// the first set's, for one cohort pass. `values` holds what the model
// function returned for each set (a list of strategies); a set is stacked
// when its value has the form of `first` (the same attributes throughout,
// and the same content but for the numbers of two elements of each
// strategy, named by `fields` (two names, which R gives: its matrices, a
// matrix or a list of them, and its values, a list of vectors named by
// outcome): vectors of one type, length and attributes) and all those
// numbers are finite. Returns
// list(numbers = a column per set: per strategy its matrix, then its values
// of each of `outcomes` (none for an outcome it does not give); stacked = 1
// for a stacked set, 0 otherwise (its column left unread); lengths = how
// many numbers each of those parts holds, strategy by strategy).
Rcpp::List stacked_numbers(Rcpp::List values, SEXP first, SEXP outcomes, SEXP fields);

}  // namespace mervak

#endif
