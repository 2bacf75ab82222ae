// A population run read from its description and fed to the sinks it keeps.
#include "run.h"

#include "lists.h"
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
  // An empty vector stands for an absent element, so callers test `size() == 0` and have no null
  // to handle.
  return Rf_isNull(x) ? SEXP(allocate_codes(0)) : as_integer_vector(x);
}

SEXP required(SEXP list, const char* name, const char* what) {
  // An element present but NULL counts as missing too. `what` names the list being read, so the
  // message says which part of the run lacks the element.
  SEXP x = element(list, name);
  if (Rf_isNull(x)) Rcpp::stop("%s has no `%s`.", what, name);
  return x;
}

// What a run keeps, from the names in `keep`.
struct Kept {
  // Every flag starts false. Each one later decides three things in run_model: whether its matrix
  // gets real dimensions, whether a sink writes it, and whether result_list returns it.
  bool trajectories = false;
  bool clocks = false;
  bool occupancy = false;
  bool transitions = false;
  bool outcomes = false;
};

// NULL keeps nothing, the order of the names does not matter, and a repeated name only sets its
// flag again.
Kept kept_of(SEXP keep) {
  // STRING_ELT may only be used on a character vector, so the type is settled before the loop.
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
      // An unknown name stops the run, so a misspelt one cannot silently drop a result. A missing
      // string reads as "NA" and ends here as well.
      Rcpp::stop("A run keeps no \"%s\".", name.c_str());
    }
  }
  return kept;
}

// An element that must be a double (or integer) vector of `length`
// elements, or of any length when `length` is negative; the pointer reads
// the run's own object.
const double* doubles_in(SEXP list, const char* name, R_xlen_t length, const char* what) {
  SEXP x = element(list, name);
  // Nothing is converted: an integer vector or a missing element stops here. A converted copy
  // would need protection of its own, whereas this pointer stays good for as long as the caller's
  // list holds the object.
  if (TYPEOF(x) != REALSXP || (length >= 0 && XLENGTH(x) != length)) {
    Rcpp::stop("%s needs `%s` as %lld doubles.", what, name, static_cast<long long>(length));
  }
  return REAL(x);
}

// Checks type and length only, with the same bare pointer into the list. The values, NA included,
// are for the caller to check, as clock_table_of does for its clock and its units' columns.
const int* integers_in(SEXP list, const char* name, R_xlen_t length, const char* what) {
  SEXP x = element(list, name);
  if (TYPEOF(x) != INTSXP || (length >= 0 && XLENGTH(x) != length)) {
    Rcpp::stop("%s needs `%s` as %lld integers.", what, name, static_cast<long long>(length));
  }
  return INTEGER(x);
}

// Rows and columns of a matrix element of the given type.
std::pair<int, int> matrix_dims(SEXP x, int type, const char* name, const char* what) {
  SEXP dims = Rf_getAttrib(x, R_DimSymbol);
  // A missing element fails on its type, and a plain vector or an array of three dimensions fails
  // on its `dim`. Callers can therefore use REAL() or INTEGER() on the same object afterwards.
  if (TYPEOF(x) != type || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2) {
    Rcpp::stop("%s needs `%s` as a matrix.", what, name);
  }
  return {INTEGER(dims)[0], INTEGER(dims)[1]};
}

// A table by a clock, read in place; every unit's column is checked.
ClockTable clock_table_of(SEXP table, R_xlen_t units) {
  const char* what = "A table by a clock";
  ClockTable read;
  const int clock = *integers_in(table, "clock", 1, what);
  // Tested before the cast, so that no value outside 0 to 2 becomes a Clock. NA_INTEGER is the
  // smallest int and is caught by the first comparison.
  if (clock < 0 || clock > 2) Rcpp::stop("A table by a clock has an unknown clock.");
  read.clock = static_cast<Clock>(clock);
  SEXP values = element(table, "values");
  const auto [rows, columns] = matrix_dims(values, REALSXP, "values", what);
  if (rows < 1 || columns < 1) Rcpp::stop("A table by a clock needs a row and a column.");
  // The row count comes from `values`, so `at` must hold exactly one position per row of it.
  read.at = doubles_in(table, "at", rows, what);
  for (int r = 1; r < rows; ++r) {
    // The comparison is negated so that a NaN position fails as well as a tie or a decrease: 0, 5,
    // 5 stops at its third row.
    if (!(read.at[r - 1] < read.at[r])) Rcpp::stop("The rows of a table must increase.");
  }
  read.rows = rows;
  // It takes no arguments and can see only the table's own fields, so `at` and `rows` have to be
  // set first.
  read.find_spacing();
  read.values = REAL(values);
  read.columns = columns;
  SEXP unit_columns = element(table, "unit_columns");
  // An absent or empty `unit_columns` leaves the field at its default and goes to the branch
  // below, which accepts it only for a table of one column.
  if (TYPEOF(unit_columns) == INTSXP && XLENGTH(unit_columns) > 0) {
    read.unit_columns = integers_in(table, "unit_columns", units, what);
    for (R_xlen_t i = 0; i < units; ++i) {
      // The columns stay 1-based, as R gave them: with 3 columns, 1 to 3 pass while 0 and 4 stop.
      // Checking here lets later lookups go without a bounds test.
      if (read.unit_columns[i] == NA_INTEGER || read.unit_columns[i] < 1 ||
          read.unit_columns[i] > columns) {
        Rcpp::stop("Unit %lld has no column in a table by a clock.", static_cast<long long>(i + 1));
      }
    }
  } else if (columns != 1) {
    Rcpp::stop("A table of several columns needs every unit's column.");
  }
  return read;
}

// The rates of a strategy over `columns` states, for `units` units.
std::shared_ptr<const RateRows> rates_of(SEXP rates, int columns, R_xlen_t units) {
  // The tables are read first and the factors next, because the terms point into both by position
  // and can be checked only once their counts are known.
  const char* what = "The rates of a strategy";
  if (TYPEOF(rates) != VECSXP) Rcpp::stop("%s must be a list.", what);
  SEXP tables_given = element(rates, "tables");
  if (TYPEOF(tables_given) != VECSXP) Rcpp::stop("%s need a list of tables.", what);
  std::vector<ClockTable> tables;
  bool reads_age = false;
  for (R_xlen_t t = 0; t < XLENGTH(tables_given); ++t) {
    tables.push_back(clock_table_of(VECTOR_ELT(tables_given, t), units));
    // One table by age is enough to make `start_age` a required element further down; without one
    // it is not read at all.
    reads_age = reads_age || tables.back().clock == Clock::age;
  }
  SEXP factors = element(rates, "unit_factors");
  const auto [factor_rows, factor_columns] = matrix_dims(factors, REALSXP, "unit_factors", what);
  // A matrix without columns means no factors, and its row count is then ignored. The matrix
  // itself must still be given.
  if (factor_columns > 0 && factor_rows != units) {
    Rcpp::stop("%s need one row of factors per unit.", what);
  }
  SEXP index = element(rates, "columns");
  SEXP numbers = element(rates, "numbers");
  const auto [term_count, index_columns] = matrix_dims(index, INTSXP, "columns", what);
  const auto [number_rows, number_columns] = matrix_dims(numbers, REALSXP, "numbers", what);
  // Both matrices hold one row per term, so row j of `columns` and row j of `numbers` describe the
  // same term.
  if (index_columns != 5 || number_columns != 3 || number_rows != term_count) {
    Rcpp::stop("%s need five columns of positions and three of numbers per term.", what);
  }
  const int* at = INTEGER(index);
  const double* number = REAL(numbers);
  std::vector<RateTerm> terms(term_count);
  const int table_count = static_cast<int>(tables.size());
  for (int j = 0; j < term_count; ++j) {
    // R stores matrices by column, so the columns of a term lie `term_count` apart: with 4 terms,
    // column 2 of term 1 is at 1 + 4 * 2 = 9. The cast keeps the product from being computed in
    // int.
    auto position = [&](int c) { return at[j + static_cast<R_xlen_t>(term_count) * c]; };
    RateTerm& term = terms[j];
    // Positions arrive 1-based and are kept 0-based. A given 0 becomes -1, which the check below
    // allows for the two tables and the factor column but not for `from` and `to`.
    term.from = position(0) - 1;
    term.to = position(1) - 1;
    term.base_table = position(2) - 1;
    term.factor_column = position(3) - 1;
    term.ratio_table = position(4) - 1;
    term.base = number[j];
    term.multiplier = number[j + term_count];
    term.ratio = number[j + 2 * static_cast<R_xlen_t>(term_count)];
    // With 2 tables, given positions 0, 1 and 2 become -1, 0 and 1 and pass, while 3 becomes 2 and
    // stops. A term from a state to itself is refused too.
    const bool valid = term.from >= 0 && term.from < columns && term.to >= 0 &&
                       term.to < columns && term.from != term.to &&
                       term.base_table >= -1 && term.base_table < table_count &&
                       term.ratio_table >= -1 && term.ratio_table < table_count &&
                       term.factor_column >= -1 && term.factor_column < factor_columns;
    if (!valid) Rcpp::stop("Term %d of the rates of a strategy points nowhere.", j + 1);
  }
  const double cycle_length = *doubles_in(rates, "cycle_length", 1, what);
  // The negated comparison catches NaN as well as zero and negative lengths; isfinite then catches
  // infinity.
  if (!(cycle_length > 0) || !std::isfinite(cycle_length)) {
    Rcpp::stop("The cycle length must be a finite number above 0.");
  }
  SEXP competing = element(rates, "competing");
  // The order matters: element 0 may be read only after the type and the length are known to be
  // right.
  if (TYPEOF(competing) != LGLSXP || XLENGTH(competing) != 1 || LOGICAL(competing)[0] == NA_LOGICAL) {
    Rcpp::stop("%s need `competing` as TRUE or FALSE.", what);
  }
  SEXP first_given = element(rates, "first_step");
  const int first_step = Rf_isNull(first_given) ? 0 : as_single_int(first_given);
  // Null when no table is by age; otherwise one age per unit is required.
  const double* start_age = reads_age ? doubles_in(rates, "start_age", units, what) : nullptr;
  // The states' names, for messages.
  SEXP names_given = element(rates, "state_names");
  // Left empty when no names are given; otherwise it holds exactly one name per column, in column
  // order.
  std::vector<std::string> state_names;
  if (!Rf_isNull(names_given)) {
    if (TYPEOF(names_given) != STRSXP || XLENGTH(names_given) != columns) {
      Rcpp::stop("%s need one state name per column, or none.", what);
    }
    for (int c = 0; c < columns; ++c) {
      SEXP name = STRING_ELT(names_given, c);
      state_names.emplace_back(name == NA_STRING ? "NA" : CHAR(name));
    }
  }
  // The tables, factors and ages are bare pointers into the R list, not copies. The list has to
  // stay protected for as long as the returned object is used.
  return std::make_shared<const RateRows>(
      std::move(tables), std::move(terms), factor_columns > 0 ? REAL(factors) : nullptr, units,
      start_age, cycle_length,
      LOGICAL(competing)[0] ? Conversion::competing : Conversion::independent, columns,
      first_step, std::move(state_names));
}

// One strategy's plan from its description.
StrategyPlan plan_of(SEXP strategy, R_xlen_t units) {
  // Reads and checks one strategy. `units` is passed on only to check the per-unit vectors among
  // the rates; the rest of the plan does not depend on it.
  const Rcpp::List plan(as_list(strategy));
  const char* what = "A strategy of the run";
  SEXP durations_given = element(plan, "durations");
  const int durations = Rf_isNull(durations_given) ? 1 : as_single_int(durations_given);
  // Each view protects its object before the next conversion allocates.
  const Rcpp::IntegerVector row_codes(optional_codes(plan, "row_codes"));
  const Rcpp::IntegerMatrix table_index(as_integer_matrix(required(plan, "table_index", what)));
  const Rcpp::List to_codes(as_list(required(plan, "to_codes", what)));
  const Rcpp::List from_codes(as_list(required(plan, "from_codes", what)));
  const Rcpp::List matrices(as_list(required(plan, "matrices", what)));
  SEXP unit_rows = element(plan, "unit_rows");
  // The type is checked now, so that a wrong object stops the run before any unit moves.
  if (!Rf_isNull(unit_rows) && !Rf_isFunction(unit_rows)) {
    Rcpp::stop("The per-unit rows of a strategy must come from a function.");
  }
  SEXP rates = element(plan, "rates");
  // Without `row_codes` nothing says which state each column of a per-unit row leads to, and
  // rates_of would be asked for zero columns.
  if ((!Rf_isNull(unit_rows) || !Rf_isNull(rates)) && row_codes.size() == 0) {
    Rcpp::stop("Per-unit rows need the codes of their columns.");
  }
  if (!Rf_isNull(unit_rows) && !Rf_isNull(rates)) {
    Rcpp::stop("A strategy draws from rows of a function or from rates, not both.");
  }
  StrategyPlan read{matrices, from_codes, to_codes, table_index, durations,
                    unit_rows, row_codes};
  // The number of codes is the number of columns the rates cover, so every `from` and `to` of a
  // term is checked against it. Without rates this field keeps its default.
  if (!Rf_isNull(rates)) read.rates = rates_of(rates, static_cast<int>(row_codes.size()), units);
  return read;
}

// A numeric vector of exactly `length` elements from the values list.
const double* value_array(SEXP x, R_xlen_t length, const char* what) {
  // The returned pointer carries no length, so the exact size is settled here. Only the total is
  // compared: an array of any dimensions passes if its element count is right.
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != length) {
    Rcpp::stop("The %s values of an outcome must be a double array of %lld elements.",
               what, static_cast<long long>(length));
  }
  return REAL(x);
}

// The order counts as well as the set, since value tables are laid out by state position: codes 2,
// 1, 3 do not match a space of 1, 2, 3.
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
  // This runs before outcome_tables has checked the values, so it tests each type itself and
  // passes over what it cannot read.
  for (R_xlen_t k = 0; k < XLENGTH(strategies); ++k) {
    SEXP values = element(VECTOR_ELT(strategies, k), "values");
    if (TYPEOF(values) != VECSXP) continue;
    for (R_xlen_t o = 0; o < XLENGTH(values); ++o) {
      SEXP durations = element(VECTOR_ELT(values, o), "durations");
      // One time in state means the values do not depend on it, so only 2 or more call for clocks.
      if (!Rf_isNull(durations) && as_single_int(durations) > 1) return true;
      SEXP factor = element(VECTOR_ELT(values, o), "clock_factor");
      SEXP clock = Rf_isNull(factor) ? R_NilValue : element(factor, "clock");
      // A malformed clock is not reported here; clock_table_of stops on it when the outcome tables
      // are read.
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
  // These objects own the memory that the sinks write through bare pointers, so they must outlive
  // the simulation. run_model fills the struct by position: a field moved here must move there
  // too, or two matrices of the same type trade places without a compile error.
  Rcpp::IntegerMatrix trajectories;
  Rcpp::IntegerMatrix clocks;
  Rcpp::IntegerMatrix occupancy;
  Rcpp::IntegerVector transitions;
  Rcpp::NumericMatrix totals;
  Rcpp::NumericMatrix state_sums;
  Rcpp::NumericMatrix transition_sums;
};

// The weights of every outcome at every step, checked against the run.
struct Weights {
  // Rows are steps and columns are outcomes, so the weights of one outcome are contiguous and can
  // be handed on as a single pointer.
  Rcpp::NumericMatrix state;
  Rcpp::NumericMatrix transition;
};

Weights weights_of(SEXP run, int steps) {
  const char* what = "A run keeping outcomes";
  const Rcpp::NumericMatrix transition(as_double_matrix(required(run, "transition_weights", what)));
  const Rcpp::NumericMatrix state(as_double_matrix(required(run, "state_weights", what)));
  // Step 0 has a row of its own: 10 steps need 11 rows. Widening before the addition keeps the
  // largest int from overflowing.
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
  // Any other count would leave some group without a row, or rows without a group.
  if (rows != 1 && rows != group_count) {
    Rcpp::stop("A value table must have one row of groups or one per group.");
  }
  return rows;
}

// The outcome tables of strategy k, writing into its result.
std::vector<OutcomeTable> outcome_tables(SEXP strategy, const Weights& weights,
                                         StrategyResult& result, int group_count,
                                         int state_count, R_xlen_t units, int steps) {
  const Rcpp::List tables(as_list(element(strategy, "values")));
  const int outcome_count = weights.state.ncol();
  // The columns of the weights set the number of outcomes, and table o is paired with column o, so
  // the tables must come in that same order.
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
    // Checked before `durations` enters the expected length of the state values below.
    if (durations < 1) Rcpp::stop("Values need one time in state or more.");
    const int state_groups = rows_of_groups(table, "state_groups", group_count);
    const int transition_groups = rows_of_groups(table, "transition_groups", group_count);
    SEXP transition = element(table, "transition");
    SEXP factors = element(table, "factors");
    const R_xlen_t state_slice = static_cast<R_xlen_t>(state_groups) * state_count;
    const R_xlen_t transition_slice = static_cast<R_xlen_t>(transition_groups) * state_count;
    // State values run over groups, states, steps and times in state; transition values run over
    // groups and two states, with no step. With 2 groups, 3 states, 10 steps and 2 times that is 6
    // * 11 * 2 = 132 and 6 * 3 = 18 values. The weights and results start at column o of their
    // matrices.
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
    outcome.state_groups = state_groups;
    outcome.transition_groups = transition_groups;
    SEXP clock_factor = element(table, "clock_factor");
    if (!Rf_isNull(clock_factor)) {
      const char* what = "Values by a clock";
      // Only a clock factor makes `cycle_length` and `first_step` required in a value table, and
      // only one by age needs `start_age`.
      outcome.has_clock_factor = true;
      outcome.clock_factor = clock_table_of(clock_factor, units);
      outcome.cycle_length = *doubles_in(table, "cycle_length", 1, what);
      outcome.first_step = *integers_in(table, "first_step", 1, what);
      if (outcome.clock_factor.clock == Clock::age) {
        outcome.start_age = doubles_in(table, "start_age", units, what);
      }
    }
    outcomes.push_back(outcome);
  }
  return outcomes;
}

Rcpp::List result_list(const StrategyResult& result, const Kept& kept) {
  // The pairs hold bare SEXPs, which stay protected through `result` until named_list has built
  // the list.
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

// The order is fixed by what each stage needs: plans build the simulation, the simulation gives
// the state count, that count sizes the results, and the sinks point into the results. Bad input
// in the plans or value tables stops the run before any step is taken.
Rcpp::List run_model(Rcpp::List run) {
  const char* what = "The run";
  const Kept kept = kept_of(element(run, "keep"));
  const int steps = as_single_int(required(run, "steps", what));
  SEXP first_given = element(run, "first_step");
  // Used here only to label the columns of the trajectories; the rates and the value tables read a
  // `first_step` of their own.
  const int first_step = Rf_isNull(first_given) ? 0 : as_single_int(first_given);
  const Rcpp::List strategies(as_list(required(run, "strategies", what)));
  if (strategies.size() == 0) Rcpp::stop("A run needs at least one strategy.");
  std::vector<StrategyPlan> plans;
  plans.reserve(strategies.size());
  const Rcpp::IntegerVector spell_ids(optional_codes(run, "spell_ids"));
  const Rcpp::IntegerVector spell_codes(optional_codes(run, "spell_codes"));
  const Rcpp::IntegerVector groups(optional_codes(run, "groups"));
  const Rcpp::IntegerVector start_codes(as_integer_vector(required(run, "start_codes", what)));
  for (R_xlen_t k = 0; k < strategies.size(); ++k) {
    // The start codes define how many units there are, so they are read before the plans, whose
    // per-unit vectors are checked against that number.
    plans.push_back(plan_of(strategies[k], start_codes.size()));
  }
  // Clocks are followed when they are returned, or when an outcome needs time in state.
  // values_by_time is not asked unless outcomes are kept.
  const bool track_clocks = kept.clocks || (kept.outcomes && values_by_time(strategies));
  Simulation simulation(start_codes, groups, plans, steps, Spells{spell_codes, spell_ids},
                        track_clocks);
  const R_xlen_t units = simulation.units();
  const int state_count = simulation.space().size();
  const R_xlen_t step_count = static_cast<R_xlen_t>(steps) + 1;
  // If all units share a state, one cell counts every one of them, so the number of units must
  // itself fit in an int. Trajectories and clocks alone count nothing and are exempt.
  if ((kept.occupancy || kept.transitions || kept.outcomes) && units > INT_MAX) {
    throw std::length_error("Too many units to count in an R integer.");
  }
  std::optional<Weights> weights;
  if (kept.outcomes) {
    const Rcpp::IntegerVector states(as_integer_vector(required(run, "states", what)));
    // Tested before any value table is read, because a table over the same number of states in
    // another order would pass every length check.
    if (!same_states(simulation.space(), states)) {
      Rcpp::stop("The value tables are not over the states of the run.");
    }
    weights.emplace(weights_of(run, steps));
  }
  // Zero without outcomes, which also avoids reading the empty `weights`.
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
    // Every strategy gets a result, kept or not, so that results[k] belongs to strategy k
    // throughout.
    results.push_back(std::move(result));
  }
  for (int k = 0; k < count; ++k) {
    StrategyResult& result = results[k];
    if (kept.trajectories) {
      trajectory_sinks.emplace_back(k, simulation.space(), result.trajectories.begin());
    }
    if (kept.clocks) clock_sinks.emplace_back(k, result.clocks.begin());
    if (kept.transitions) {
      // Kept with the transitions, the occupancy is their sums.
      count_sinks.emplace_back(k, state_count, result.transitions.begin(),
                               kept.occupancy ? result.occupancy.begin() : nullptr);
    } else if (kept.occupancy) {
      // Reached only without transitions, so a single sink writes the occupancy in either case.
      occupancy_sinks.emplace_back(k, state_count, result.occupancy.begin());
    }
    if (kept.outcomes) {
      // Taken from this strategy's own table index, so value tables are checked against the groups
      // its matrices are given for.
      const int group_count = plans[k].table_index.nrow();
      outcome_tables_by_strategy.push_back(outcome_tables(strategies[k], *weights, result,
                                                          group_count, state_count, units, steps));
    }
  }
  std::optional<OutcomeSink> outcome_sink;
  if (kept.outcomes) {
    // One sink serves the outcomes of all strategies, unlike the others, which are made one per
    // strategy.
    outcome_sink.emplace(std::move(outcome_tables_by_strategy), unit_groups, state_count);
  }
  // Strategies whose units share the first's states copy its counts.
  for (std::size_t k = 1; k < count_sinks.size(); ++k) {
    // The address of the first sink is handed out only now that all of them are in place; adding
    // another could move it.
    count_sinks[k].copy_shared_steps_from(&count_sinks[0]);
  }
  // The simulation sees only pointers, taken after the last sink is made. The vectors behind them
  // must not change until the run has ended.
  std::vector<Sink*> sinks;
  if (outcome_sink) sinks.push_back(&*outcome_sink);
  for (auto& sink : occupancy_sinks) sinks.push_back(&sink);
  for (auto& sink : count_sinks) sinks.push_back(&sink);
  for (auto& sink : trajectory_sinks) sinks.push_back(&sink);
  for (auto& sink : clock_sinks) sinks.push_back(&sink);
  simulation.run(sinks);
  Rcpp::List by_strategy = allocate_list(count);
  for (int k = 0; k < count; ++k) {
    if (kept.trajectories) label_trajectories(results[k].trajectories, first_step);
    by_strategy[k] = result_list(results[k], kept);
  }
  Rcpp::IntegerVector codes = allocate_codes(state_count);
  // The codes are copied into an R vector because the simulation, and its state space with it, is
  // gone once the function returns.
  std::copy(simulation.space().codes().begin(), simulation.space().codes().end(), codes.begin());
  return named_list({{"states", codes}, {"strategies", by_strategy}});
}

Rcpp::NumericMatrix rate_matrices(Rcpp::List rates, Rcpp::IntegerVector size) {
  // At least one column is needed, but zero units or steps are allowed and give a matrix without
  // columns.
  if (size.size() != 3 || size[0] < 1 || size[1] < 0 || size[2] < 0 ||
      size[0] == NA_INTEGER || size[1] == NA_INTEGER || size[2] == NA_INTEGER) {
    Rcpp::stop("`size` must hold the columns, units and steps.");
  }
  const int columns = size[0];
  const R_xlen_t units = size[1];
  const int steps = size[2];
  const std::shared_ptr<const RateRows> made = rates_of(rates, columns, units);
  // Each column holds one whole matrix: 3 columns, 2 steps and 4 units give 9 rows and 8 columns.
  Rcpp::NumericMatrix matrices =
      allocate_value_matrix(static_cast<R_xlen_t>(columns) * columns,
                            static_cast<R_xlen_t>(steps) * units);
  std::vector<double> scratch(columns);
  const R_xlen_t slice = static_cast<R_xlen_t>(columns) * columns;
  for (R_xlen_t unit = 0; unit < units; ++unit) {
    for (int step = 0; step < steps; ++step) {
      // Steps vary fastest, then units. With 3 columns and 2 steps, unit 1 at step 1 starts at 9 *
      // (1 + 2 * 1) = 27.
      double* matrix = matrices.begin() + slice * (step + static_cast<R_xlen_t>(steps) * unit);
      for (int from = 0; from < columns; ++from) {
        // The row is written in place with a stride of `columns`: for 3 columns, row 1 fills
        // positions 1, 4 and 7. The 0 is the time spent in the state. A false return ends the
        // call, so no partly filled result is returned.
        if (!made->fill(unit, from, step, 0, matrix + from, columns, scratch.data())) {
          Rcpp::stop("The rates out of a state give pattern %lld at step %d probabilities of moving that sum to more than 1 (independent risks).",
                     static_cast<long long>(unit + 1), step + 1);
        }
      }
    }
  }
  return matrices;
}

}  // namespace mervak
