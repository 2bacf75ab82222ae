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

// ---- The routine -------------------------------------------------------------------

namespace {

StrategyPlan plan_of(SEXP strategy) {
  const Rcpp::List plan(as_list(strategy));
  if (plan.size() != 4 && plan.size() != 5) {
    Rcpp::stop("Every strategy needs its matrices, codes and table index.");
  }
  const int durations = plan.size() == 5 ? as_single_int(plan[4]) : 1;
  // Each view protects its object before the next conversion allocates.
  const Rcpp::IntegerMatrix table_index(as_integer_matrix(plan[3]));
  const Rcpp::List to_codes(as_list(plan[2]));
  const Rcpp::List from_codes(as_list(plan[1]));
  const Rcpp::List matrices(as_list(plan[0]));
  return StrategyPlan{matrices, from_codes, to_codes, table_index, durations};
}

// A numeric vector of exactly `length` elements from the values list.
const double* value_array(SEXP x, R_xlen_t length, const char* what) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != length) {
    Rcpp::stop("The %s values of an outcome must be a double array of %lld elements.",
               what, static_cast<long long>(length));
  }
  return REAL(x);
}

bool same_states(const StateSpace& space, const Rcpp::IntegerVector& states) {
  if (states.size() != space.size()) return false;
  for (int s = 0; s < space.size(); ++s) {
    if (states[s] != space.code_of(s)) return false;
  }
  return true;
}

// What one strategy keeps, allocated before the run.
struct StrategyResult {
  Rcpp::NumericMatrix totals;
  Rcpp::NumericMatrix state_sums;
  Rcpp::NumericMatrix transition_sums;
  Rcpp::IntegerMatrix occupancy;
  Rcpp::IntegerVector transitions;
  Rcpp::IntegerMatrix trajectories;
};

}  // namespace

Rcpp::List simulate_outcomes(Rcpp::IntegerVector start_codes,
                             Rcpp::IntegerVector groups,
                             Rcpp::List strategies, int steps,
                             Rcpp::IntegerVector states, Rcpp::List values,
                             Rcpp::NumericMatrix state_weights,
                             Rcpp::NumericMatrix transition_weights,
                             int keep_trajectories,
                             Rcpp::IntegerVector spell_codes,
                             Rcpp::IntegerVector spell_ids) {
  std::vector<StrategyPlan> plans;
  for (R_xlen_t k = 0; k < strategies.size(); ++k) {
    plans.push_back(plan_of(strategies[k]));
  }
  // Clocks are kept whenever some values depend on them.
  bool values_by_time = false;
  for (R_xlen_t k = 0; k < values.size(); ++k) {
    const Rcpp::List tables(as_list(values[k]));
    for (R_xlen_t o = 0; o < tables.size(); ++o) {
      const Rcpp::List table(as_list(tables[o]));
      values_by_time = values_by_time || (table.size() == 4 && as_single_int(table[2]) > 1);
    }
  }
  Simulation run(start_codes, groups, plans, steps, Spells{spell_codes, spell_ids},
                 values_by_time);
  const R_xlen_t units = run.units();
  if (units > INT_MAX) {
    throw std::length_error("Too many units to count in an R integer.");
  }
  const int state_count = run.space().size();
  if (!same_states(run.space(), states)) {
    Rcpp::stop("The value tables are not over the states of the run.");
  }
  const int outcome_count = state_weights.ncol();
  const R_xlen_t step_count = static_cast<R_xlen_t>(steps) + 1;
  if (state_weights.nrow() != step_count || transition_weights.nrow() != step_count ||
      transition_weights.ncol() != outcome_count) {
    Rcpp::stop("The weights must be a matrix of steps x outcomes.");
  }
  if (values.size() != run.strategy_count()) {
    Rcpp::stop("Every strategy needs its value tables.");
  }
  const int* unit_groups = groups.size() == 0 ? nullptr : groups.begin();
  std::vector<StrategyResult> results;
  std::vector<OutcomeSink> outcome_sinks;
  std::vector<OccupancySink> occupancy_sinks;
  std::vector<TransitionCountSink> count_sinks;
  std::vector<TrajectorySink> trajectory_sinks;
  results.reserve(run.strategy_count());
  outcome_sinks.reserve(run.strategy_count());
  occupancy_sinks.reserve(run.strategy_count());
  count_sinks.reserve(run.strategy_count());
  trajectory_sinks.reserve(run.strategy_count());
  for (int k = 0; k < run.strategy_count(); ++k) {
    const int group_count = plans[k].table_index.nrow();
    const Rcpp::List tables(as_list(values[k]));
    if (tables.size() != outcome_count) {
      Rcpp::stop("Every strategy needs a value table for every outcome.");
    }
    StrategyResult result{
        allocate_value_matrix(units, outcome_count),
        allocate_value_matrix(step_count, outcome_count),
        allocate_value_matrix(step_count, outcome_count),
        allocate_code_matrix(state_count, step_count),
        allocate_codes(static_cast<R_xlen_t>(state_count) * state_count * steps),
        keep_trajectories ? allocate_code_matrix(units, step_count)
                          : allocate_code_matrix(0, 0)};
    std::vector<OutcomeTable> outcomes;
    const R_xlen_t slice = static_cast<R_xlen_t>(group_count) * state_count;
    for (int o = 0; o < outcome_count; ++o) {
      const Rcpp::List table(as_list(tables[o]));
      if (table.size() != 2 && table.size() != 4) {
        Rcpp::stop("Every value table needs its state and transition values.");
      }
      SEXP transition = table[1];
      const int durations = table.size() == 4 ? as_single_int(table[2]) : 1;
      if (durations < 1) Rcpp::stop("Values need one time in state or more.");
      const double* factors =
          table.size() == 4 && !Rf_isNull(table[3])
              ? value_array(table[3], units * state_count, "unit factor")
              : nullptr;
      outcomes.push_back(OutcomeTable{
          value_array(table[0], slice * step_count * durations, "state"),
          Rf_isNull(transition) ? nullptr
                                : value_array(transition, slice * state_count, "transition"),
          state_weights.begin() + step_count * o,
          transition_weights.begin() + step_count * o,
          result.totals.begin() + units * o,
          result.state_sums.begin() + step_count * o,
          result.transition_sums.begin() + step_count * o,
          durations, step_count, factors});
    }
    outcome_sinks.emplace_back(k, std::move(outcomes), unit_groups, group_count,
                               state_count);
    occupancy_sinks.emplace_back(k, state_count, result.occupancy.begin());
    count_sinks.emplace_back(k, state_count, result.transitions.begin());
    if (keep_trajectories) {
      trajectory_sinks.emplace_back(k, run.space(), result.trajectories.begin());
    }
    results.push_back(std::move(result));
  }
  std::vector<Sink*> sinks;
  for (auto& sink : outcome_sinks) sinks.push_back(&sink);
  for (auto& sink : occupancy_sinks) sinks.push_back(&sink);
  for (auto& sink : count_sinks) sinks.push_back(&sink);
  for (auto& sink : trajectory_sinks) sinks.push_back(&sink);
  run.run(sinks);
  Rcpp::List kept = allocate_list(run.strategy_count());
  for (int k = 0; k < run.strategy_count(); ++k) {
    StrategyResult& result = results[k];
    if (keep_trajectories) label_trajectories(result.trajectories, 0);
    kept[k] = named_list({{"totals", result.totals},
                          {"state_sums", result.state_sums},
                          {"transition_sums", result.transition_sums},
                          {"occupancy", result.occupancy},
                          {"transitions", result.transitions},
                          {"trajectories", keep_trajectories
                                               ? SEXP(result.trajectories)
                                               : R_NilValue}});
  }
  return kept;
}

}  // namespace mervak
