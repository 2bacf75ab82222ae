// Outcomes added up in the simulation loop, from the columns of states the
// loop hands its sinks: a unit's total adds its values in the order of the
// steps.
#include "outcomes.h"

#include "r_safety.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

namespace mervak {

// ---- Outcome totals ------------------------------------------------------------

OutcomeSink::OutcomeSink(std::vector<std::vector<OutcomeTable>> outcomes, const int* groups,
                         int state_count)
    : groups_(groups), state_count_(state_count) {
  for (std::vector<OutcomeTable>& of_strategy : outcomes) {
    first_outcome_.push_back(outcomes_.size());
    outcomes_.insert(outcomes_.end(), of_strategy.begin(), of_strategy.end());
  }
  first_outcome_.push_back(outcomes_.size());
  weighted_.resize(outcomes_.size() * static_cast<std::size_t>(state_count));
  by_state_.reserve(outcomes_.size());
  state_lanes_.resize(state_lanes * static_cast<std::size_t>(state_count));
}

void OutcomeSink::start(int strategy, StateColumn states) {
  add_values_of_states(first_outcome_[strategy], first_outcome_[strategy + 1], 0, states);
}

void OutcomeSink::step(int strategy, int step, StateColumn before,
                       StateColumn after) {
  add_outcomes(first_outcome_[strategy], first_outcome_[strategy + 1], step, before, after);
}

void OutcomeSink::step_alike(int strategies, int step, StateColumn before,
                             StateColumn after) {
  add_outcomes(0, first_outcome_[strategies], step, before, after);
}

void OutcomeSink::add_outcomes(std::size_t begin, std::size_t end, int step,
                               StateColumn before, StateColumn after) {
  // Each table's totals add the values of states before those of
  // transitions, whatever the order of the passes over the units.
  add_values_of_states(begin, end, step, after);
  for (std::size_t o = begin; o < end; ++o) {
    if (outcomes_[o].transition_values != nullptr) {
      add_transition_values(outcomes_[o], step, before, after);
    }
  }
}

void OutcomeSink::add_values_of_states(std::size_t begin, std::size_t end, int step,
                                       StateColumn states) {
  by_state_.clear();
  for (std::size_t o = begin; o < end; ++o) {
    if (reads_by_state(outcomes_[o])) {
      by_state_.push_back(o);
    } else {
      add_state_values(outcomes_[o], step, states);
    }
  }
  // Outcomes read by state alone go through the units up to four at a time.
  const std::size_t* tables = by_state_.data();
  std::size_t left = by_state_.size();
  for (; left >= 4; left -= 4, tables += 4) add_state_values_together<4>(tables, step, states);
  if (left == 3) add_state_values_together<3>(tables, step, states);
  if (left == 2) add_state_values_together<2>(tables, step, states);
  if (left == 1) add_state_values_together<1>(tables, step, states);
}

// True when every unit reads the outcome's value of a state from the same
// array at a step: one row of groups, and no times in state, factors or
// clocks.
bool OutcomeSink::reads_by_state(const OutcomeTable& outcome) const {
  return outcome.durations == 1 && outcome.unit_factors == nullptr &&
         !outcome.has_clock_factor && outcome.state_groups == 1;
}

// Outcome o's values of states at `step` times the step's weight: the
// products that a unit's total adds.
const double* OutcomeSink::weighted_state_values(std::size_t o, int step) {
  const OutcomeTable& outcome = outcomes_[o];
  const double* values = outcome.state_values + static_cast<R_xlen_t>(state_count_) * step;
  const double weight = outcome.state_weights[step];
  double* weighted = weighted_.data() + o * state_count_;
  for (int state = 0; state < state_count_; ++state) weighted[state] = weight * values[state];
  return weighted;
}

// The values of states of N outcomes, each read by state alone, added in
// one pass over the units: each unit's totals, and the units in each state.
// An outcome's sum at the step is then, over the states in their order,
// the units in the state times its value: no longer a chain of one
// addition per unit, and rounded less.
template <int N>
void OutcomeSink::add_state_values_together(const std::size_t* tables, int step,
                                            StateColumn states) {
  const R_xlen_t offset = static_cast<R_xlen_t>(state_count_) * step;
  const double* weighted[N];
  double* totals[N];
  for (int j = 0; j < N; ++j) {
    weighted[j] = weighted_state_values(tables[j], step);
    totals[j] = outcomes_[tables[j]].totals;
  }
  // The tables of one pass read the same states: the units in each state
  // are counted once, here or by the sink of the occupancy.
  const int* occupancy = outcomes_[tables[0]].occupancy;
  if (occupancy != nullptr) {
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const int state = states.states[i];
#pragma GCC unroll 4
      for (int j = 0; j < N; ++j) totals[j][i] += weighted[j][state];
    }
    occupancy += offset;
  } else {
    // Units one after another in the same state add to different lanes.
    std::fill(state_lanes_.begin(), state_lanes_.end(), 0);
    R_xlen_t* lanes[state_lanes];
    for (int lane = 0; lane < state_lanes; ++lane) {
      lanes[lane] = state_lanes_.data() + static_cast<R_xlen_t>(lane) * state_count_;
    }
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const int state = states.states[i];
      ++lanes[i % state_lanes][state];
#pragma GCC unroll 4
      for (int j = 0; j < N; ++j) totals[j][i] += weighted[j][state];
    }
  }
  double sums[N] = {};
  for (int state = 0; state < state_count_; ++state) {
    R_xlen_t units = 0;
    if (occupancy != nullptr) {
      units = occupancy[state];
    } else {
      for (int lane = 0; lane < state_lanes; ++lane) units += state_lanes_[lane * state_count_ + state];
    }
    // A state no unit is in adds nothing, even when its value is not finite.
    if (units == 0) continue;
    for (int j = 0; j < N; ++j) {
      sums[j] += static_cast<double>(units) * outcomes_[tables[j]].state_values[offset + state];
    }
  }
  for (int j = 0; j < N; ++j) outcomes_[tables[j]].state_sums[step] = sums[j];
}

namespace {

// The row of groups a unit reads in a table of `table_groups` rows.
inline R_xlen_t group_row(const int* groups, R_xlen_t unit, int table_groups) {
  return groups == nullptr || table_groups == 1 ? 0 : groups[unit] - 1;
}

// The factor of a unit's values at `step` from the outcome's table by a
// clock.
inline double clock_factor_of(const OutcomeTable& outcome, R_xlen_t unit, int step,
                              StateColumn states) {
  const ClockTable& table = outcome.clock_factor;
  UnitClocks clocks;
  clocks.time = (outcome.first_step + step) * outcome.cycle_length;
  if (table.clock == Clock::age) clocks.age = outcome.start_age[unit] + clocks.time;
  if (table.clock == Clock::time_in_state) {
    clocks.time_in_state = states.clocks == nullptr ? 0 : states.clocks[unit] * outcome.cycle_length;
  }
  clocks.year = outcome.calendar.year_at(outcome.first_step + step, outcome.cycle_length);
  return table.value_at(unit, clocks);
}

}  // namespace

// Values of states by time in state or with factors per unit, read unit
// by unit: the unit's group, its clock's block and its own factor.
void OutcomeSink::add_unit_state_values(const OutcomeTable& outcome, int step,
                                        StateColumn states) const {
  const R_xlen_t rows = outcome.state_groups;
  const R_xlen_t slice = rows * state_count_;
  const double weight = outcome.state_weights[step];
  const R_xlen_t units = states.units;
  double* totals = outcome.totals;
  double sum = 0;
  for (R_xlen_t i = 0; i < units; ++i) {
    const R_xlen_t group = group_row(groups_, i, outcome.state_groups);
    const int state = states.states[i];
    R_xlen_t block = step;
    if (outcome.durations > 1 && states.clocks != nullptr) {
      const int d = std::min(states.clocks[i], outcome.durations - 1);
      block += outcome.step_count * d;
    }
    double value = outcome.state_values[slice * block + group + rows * state];
    if (outcome.unit_factors != nullptr) value *= outcome.unit_factors[i + units * state];
    if (outcome.has_clock_factor) value *= clock_factor_of(outcome, i, step, states);
    totals[i] += weight * value;
    sum += value;
  }
  outcome.state_sums[step] = sum;
}

void OutcomeSink::add_state_values(const OutcomeTable& outcome, int step,
                                   StateColumn states) const {
  if (outcome.durations > 1 || outcome.unit_factors != nullptr || outcome.has_clock_factor) {
    add_unit_state_values(outcome, step, states);
    return;
  }
  const R_xlen_t rows = outcome.state_groups;
  const double* values = outcome.state_values + rows * state_count_ * step;
  const double weight = outcome.state_weights[step];
  double* totals = outcome.totals;
  double sum = 0;
  if (groups_ == nullptr || rows == 1) {
    // Every unit reads the first row of groups.
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const double value = values[rows * states.states[i]];
      totals[i] += weight * value;
      sum += value;
    }
  } else {
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const double value = values[(groups_[i] - 1) + rows * states.states[i]];
      totals[i] += weight * value;
      sum += value;
    }
  }
  outcome.state_sums[step] = sum;
}

void OutcomeSink::add_transition_values(const OutcomeTable& outcome, int step,
                                        StateColumn before,
                                        StateColumn after) const {
  const R_xlen_t rows = outcome.transition_groups;
  const R_xlen_t states = state_count_;
  const double* values = outcome.transition_values;
  const double weight = outcome.transition_weights[step];
  double* totals = outcome.totals;
  double sum = 0;
  for (R_xlen_t i = 0; i < after.units; ++i) {
    const R_xlen_t group = group_row(groups_, i, outcome.transition_groups);
    const double value =
        values[group + rows * (before.states[i] + states * after.states[i])];
    totals[i] += weight * value;
    sum += value;
  }
  outcome.transition_sums[step] = sum;
}

// ---- Transition counts -----------------------------------------------------------

TransitionCountSink::TransitionCountSink(int strategy, int state_count, int* counts,
                                         int* occupancy)
    : strategy_(strategy),
      state_count_(state_count),
      counts_(counts),
      occupancy_(occupancy),
      lanes_(lanes_for(static_cast<R_xlen_t>(state_count) * state_count)) {}

void TransitionCountSink::start(int strategy, StateColumn states) {
  if (strategy != strategy_ || occupancy_ == nullptr) return;
  for (R_xlen_t i = 0; i < states.units; ++i) ++occupancy_[states.states[i]];
}

void TransitionCountSink::step(int strategy, int step, StateColumn before,
                               StateColumn after) {
  if (strategy != strategy_) return;
  const R_xlen_t states = state_count_;
  int* counts = counts_ + states * states * (step - 1);
  const int* from = before.states;
  const int* to = after.states;
  count_in_lanes(after.units, static_cast<int>(states * states),
                 [from, to, states](R_xlen_t i) { return from[i] + states * to[i]; },
                 lanes_, counts);
  if (occupancy_ == nullptr) return;
  // The units in each state after the step: the moves into it.
  int* occupancy = occupancy_ + states * step;
  for (R_xlen_t j = 0; j < states; ++j) {
    const int* into = counts + states * j;
    int units = 0;
    for (R_xlen_t i = 0; i < states; ++i) units += into[i];
    occupancy[j] = units;
  }
}

void TransitionCountSink::step_alike(int strategies, int step, StateColumn before,
                                     StateColumn after) {
  if (strategy_ >= strategies) return;
  if (first_ == nullptr || (occupancy_ == nullptr) != (first_->occupancy_ == nullptr)) {
    return this->step(strategy_, step, before, after);
  }
  const R_xlen_t states = state_count_;
  const R_xlen_t moves = states * states * (step - 1);
  std::copy(first_->counts_ + moves, first_->counts_ + moves + states * states, counts_ + moves);
  if (occupancy_ == nullptr) return;
  const int* occupancy = first_->occupancy_ + states * step;
  std::copy(occupancy, occupancy + states, occupancy_ + states * step);
}

}  // namespace mervak
