// Outcomes added up in the simulation loop: every sum here is over the
// columns of states the loop hands its sinks, in unit order, so a unit's
// total adds its values in the order of the steps.
#include "outcomes.h"

#include "r_safety.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

namespace mervak {

// ---- Outcome totals ------------------------------------------------------------

OutcomeSink::OutcomeSink(int strategy, std::vector<OutcomeTable> outcomes,
                         const int* groups, int group_count, int state_count)
    : strategy_(strategy),
      outcomes_(std::move(outcomes)),
      groups_(groups),
      group_count_(group_count),
      state_count_(state_count) {}

void OutcomeSink::start(int strategy, StateColumn states) {
  if (strategy != strategy_) return;
  for (const OutcomeTable& outcome : outcomes_) add_state_values(outcome, 0, states);
}

void OutcomeSink::step(int strategy, int step, StateColumn before,
                       StateColumn after) {
  if (strategy != strategy_) return;
  for (const OutcomeTable& outcome : outcomes_) {
    add_state_values(outcome, step, after);
    if (outcome.transition_values != nullptr) {
      add_transition_values(outcome, step, before, after);
    }
  }
}

// Values of states by time in state or with factors per unit, read unit
// by unit: the unit's group, its clock's block and its own factor.
void OutcomeSink::add_unit_state_values(const OutcomeTable& outcome, int step,
                                        StateColumn states) const {
  const R_xlen_t slice = static_cast<R_xlen_t>(group_count_) * state_count_;
  const double weight = outcome.state_weights[step];
  const R_xlen_t units = states.units;
  double* totals = outcome.totals;
  double sum = 0;
  for (R_xlen_t i = 0; i < units; ++i) {
    const R_xlen_t group = groups_ == nullptr ? 0 : groups_[i] - 1;
    const int state = states.states[i];
    R_xlen_t block = step;
    if (outcome.durations > 1 && states.clocks != nullptr) {
      const int d = std::min(states.clocks[i], outcome.durations - 1);
      block += outcome.step_count * d;
    }
    double value = outcome.state_values[slice * block + group +
                                        static_cast<R_xlen_t>(group_count_) * state];
    if (outcome.unit_factors != nullptr) value *= outcome.unit_factors[i + units * state];
    totals[i] += weight * value;
    sum += value;
  }
  outcome.state_sums[step] = sum;
}

void OutcomeSink::add_state_values(const OutcomeTable& outcome, int step,
                                   StateColumn states) const {
  if (outcome.durations > 1 || outcome.unit_factors != nullptr) {
    add_unit_state_values(outcome, step, states);
    return;
  }
  const R_xlen_t slice = static_cast<R_xlen_t>(group_count_) * state_count_;
  const double* values = outcome.state_values + slice * step;
  const double weight = outcome.state_weights[step];
  double* totals = outcome.totals;
  double sum = 0;
  if (groups_ == nullptr) {
    // Every unit is in the first group.
    const R_xlen_t stride = group_count_;
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const double value = values[stride * states.states[i]];
      totals[i] += weight * value;
      sum += value;
    }
  } else {
    for (R_xlen_t i = 0; i < states.units; ++i) {
      const double value =
          values[(groups_[i] - 1) + static_cast<R_xlen_t>(group_count_) * states.states[i]];
      totals[i] += weight * value;
      sum += value;
    }
  }
  outcome.state_sums[step] = sum;
}

void OutcomeSink::add_transition_values(const OutcomeTable& outcome, int step,
                                        StateColumn before,
                                        StateColumn after) const {
  const R_xlen_t groups = group_count_;
  const R_xlen_t states = state_count_;
  const double* values = outcome.transition_values;
  const double weight = outcome.transition_weights[step];
  double* totals = outcome.totals;
  double sum = 0;
  for (R_xlen_t i = 0; i < after.units; ++i) {
    const R_xlen_t group = groups_ == nullptr ? 0 : groups_[i] - 1;
    const double value =
        values[group + groups * (before.states[i] + states * after.states[i])];
    totals[i] += weight * value;
    sum += value;
  }
  outcome.transition_sums[step] = sum;
}

// ---- Transition counts -----------------------------------------------------------

TransitionCountSink::TransitionCountSink(int strategy, int state_count, int* counts)
    : strategy_(strategy), state_count_(state_count), counts_(counts) {}

void TransitionCountSink::start(int /* strategy */, StateColumn /* states */) {}

void TransitionCountSink::step(int strategy, int step, StateColumn before,
                               StateColumn after) {
  if (strategy != strategy_) return;
  const R_xlen_t states = state_count_;
  int* counts = counts_ + states * states * (step - 1);
  for (R_xlen_t i = 0; i < after.units; ++i) {
    ++counts[before.states[i] + states * after.states[i]];
  }
}

}  // namespace mervak
