// The one native entry of a population run: a run described by a named
// list, moved by the simulation loop, keeping what the caller asks for.
#ifndef MERVAK_RUN_H
#define MERVAK_RUN_H

#include <Rcpp.h>

namespace mervak {

// Runs the strategies of `run` in lockstep and returns
// list(states = the codes of the run's states, increasing with NA last,
//      strategies = one named list per strategy of what `keep` names).
//
// `run` is a list read by name:
//   start_codes  integer, one per unit
//   groups       integer, each unit's 1-based group (empty: one group)
//   steps        steps to run; first_step names the first column
//   strategies   one list per strategy: matrices, from_codes, to_codes,
//                table_index, durations, and optionally unit_rows (an R
//                function), row_codes, values (per outcome: list(state,
//                transition, durations, factors))
//   spell_codes, spell_ids   the states sharing a clock
//   keep         any of "trajectories", "clocks", "occupancy",
//                "transitions", "outcomes"
//   states, state_weights, transition_weights   with "outcomes": the
//                states the value tables are over, and the weight of
//                every step (steps + 1 rows, one column per outcome)
// Kept per strategy: trajectories and clocks (units x (steps + 1)),
// occupancy (states x (steps + 1)), transitions (states x states x steps),
// and with outcomes totals (units x outcomes), state_sums and
// transition_sums ((steps + 1) x outcomes).
Rcpp::List run_model(Rcpp::List run);

}  // namespace mervak

#endif
