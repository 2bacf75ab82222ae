// A population run read from its description and fed to the sinks it keeps.
#include "run.h"

#include "lists.h"
#include "run_rates.h"
#include "outcomes.h"
#include "rates.h"
#include "r_safety.h"
#include "simulation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mervak {

namespace {


// The integer codes of an element, or no codes when it is absent.
SEXP optional_codes(SEXP list, const char* name) {
  SEXP x = element(list, name);
  // An absent element becomes a vector of length 0, so callers test size() and need no separate
  // null case. The callers wrap the result in an Rcpp vector at once, which keeps it protected
  // before anything else allocates.
  return Rf_isNull(x) ? SEXP(allocate_codes(0)) : as_integer_vector(x);
}

// What a run keeps, from the names in `keep`.
struct Kept {
  bool trajectories = false;
  bool clocks = false;
  bool occupancy = false;
  bool transitions = false;
  bool outcomes = false;
};

// Every flag starts false, so a NULL or empty `keep` keeps nothing. A repeated name only sets its
// flag again. An unknown name stops the run, and so does a missing string, because CHAR gives it
// as "NA".
Kept kept_of(SEXP keep) {
  if (TYPEOF(keep) != STRSXP && !Rf_isNull(keep)) {
    Rcpp::stop("`keep` must name what the run keeps.");
  }
  Kept kept;
  const R_xlen_t count = Rf_isNull(keep) ? 0 : XLENGTH(keep);
  for (R_xlen_t i = 0; i < count; ++i) {
    const std::string name = CHAR(STRING_ELT(keep, i));
    if (name == "trajectories") {
      kept.trajectories = true;
    } else if (name == "clocks") {
      kept.clocks = true;
    } else if (name == "occupancy") {
      kept.occupancy = true;
    } else if (name == "transitions") {
      kept.transitions = true;
    } else if (name == "outcomes") {
      kept.outcomes = true;
    } else {
      Rcpp::stop("A run keeps no \"%s\".", name.c_str());
    }
  }
  return kept;
}

// One strategy's plan from its description.
StrategyPlan plan_of(SEXP strategy, R_xlen_t units) {
  const Rcpp::List plan(as_list(strategy));
  const char* what = "A strategy of the run";
  SEXP durations_given = element(plan, "durations");
  // Without `durations` the plan has one time in state. The lower bound is checked here, before
  // the number goes into the plan.
  const int durations = Rf_isNull(durations_given) ? 1 : as_single_int(durations_given);
  if (durations == NA_INTEGER || durations < 1) Rcpp::stop("`durations` must be 1 or more.");
  // Each view protects its object before the next conversion allocates.
  const Rcpp::IntegerVector row_codes(optional_codes(plan, "row_codes"));
  const Rcpp::IntegerMatrix table_index(as_integer_matrix(required(plan, "table_index", what)));
  const Rcpp::List to_codes(as_list(required(plan, "to_codes", what)));
  const Rcpp::List from_codes(as_list(required(plan, "from_codes", what)));
  const Rcpp::List matrices(as_list(required(plan, "matrices", what)));
  SEXP unit_rows = element(plan, "unit_rows");
  if (!Rf_isNull(unit_rows) && !Rf_isFunction(unit_rows)) {
    Rcpp::stop("The per-unit rows of a strategy must come from a function.");
  }
  SEXP rates = element(plan, "rates");
  // Rows from a function and rows from rates both take their columns from `row_codes`, which is
  // optional for other strategies. An absent `row_codes` was read as length 0 above, so this one
  // test covers both absent and empty codes.
  if ((!Rf_isNull(unit_rows) || !Rf_isNull(rates)) && row_codes.size() == 0) {
    Rcpp::stop("Per-unit rows need the codes of their columns.");
  }
  if (!Rf_isNull(unit_rows) && !Rf_isNull(rates)) {
    Rcpp::stop("A strategy draws from rows of a function or from rates, not both.");
  }
  StrategyPlan read{matrices, from_codes, to_codes, table_index, durations,
                    unit_rows, row_codes};
  // The rates are read last, when the checks above have shown that there is at least one row code
  // and no function competing for the rows. Without rates the plan's `rates` member stays as it
  // was initialised.
  if (!Rf_isNull(rates)) read.rates = rates_of(rates, static_cast<int>(row_codes.size()), units);
  return read;
}

// A numeric vector of exactly `length` elements from the values list.
const double* value_array(SEXP x, R_xlen_t length, const char* what) {
  // The type must match exactly: integer values are refused and not converted, since the returned
  // pointer aims into `x` itself and a converted copy would have no owner. The caller must keep
  // `x` alive for as long as the pointer is used.
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != length) {
    Rcpp::stop("The %s values of an outcome must be a double array of %lld elements.",
               what, static_cast<long long>(length));
  }
  return REAL(x);
}

// The order counts as well as the set of codes: states 1, 2, 3 given as 1, 3, 2 fail. Value tables
// are sized by state position and carry no codes of their own, so a different order would go
// unnoticed later.
bool same_states(const StateSpace& space, const Rcpp::IntegerVector& states) {
  if (states.size() != space.size()) return false;
  for (int s = 0; s < space.size(); ++s) {
    if (states[s] != space.code_of(s)) return false;
  }
  return true;
}

// True when some outcome of some strategy has values by time in state: the
// run then keeps clocks for the sinks.
bool values_by_time(SEXP strategies) {
  for (R_xlen_t k = 0; k < XLENGTH(strategies); ++k) {
    SEXP values = element(VECTOR_ELT(strategies, k), "values");
    // This scan runs before outcome_tables checks anything, so a strategy whose values are not a
    // list is passed over here and left for that function to judge.
    if (TYPEOF(values) != VECSXP) continue;
    for (R_xlen_t o = 0; o < XLENGTH(values); ++o) {
      SEXP durations = element(VECTOR_ELT(values, o), "durations");
      // A missing count is NA_INTEGER, the lowest int, so it fails this comparison and is left for
      // the check in outcome_tables. With 3 durations the answer is true at once; with 1 the clock
      // of the factor still decides.
      if (!Rf_isNull(durations) && as_single_int(durations) > 1) return true;
      SEXP factor = element(VECTOR_ELT(values, o), "clock_factor");
      SEXP clock = Rf_isNull(factor) ? R_NilValue : element(factor, "clock");
      // Type and length are tested before the element is read, so a malformed clock counts here as
      // no clock by time in state.
      if (TYPEOF(clock) == INTSXP && XLENGTH(clock) == 1 &&
          INTEGER(clock)[0] == static_cast<int>(Clock::time_in_state)) {
        return true;
      }
    }
  }
  return false;
}

// What one strategy keeps, allocated before the run (0 x 0 when not kept).
struct StrategyResult {
  // Trajectories and clocks have one row per unit and steps + 1 columns, so 5 steps give 6
  // columns. Occupancy has one row per state and the same columns.
  Rcpp::IntegerMatrix trajectories;
  Rcpp::IntegerMatrix clocks;
  Rcpp::IntegerMatrix occupancy;
  // A flat array of states x states x steps counts: 3 states and 5 steps take 45 elements. There
  // is one slice fewer than the occupancy has columns, because a transition lies between two
  // steps.
  Rcpp::IntegerVector transitions;
  // Totals have one row per unit, the two matrices of sums one row per step, and all three one
  // column per outcome. outcome_tables hands out pointers to their columns, so these objects must
  // outlive the run.
  Rcpp::NumericMatrix totals;
  Rcpp::NumericMatrix state_sums;
  Rcpp::NumericMatrix transition_sums;
};

// The weights of every outcome at every step, checked against the run.
struct Weights {
  Rcpp::NumericMatrix state;
  Rcpp::NumericMatrix transition;
};

// The columns of the state weights define how many outcomes the run has; the transition weights
// must agree. Once the row counts match too, step_count * o is the start of outcome o's column in
// either matrix.
Weights weights_of(SEXP run, int steps) {
  const char* what = "A run keeping outcomes";
  const Rcpp::NumericMatrix transition(as_double_matrix(required(run, "transition_weights", what)));
  const Rcpp::NumericMatrix state(as_double_matrix(required(run, "state_weights", what)));
  // Widened before the addition, because `steps` may be as large as INT_MAX and steps + 1 would
  // then overflow an int.
  const R_xlen_t step_count = static_cast<R_xlen_t>(steps) + 1;
  if (state.nrow() != step_count || transition.nrow() != step_count ||
      transition.ncol() != state.ncol()) {
    Rcpp::stop("The weights must be a matrix of steps x outcomes.");
  }
  return Weights{state, transition};
}

// The rows of groups of a value table: the run's groups (by default), or 1
// for values every unit reads alike.
int rows_of_groups(SEXP table, const char* name, int group_count) {
  SEXP given = element(table, name);
  if (Rf_isNull(given)) return group_count;
  const int rows = as_single_int(given);
  // A missing count is refused here as well, since NA_INTEGER equals neither 1 nor a number of
  // groups.
  if (rows != 1 && rows != group_count) {
    Rcpp::stop("A value table must have one row of groups or one per group.");
  }
  return rows;
}

// The outcome tables of strategy k, writing into its result.
std::vector<OutcomeTable> outcome_tables(SEXP strategy, const Weights& weights,
                                         StrategyResult& result, int group_count,
                                         int state_count, R_xlen_t units, int steps) {
  // Each OutcomeTable built here holds bare pointers into the strategy's list, the weights and
  // `result`. All three must stay alive, and the matrices of `result` must already have their
  // final size.
  const Rcpp::List tables(as_list(element(strategy, "values")));
  const int outcome_count = weights.state.ncol();
  if (tables.size() != outcome_count) {
    Rcpp::stop("Every strategy needs a value table for every outcome.");
  }
  const R_xlen_t step_count = static_cast<R_xlen_t>(steps) + 1;
  std::vector<OutcomeTable> outcomes;
  for (int o = 0; o < outcome_count; ++o) {
    SEXP table = tables[o];
    if (TYPEOF(table) != VECSXP || Rf_isNull(element(table, "state"))) {
      Rcpp::stop("Every value table needs its state and transition values.");
    }
    SEXP durations_given = element(table, "durations");
    const int durations = Rf_isNull(durations_given) ? 1 : as_single_int(durations_given);
    if (durations == NA_INTEGER || durations < 1) {
      Rcpp::stop("Values need one time in state or more.");
    }
    const int state_groups = rows_of_groups(table, "state_groups", group_count);
    const int transition_groups = rows_of_groups(table, "transition_groups", group_count);
    SEXP transition = element(table, "transition");
    SEXP factors = element(table, "factors");
    // Widened first so that the products below are formed in R_xlen_t. With 2 groups, 3 states, 5
    // steps and 4 durations, the state values need 6 * 6 * 4 = 144 elements; the transition values
    // need 6 * 3 = 18, as they have no step or duration dimension.
    const R_xlen_t state_slice = static_cast<R_xlen_t>(state_groups) * state_count;
    const R_xlen_t transition_slice = static_cast<R_xlen_t>(transition_groups) * state_count;
    OutcomeTable outcome{
        value_array(element(table, "state"), state_slice * step_count * durations, "state"),
        Rf_isNull(transition) ? nullptr
                              : value_array(transition, transition_slice * state_count, "transition"),
        weights.state.begin() + step_count * o,
        weights.transition.begin() + step_count * o,
        result.totals.begin() + units * o,
        result.state_sums.begin() + step_count * o,
        result.transition_sums.begin() + step_count * o,
        durations, step_count,
        Rf_isNull(factors) ? nullptr : value_array(factors, units * state_count, "unit factor")};
    // These row counts must be the ones used for the lengths checked above; they tell the sink
    // whether the table has a single row for all groups or one per group.
    outcome.state_groups = state_groups;
    outcome.transition_groups = transition_groups;
    SEXP clock_factor = element(table, "clock_factor");
    if (!Rf_isNull(clock_factor)) {
      const char* what = "Values by a clock";
      outcome.has_clock_factor = true;
      outcome.clock_factor = clock_table_of(clock_factor, units);
      outcome.cycle_length = *doubles_in(table, "cycle_length", 1, what);
      outcome.first_step = *integers_in(table, "first_step", 1, what);
      outcome.calendar = calendar_of(table, what);
      // Starting ages are required only when the factor runs by age, so a table using another
      // clock may leave out `start_age`. When present, it must hold one value per unit.
      if (outcome.clock_factor.clock == Clock::age) {
        outcome.start_age = doubles_in(table, "start_age", units, what);
      }
    }
    outcomes.push_back(outcome);
  }
  return outcomes;
}

// Only what was kept gets an element, so the empty placeholder matrices never reach the caller.
// The vector holds unprotected SEXPs; `result` keeps their objects alive until named_list has
// built the list.
Rcpp::List result_list(const StrategyResult& result, const Kept& kept) {
  std::vector<std::pair<const char*, SEXP>> elements;
  if (kept.trajectories) elements.emplace_back("trajectories", result.trajectories);
  if (kept.clocks) elements.emplace_back("clocks", result.clocks);
  if (kept.occupancy) elements.emplace_back("occupancy", result.occupancy);
  if (kept.transitions) elements.emplace_back("transitions", result.transitions);
  if (kept.outcomes) {
    elements.emplace_back("totals", result.totals);
    elements.emplace_back("state_sums", result.state_sums);
    elements.emplace_back("transition_sums", result.transition_sums);
  }
  return named_list(elements);
}

}  // namespace

// The description is read and checked first, then the simulation is built, since the number of
// states comes from it. Result memory is allocated next, sinks are pointed at that memory, and one
// call to run() fills it all. Only then are labels added and the lists assembled.
Rcpp::List run_model(Rcpp::List run) {
  const char* what = "The run";
  const Kept kept = kept_of(element(run, "keep"));
  // Counts are checked before any product of them is formed.
  const int steps = as_single_int(required(run, "steps", what));
  if (steps == NA_INTEGER || steps < 0) Rcpp::stop("`steps` must be 0 or more.");
  SEXP first_given = element(run, "first_step");
  const int first_step = Rf_isNull(first_given) ? 0 : as_single_int(first_given);
  // Subtracting from INT_MAX cannot overflow because `steps` is already known to be 0 or more,
  // whereas first_step + steps could. With 10 steps the largest first step accepted is 2147483637.
  if (first_step == NA_INTEGER || first_step < 0 || first_step > INT_MAX - steps) {
    Rcpp::stop("`first_step` must be 0 or more, and its last step a 32-bit integer.");
  }
  const Rcpp::List strategies(as_list(required(run, "strategies", what)));
  if (strategies.size() == 0) Rcpp::stop("A run needs at least one strategy.");
  SEXP trajectory_class = element(run, "trajectory_class");
  if (!Rf_isNull(trajectory_class) && TYPEOF(trajectory_class) != STRSXP) {
    Rcpp::stop("`trajectory_class` must be a character vector or NULL.");
  }
  std::vector<StrategyPlan> plans;
  plans.reserve(strategies.size());
  const Rcpp::IntegerVector spell_ids(optional_codes(run, "spell_ids"));
  const Rcpp::IntegerVector spell_codes(optional_codes(run, "spell_codes"));
  const Rcpp::IntegerVector groups(optional_codes(run, "groups"));
  const Rcpp::IntegerVector start_codes(as_integer_vector(required(run, "start_codes", what)));
  for (R_xlen_t k = 0; k < strategies.size(); ++k) {
    plans.push_back(plan_of(strategies[k], start_codes.size()));
  }
  // Clocks are needed for their own result or for outcome values that depend on time in state. The
  // values are searched only when outcomes are kept, because otherwise no sink reads them.
  const bool track_clocks = kept.clocks || (kept.outcomes && values_by_time(strategies));
  Simulation simulation(start_codes, groups, plans, steps, Spells{spell_codes, spell_ids},
                        track_clocks);
  const R_xlen_t units = simulation.units();
  const int state_count = simulation.space().size();
  const R_xlen_t step_count = static_cast<R_xlen_t>(steps) + 1;
  // The limit applies only to results that count units. A run keeping just trajectories or clocks
  // passes, whatever its number of units.
  if ((kept.occupancy || kept.transitions || kept.outcomes) && units > INT_MAX) {
    throw std::length_error("Too many units to count in an R integer.");
  }
  std::optional<Weights> weights;
  if (kept.outcomes) {
    const Rcpp::IntegerVector states(as_integer_vector(required(run, "states", what)));
    // Checked before the weights and tables are read, because every table length below is worked
    // out from the simulation's number of states.
    if (!same_states(simulation.space(), states)) {
      Rcpp::stop("The value tables are not over the states of the run.");
    }
    weights.emplace(weights_of(run, steps));
  }
  const int outcome_count = kept.outcomes ? weights->state.ncol() : 0;
  const int* unit_groups = groups.size() == 0 ? nullptr : groups.begin();
  const int count = simulation.strategy_count();
  std::vector<StrategyResult> results;
  std::vector<TrajectorySink> trajectory_sinks;
  std::vector<ClockSink> clock_sinks;
  std::vector<OccupancySink> occupancy_sinks;
  std::vector<TransitionCountSink> count_sinks;
  std::vector<std::vector<OutcomeTable>> outcome_tables_by_strategy;
  results.reserve(count);
  trajectory_sinks.reserve(count);
  clock_sinks.reserve(count);
  occupancy_sinks.reserve(count);
  count_sinks.reserve(count);
  for (int k = 0; k < count; ++k) {
    // The trajectory and clock sinks write every element before the
    // matrices are seen; an error leaves them unseen.
    StrategyResult result{
        allocate_code_matrix(kept.trajectories ? units : 0, kept.trajectories ? step_count : 0,
                             false),
        allocate_code_matrix(kept.clocks ? units : 0, kept.clocks ? step_count : 0, false),
        allocate_code_matrix(kept.occupancy ? state_count : 0, kept.occupancy ? step_count : 0),
        allocate_codes(kept.transitions
                           ? static_cast<R_xlen_t>(state_count) * state_count * steps
                           : 0),
        allocate_value_matrix(kept.outcomes ? units : 0, outcome_count),
        allocate_value_matrix(kept.outcomes ? step_count : 0, outcome_count),
        allocate_value_matrix(kept.outcomes ? step_count : 0, outcome_count)};
    results.push_back(std::move(result));
  }
  for (int k = 0; k < count; ++k) {
    StrategyResult& result = results[k];
    if (kept.trajectories) {
      // The sinks write straight into the R memory owned by `results`, so `results` has to outlive
      // simulation.run().
      trajectory_sinks.emplace_back(k, simulation.space(), result.trajectories.begin());
    }
    if (kept.clocks) clock_sinks.emplace_back(k, result.clocks.begin());
    if (kept.transitions) {
      // Kept with the transitions, the occupancy is their sums.
      count_sinks.emplace_back(k, state_count, result.transitions.begin(),
                               kept.occupancy ? result.occupancy.begin() : nullptr);
    } else if (kept.occupancy) {
      occupancy_sinks.emplace_back(k, state_count, result.occupancy.begin());
    }
    if (kept.outcomes) {
      // Each strategy has its own number of groups, the rows of its table index, so value tables
      // are checked against their own strategy and not against the first one.
      const int group_count = plans[k].table_index.nrow();
      outcome_tables_by_strategy.push_back(outcome_tables(strategies[k], *weights, result,
                                                          group_count, state_count, units, steps));
      // The units by state that the outcomes' sums need are the occupancy,
      // counted by its sink before the outcome sink is called.
      if (kept.occupancy) {
        // Either counting sink may have filled this matrix: the transition sink when transitions
        // are kept too, else the occupancy sink. When occupancy is not kept, the pointer is left
        // at its default.
        for (OutcomeTable& table : outcome_tables_by_strategy.back()) {
          table.occupancy = result.occupancy.begin();
        }
      }
    }
  }
  std::optional<OutcomeSink> outcome_sink;
  if (kept.outcomes) {
    outcome_sink.emplace(std::move(outcome_tables_by_strategy), unit_groups, state_count);
  }
  // Strategies whose units share the first's states copy its counts.
  for (std::size_t k = 1; k < count_sinks.size(); ++k) {
    // The first strategy is the source, so the loop starts at 1. With one strategy, or no
    // transitions kept, it does nothing.
    count_sinks[k].copy_shared_steps_from(&count_sinks[0]);
  }
  // The occupancy is counted before the outcome sink reads it.
  std::vector<Sink*> sinks;
  // Addresses of the sinks are taken only now that their vectors have stopped growing; adding a
  // sink later could move the elements and leave these pointers dangling.
  for (auto& sink : occupancy_sinks) sinks.push_back(&sink);
  for (auto& sink : count_sinks) sinks.push_back(&sink);
  if (outcome_sink) sinks.push_back(&*outcome_sink);
  for (auto& sink : trajectory_sinks) sinks.push_back(&sink);
  for (auto& sink : clock_sinks) sinks.push_back(&sink);
  simulation.run(sinks);
  Rcpp::List by_strategy = allocate_list(count);
  for (int k = 0; k < count; ++k) {
    // `first_step` affects only these labels: the simulation never receives it, and outcomes with
    // a clock factor read a first step from their own value table.
    if (kept.trajectories) label_trajectories(results[k].trajectories, first_step, trajectory_class);
    by_strategy[k] = result_list(results[k], kept);
  }
  Rcpp::IntegerVector codes = allocate_codes(state_count);
  // The codes are copied because the state space belongs to `simulation`, which is destroyed when
  // this function returns.
  std::copy(simulation.space().codes().begin(), simulation.space().codes().end(), codes.begin());
  return named_list({{"states", codes}, {"strategies", by_strategy}});
}

}  // namespace mervak
