// Outcome sinks of the simulation loop: what a study adds up while the
// units move, so that it never needs their trajectories.
#ifndef MERVAK_OUTCOMES_H
#define MERVAK_OUTCOMES_H

#include <Rcpp.h>

#include <vector>

#include "rates.h"
#include "simulation.h"

namespace mervak {

// One outcome of one strategy: its values over the states of the run, the
// weight discounting and timing give each step, and where its sums go.
// Arrays are column-major with the group fastest.
struct OutcomeTable {
  const double* state_values;       // state_groups x states x (steps + 1)
  const double* transition_values;  // transition_groups x states x states, or nullptr
  const double* state_weights;      // steps + 1
  const double* transition_weights; // steps + 1 (step 0 is never used)
  double* totals;                   // one per unit
  double* state_sums;               // steps + 1: sum over units by step
  double* transition_sums;          // steps + 1
  // Values of states by time in state: state_values then holds `durations`
  // blocks of groups x states x (steps + 1), the last for longer times.
  int durations = 1;
  R_xlen_t step_count = 0;          // steps + 1, with durations > 1
  // Optional units x states factors of every unit's values of states.
  const double* unit_factors = nullptr;
  // Rows of groups of the values of states and of transitions: the run's
  // groups, or 1 for values that every unit reads alike.
  int state_groups = 1;
  int transition_groups = 1;
  // Optional: a factor of every value of states read by a clock at each
  // step (ages from start_age, clocks in steps of cycle_length, counted
  // from first_step).
  bool has_clock_factor = false;
  ClockTable clock_factor;
  const double* start_age = nullptr;
  double cycle_length = 1;
  int first_step = 0;
  Calendar calendar;
  // Optional: the units of the outcome's strategy in each state at every
  // step (states x (steps + 1)), counted by a sink that the run calls
  // before this one; without it the outcome's sums count them.
  const int* occupancy = nullptr;
};

// Per-unit discounted totals and per-step sums of the outcomes of every
// strategy. At each step a unit's total adds the weighted value of its state
// and then the weighted value of its move into that state.
class OutcomeSink : public Sink {
 public:
  // `outcomes` holds each strategy's tables. `groups` holds each unit's
  // 1-based group, or is nullptr for one group; each table says how many
  // rows of groups its values have.
  OutcomeSink(std::vector<std::vector<OutcomeTable>> outcomes, const int* groups,
              int state_count);
  void start(int strategy, StateColumn states) override;
  void step(int strategy, int step, StateColumn before,
            StateColumn after) override;
  // Strategies that share their states go through the units together.
  void step_alike(int strategies, int step, StateColumn before,
                  StateColumn after) override;

 private:
  // Tables `begin` to `end` of outcomes_, all read with the same states.
  void add_outcomes(std::size_t begin, std::size_t end, int step, StateColumn before,
                    StateColumn after);
  void add_values_of_states(std::size_t begin, std::size_t end, int step, StateColumn states);
  void add_state_values(const OutcomeTable& outcome, int step,
                        StateColumn states) const;
  void add_unit_state_values(const OutcomeTable& outcome, int step,
                             StateColumn states) const;
  void add_transition_values(const OutcomeTable& outcome, int step,
                             StateColumn before, StateColumn after) const;
  bool reads_by_state(const OutcomeTable& outcome) const;
  const double* weighted_state_values(std::size_t o, int step);
  template <int N>
  void add_state_values_together(const std::size_t* tables, int step, StateColumn states);

  std::vector<OutcomeTable> outcomes_;       // every strategy's, in order
  std::vector<std::size_t> first_outcome_;  // per strategy, and the end
  const int* groups_;
  int state_count_;
  // Per outcome, its values of states at one step times their weight.
  std::vector<double> weighted_;
  // Room for the outcomes of a step that are read by state alone, and for
  // the count of their units by state, in lanes.
  std::vector<std::size_t> by_state_;
  static constexpr int state_lanes = 4;
  std::vector<R_xlen_t> state_lanes_;
};

// The number of one strategy's units that moved from each state to each
// state at every step: element (from, to, step - 1) of a states x states x
// steps integer array, zeros to start with.
class TransitionCountSink : public Sink {
 public:
  // With `occupancy` (a states x (steps + 1) matrix, zeros to start with),
  // the sink also counts the units in each state at every step, as an
  // OccupancySink does: at step 0 unit by unit, after a step by adding up
  // the moves into each state.
  TransitionCountSink(int strategy, int state_count, int* counts,
                      int* occupancy = nullptr);
  void start(int strategy, StateColumn states) override;
  void step(int strategy, int step, StateColumn before,
            StateColumn after) override;
  // The sink of a later strategy copies the counts of `first`, the first
  // strategy's sink, at the steps whose states all strategies share;
  // `first` must come before it in the run's list of sinks.
  void copy_shared_steps_from(const TransitionCountSink* first) { first_ = first; }
  void step_alike(int strategies, int step, StateColumn before,
                  StateColumn after) override;

 private:
  int strategy_;
  int state_count_;
  int* counts_;
  int* occupancy_;
  const TransitionCountSink* first_ = nullptr;
  std::vector<int> lanes_;  // room for count_in_lanes()
};

}  // namespace mervak

#endif
