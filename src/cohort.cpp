// The Markov cohort for many parameter sets: one pass over the steps, every
// set's shares moved by its own matrices at each step.
#include "cohort.h"

#include "lists.h"
#include "r_safety.h"
#include "rates.h"
#include "run_rates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mervak {

namespace {

// The cohort's lists are read by the run's reader: a missing element is
// "The cohort has no `name`.".
SEXP required_element(SEXP list, const char* name) { return required(list, name, "The cohort"); }

// The exact length test is what lets callers compute offsets from the shape alone; a table that is
// too long is refused as well, since its strides would not match.
Rcpp::NumericVector doubles_of(SEXP list, const char* name, R_xlen_t length) {
  Rcpp::NumericVector x(as_double_vector(required_element(list, name)));
  if (x.size() != length) {
    Rcpp::stop("The cohort's `%s` has %d numbers where %d are needed.", name,
               static_cast<int>(x.size()), static_cast<int>(length));
  }
  return x;
}

Rcpp::IntegerVector integers_of(SEXP list, const char* name, R_xlen_t length) {
  Rcpp::IntegerVector x(as_integer_vector(required_element(list, name)));
  if (x.size() != length) {
    Rcpp::stop("The cohort's `%s` has %d codes where %d are needed.", name,
               static_cast<int>(x.size()), static_cast<int>(length));
  }
  return x;
}

// The result is at least `smallest`, so sizes read with 1 can serve as strides and in `size - 1`
// clamps without going negative.
int count_of(SEXP list, const char* name, int smallest) {
  const int n = as_single_int(required_element(list, name));
  if (n == NA_INTEGER || n < smallest) {
    Rcpp::stop("The cohort's `%s` must be %d or more.", name, smallest);
  }
  return n;
}

// Positions stay 1-based here and the readers subtract 1. A 0 or NA let through would become an
// offset in front of the table.
void check_positions(const Rcpp::IntegerVector& x, int largest, const char* name) {
  for (R_xlen_t i = 0; i < x.size(); ++i) {
    if (x[i] == NA_INTEGER || x[i] < 1 || x[i] > largest) {
      Rcpp::stop("The cohort's `%s` names %d, outside 1 to %d.", name, x[i], largest);
    }
  }
}

// The value tables of one outcome for every set.
struct OutcomeTables {
  Rcpp::NumericVector state;
  R_xlen_t state_groups = 1;
  R_xlen_t state_durations = 1;
  // Steps the values of states are given for: steps + 1, or 1 for values
  // the same at every step.
  R_xlen_t state_steps = 1;
  bool has_transition = false;
  Rcpp::NumericVector transition;
  R_xlen_t transition_groups = 1;
  bool has_factors = false;
  Rcpp::NumericVector factors;
  // A factor of the values of states read by a clock: row r reads the
  // table as unit r, aged start_age[r] at the start.
  bool has_clock_factor = false;
  ClockTable clock_factor;
  const double* start_age = nullptr;
  double cycle_length = 1;
  Calendar calendar;
};

// The sizes of a cohort run.
struct CohortShape {
  int steps = 0;
  int sets = 0;
  R_xlen_t rows = 0;
  R_xlen_t states = 0;
  int groups = 1;
  int matrix_count = 1;
  // Clocks that table_index tells apart. It is independent of `clocks`, the number the shares are
  // kept for; matrix_at() clamps one to the other.
  int plan_durations = 1;
  int clocks = 1;
  R_xlen_t outcomes = 0;
};

OutcomeTables outcome_tables(SEXP values, const CohortShape& shape) {
  OutcomeTables tables;
  tables.state_groups = count_of(values, "state_groups", 1);
  tables.state_durations = count_of(values, "state_durations", 1);
  if (tables.state_groups != 1 && tables.state_groups != shape.groups) {
    Rcpp::stop("The cohort's values of states have %d groups for %d.",
               static_cast<int>(tables.state_groups), shape.groups);
  }
  tables.state_steps = Rf_isNull(element(values, "state_steps"))
                           ? shape.steps + 1
                           : count_of(values, "state_steps", 1);
  if (tables.state_steps != 1 && tables.state_steps != shape.steps + 1) {
    Rcpp::stop("The cohort's values of states are given for %d steps of %d.",
               static_cast<int>(tables.state_steps), shape.steps + 1);
  }
  tables.state = doubles_of(values, "state",
                            tables.state_groups * shape.states * tables.state_steps *
                                tables.state_durations * shape.sets);
  if (!Rf_isNull(element(values, "transition"))) {
    tables.has_transition = true;
    tables.transition_groups = count_of(values, "transition_groups", 1);
    if (tables.transition_groups != 1 && tables.transition_groups != shape.groups) {
      Rcpp::stop("The cohort's values of transitions have %d groups for %d.",
                 static_cast<int>(tables.transition_groups), shape.groups);
    }
    tables.transition = doubles_of(values, "transition",
                                   tables.transition_groups * shape.states *
                                       shape.states * shape.sets);
  }
  if (!Rf_isNull(element(values, "factors"))) {
    tables.has_factors = true;
    tables.factors = doubles_of(values, "factors", shape.rows * shape.states * shape.sets);
  }
  SEXP clock_factor = element(values, "clock_factor");
  if (!Rf_isNull(clock_factor)) {
    const char* what = "The cohort's values by a clock";
    tables.has_clock_factor = true;
    tables.clock_factor = clock_table_of(clock_factor, shape.rows);
    tables.cycle_length = *doubles_in(values, "cycle_length", 1, what);
    if (!(tables.cycle_length > 0) || !std::isfinite(tables.cycle_length)) {
      Rcpp::stop("The cycle length must be a finite number above 0.");
    }
    if (tables.clock_factor.clock == Clock::age) {
      tables.start_age = doubles_in(values, "start_age", shape.rows, what);
    }
    tables.calendar = calendar_of(values, what);
  }
  return tables;
}

// Where the shares of set `set`, clock `clock` and row `row` start (states
// are contiguous).
R_xlen_t share_offset(const CohortShape& shape, int set, int clock, R_xlen_t row) {
  // With 2 clocks, 3 rows and 4 states, set 1, clock 0, row 2 starts at ((1 * 2 + 0) * 3 + 2) * 4
  // = 32. The set is the slowest index, so one set's shares form a single block that can be copied
  // and cleared in one go.
  return ((static_cast<R_xlen_t>(set) * shape.clocks + clock) * shape.rows + row) *
         shape.states;
}

// The factor that a table by a clock gives the values of row `r` with time
// in state `d` at `step`, by the rule of the simulation's values by a clock.
double clock_factor_at(const OutcomeTables& tables, R_xlen_t r, int d, int step) {
  const ClockTable& table = tables.clock_factor;
  UnitClocks clocks;
  clocks.time = step * tables.cycle_length;
  if (table.clock == Clock::age) clocks.age = tables.start_age[r] + clocks.time;
  if (table.clock == Clock::time_in_state) clocks.time_in_state = d * tables.cycle_length;
  clocks.year = tables.calendar.year_at(step, tables.cycle_length);
  return table.value_at(r, clocks);
}

// The expected value of the states at one step for one set and outcome: the
// shares times the values their row and clock read.
double state_value_at(const CohortShape& shape, const OutcomeTables& tables,
                      const std::vector<double>& shares,
                      const Rcpp::IntegerVector& row_group, int set, int step) {
  const R_xlen_t n_s = shape.states;
  const R_xlen_t per_time = tables.state_groups * n_s;
  const R_xlen_t per_clock = per_time * tables.state_steps;
  const R_xlen_t set_base = per_clock * tables.state_durations * set;
  double total = 0;
  for (int d = 0; d < shape.clocks; ++d) {
    const R_xlen_t clock_base =
        set_base + per_clock * std::min<R_xlen_t>(d, tables.state_durations - 1) +
        per_time * std::min<R_xlen_t>(step, tables.state_steps - 1);
    for (R_xlen_t r = 0; r < shape.rows; ++r) {
      const R_xlen_t g = tables.state_groups == 1 ? 0 : row_group[r] - 1;
      const double* share = shares.data() + share_offset(shape, set, d, r);
      const double* factor =
          tables.has_factors ? tables.factors.begin() + (set * n_s + 0) * shape.rows + r
                             : nullptr;
      const double clock_factor =
          tables.has_clock_factor ? clock_factor_at(tables, r, d, step) : 1.0;
      for (R_xlen_t s = 0; s < n_s; ++s) {
        if (share[s] == 0) continue;
        double value = tables.state[clock_base + g + tables.state_groups * s];
        if (factor != nullptr) value *= factor[shape.rows * s];
        if (tables.has_clock_factor) value *= clock_factor;
        total += share[s] * value;
      }
    }
  }
  return total;
}

// The matrix that rows of group `g` with clock `d` use at step `t` (1-based)
// under set `set`, as a pointer to its column-major states x states block.
const double* matrix_at(const CohortShape& shape, const Rcpp::NumericVector& matrices,
                        const Rcpp::IntegerVector& table_index, R_xlen_t g, int d,
                        int t, int set) {
  // Clocks beyond those of the plan use its last one.
  const int time = std::min(d, shape.plan_durations - 1);
  const R_xlen_t column = static_cast<R_xlen_t>(time) * shape.steps + (t - 1);
  // With 2 groups, 3 steps and 2 plan durations, group 1 with clock 5 at step 2 gets time 1,
  // column 1 * 3 + 1 = 4 and entry 1 + 2 * 4 = 9 of 12. The entry is a 1-based matrix number
  // within the set, hence the - 1.
  const R_xlen_t m = table_index[g + shape.groups * column] - 1;
  const R_xlen_t block = shape.states * shape.states;
  // The pointer looks into `matrices` and owns nothing, so it is valid only while that vector
  // lives.
  return matrices.begin() + (static_cast<R_xlen_t>(set) * shape.matrix_count + m) * block;
}

// The rows of a strategy of rates, made for each row of the cohort (one
// unit of the rates per row) at every step and time in state, by the rule
// that makes the simulation's rows.
struct RateSource {
  std::shared_ptr<const RateRows> rates;
  std::vector<int> column_of_state;  // -1: the state has no row
  std::vector<int> state_of_column;
  std::vector<int> code_of_state;    // for messages
  const int* row_units = nullptr;    // the population's unit of each row
  R_xlen_t no_row = 0;
  std::vector<double> row;           // one row over the cohort's states
  std::vector<double> made;          // one row over the rates' columns
  std::vector<double> scratch;
  // The rates read from occupancy at the current step (empty without).
  std::vector<double> counts;
  std::vector<double> forces;

  // The rates read from occupancy for the move into step `t`, from the
  // shares of the step before (`before` at the offsets of share_offset()):
  // the mean-field rule, the occupancy's expectation in place of its count.
  void find_forces(const CohortShape& shape, const double* before, int set) {
    if (!rates->reads_occupancy()) return;
    counts.assign(rates->count_cells(), 0.0);
    forces.assign(rates->force_cells(), 0.0);
    for (int d = 0; d < shape.clocks; ++d) {
      for (R_xlen_t r = 0; r < shape.rows; ++r) {
        const double* from = before + share_offset(shape, set, d, r);
        for (R_xlen_t i = 0; i < shape.states; ++i) {
          const int column = column_of_state[i];
          if (column >= 0 && from[i] != 0) rates->add_to_counts(r, column, from[i], counts.data());
        }
      }
    }
    rates->forces(counts.data(), forces.data());
  }

  // The row out of state `i` for cohort row `r` with `d` steps in its state,
  // for the move into step `t` (1-based), over the cohort's states.
  const double* row_of(R_xlen_t r, R_xlen_t i, int d, int t) {
    std::fill(row.begin(), row.end(), 0.0);
    const int column = column_of_state[i];
    if (column < 0) {
      row[no_row] = 1.0;
      return row.data();
    }
    if (!rates->fill(r, column, t - 1, d, made.data(), 1, scratch.data(),
                     forces.empty() ? nullptr : forces.data())) {
      refuse_rates_over_one(*rates, column, code_of_state[i], row_units[r] - 1, t - 1);
    }
    for (std::size_t c = 0; c < state_of_column.size(); ++c) {
      row[state_of_column[c]] += made[c];
    }
    return row.data();
  }
};

RateSource rate_source(SEXP cohort, const CohortShape& shape) {
  const char* what = "The cohort of rates";
  if (shape.sets != 1) Rcpp::stop("%s takes one parameter set.", what);
  SEXP given = required(cohort, "rate_states", what);
  const R_xlen_t columns = XLENGTH(given);
  if (columns < 1) Rcpp::stop("%s needs the state of every column.", what);
  const int* states = integers_in(cohort, "rate_states", columns, what);
  const int* codes = integers_in(cohort, "state_codes", shape.states, what);
  RateSource source;
  source.rates = rates_of(required(cohort, "rates", what), static_cast<int>(columns), shape.rows);
  source.row_units = integers_in(cohort, "row_units", shape.rows, what);
  const int no_row = *integers_in(cohort, "no_row", 1, what);
  if (no_row < 1 || no_row > shape.states) Rcpp::stop("%s has no state for moves without a row.", what);
  source.no_row = no_row - 1;
  source.column_of_state.assign(shape.states, -1);
  for (R_xlen_t c = 0; c < columns; ++c) {
    if (states[c] == NA_INTEGER || states[c] < 1 || states[c] > shape.states) {
      Rcpp::stop("%s names a state outside 1 to %d.", what, static_cast<int>(shape.states));
    }
    source.state_of_column.push_back(states[c] - 1);
    if (source.column_of_state[states[c] - 1] < 0) {
      source.column_of_state[states[c] - 1] = static_cast<int>(c);
    }
  }
  source.code_of_state.assign(codes, codes + shape.states);
  source.row.assign(shape.states, 0.0);
  source.made.assign(columns, 0.0);
  source.scratch.assign(columns, 0.0);
  return source;
}

bool any_positive(const double* x, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i) {
    if (x[i] > 0) return true;
  }
  return false;
}

// ---- The form of a parameter set's strategies ---------------------------------
// These run only under compare_protected(): R_compute_identical() can
// allocate.

// TRUE when x and y are identical as identical() with its defaults finds
// them.
bool identical_objects(SEXP x, SEXP y) {
  // 16: ignore.environment = FALSE; every other flag as identical() sets it.
  constexpr int identical_defaults = 16;
  return R_compute_identical(x, y, identical_defaults);
}

// The attribute tagged `tag` in the pairlist `attributes`, or nullptr.
SEXP attribute_tagged(SEXP attributes, SEXP tag) {
  for (SEXP a = attributes; a != R_NilValue; a = CDR(a)) {
    if (TAG(a) == tag) return CAR(a);
  }
  // nullptr means that the tag is absent, which keeps it apart from any R value, NULL included.
  return nullptr;
}

// TRUE when x and y have the same attributes, each identical, in any order.
bool same_attributes(SEXP x, SEXP y) {
  // A tag occurs once in an attribute list, so when each attribute of x has its match in y and the
  // counts agree, y has none left over.
  int count = 0;
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) {
    SEXP other = attribute_tagged(ATTRIB(y), TAG(a));
    if (other == nullptr || !identical_objects(CAR(a), other)) return false;
    ++count;
  }
  return count == Rf_length(ATTRIB(y));
}

bool is_number_vector(SEXP x) {
  // Factors and other classed vectors pass too, as only the storage type is looked at; their
  // attributes are compared separately.
  return TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP;
}

// Vectors of numbers of one type, length and attributes, whatever their
// numbers; anything else identical.
bool same_but_numbers(SEXP x, SEXP y) {
  // Testing x is enough: if only y is a vector of numbers, the two types differ and identical()
  // says no.
  if (!is_number_vector(x)) return identical_objects(x, y);
  return TYPEOF(x) == TYPEOF(y) && XLENGTH(x) == XLENGTH(y) && same_attributes(x, y);
}

// Matrices (a matrix, or a list of them by step): lists of the same length
// and attributes whose elements are the same but for their numbers.
bool same_matrices_but_numbers(SEXP x, SEXP y) {
  if (TYPEOF(x) != VECSXP) return same_but_numbers(x, y);
  if (TYPEOF(y) != VECSXP || XLENGTH(x) != XLENGTH(y) || !same_attributes(x, y)) return false;
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
    if (!is_number_vector(VECTOR_ELT(x, i)) ||
        !same_but_numbers(VECTOR_ELT(x, i), VECTOR_ELT(y, i))) {
      return false;
    }
  }
  return true;
}

// Goes one level deep: an element that is itself a list has to be identical, numbers included.
bool same_lists_but_numbers(SEXP x, SEXP y) {
  if (TYPEOF(x) != VECSXP || TYPEOF(y) != VECSXP) return identical_objects(x, y);
  if (XLENGTH(x) != XLENGTH(y) || !same_attributes(x, y)) return false;
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
    if (!same_but_numbers(VECTOR_ELT(x, i), VECTOR_ELT(y, i))) return false;
  }
  return true;
}

bool is_named(SEXP names, R_xlen_t i, const char* name) {
  return TYPEOF(names) == STRSXP && i < XLENGTH(names) &&
         std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0;
}

// The names of a strategy's two elements whose numbers may differ between
// sets: its matrices and its values.
struct NumberFields {
  const char* matrices;
  const char* values;
};

// A strategy against the first set's: the first elements named as
// `fields` may differ in their numbers, every other element is identical.
bool same_strategy_form(SEXP strategy, SEXP first, NumberFields fields) {
  if (TYPEOF(strategy) != VECSXP || TYPEOF(first) != VECSXP ||
      XLENGTH(strategy) != XLENGTH(first) || !same_attributes(strategy, first)) {
    return false;
  }
  SEXP names = attribute_tagged(ATTRIB(strategy), R_NamesSymbol);
  bool matrix_seen = false;
  bool values_seen = false;
  for (R_xlen_t i = 0; i < XLENGTH(strategy); ++i) {
    SEXP element = VECTOR_ELT(strategy, i);
    SEXP first_element = VECTOR_ELT(first, i);
    bool same;
    if (!matrix_seen && is_named(names, i, fields.matrices)) {
      matrix_seen = true;
      same = same_matrices_but_numbers(element, first_element);
    } else if (!values_seen && is_named(names, i, fields.values)) {
      values_seen = true;
      same = same_lists_but_numbers(element, first_element);
    } else {
      same = identical_objects(element, first_element);
    }
    if (!same) return false;
  }
  return true;
}

bool same_strategies_form(SEXP value, SEXP first, NumberFields fields) {
  if (TYPEOF(value) != VECSXP || TYPEOF(first) != VECSXP ||
      XLENGTH(value) != XLENGTH(first) || !same_attributes(value, first)) {
    return false;
  }
  for (R_xlen_t k = 0; k < XLENGTH(value); ++k) {
    if (!same_strategy_form(VECTOR_ELT(value, k), VECTOR_ELT(first, k), fields)) return false;
  }
  return true;
}

// Copies the numbers of x, a vector of numbers, to `to` as doubles (NA
// for an NA integer or logical); writes nothing for anything else. Gives
// how many numbers x holds.
R_xlen_t copy_numbers(SEXP x, double* to) {
  if (!is_number_vector(x)) return 0;
  const R_xlen_t n = XLENGTH(x);
  // The counting mode: the same length as a real copy would give, with nothing written, so a
  // buffer can be sized first.
  if (to == nullptr) return n;
  if (TYPEOF(x) == REALSXP) {
    std::copy(REAL(x), REAL(x) + n, to);
  } else {
    const int* from = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
    // A plain conversion would turn the integer NA into a large negative double that looks like a
    // real number. R codes a logical NA by the same integer, so one test serves both types.
    for (R_xlen_t i = 0; i < n; ++i) to[i] = from[i] == NA_INTEGER ? NA_REAL : from[i];
  }
  return n;
}

// The numbers of a strategy's matrices: those of a matrix, or of every
// matrix of a list by step, one after another.
R_xlen_t copy_matrix_numbers(SEXP x, double* to) {
  if (TYPEOF(x) != VECSXP) return copy_numbers(x, to);
  R_xlen_t count = 0;
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
    count += copy_numbers(VECTOR_ELT(x, i), to == nullptr ? nullptr : to + count);
  }
  return count;
}

// The numbers a strategy brings to a stacked pass: its matrix, then its
// values of each outcome, written to `to` (or only counted when `to` is
// nullptr), with the length of each part in `lengths` when it is not
// nullptr. Gives how many there are.
R_xlen_t numbers_of_strategy(SEXP strategy, SEXP outcomes, NumberFields fields, double* to,
                             int* lengths = nullptr) {
  if (TYPEOF(strategy) != VECSXP) return 0;
  R_xlen_t count = copy_matrix_numbers(element(strategy, fields.matrices), to);
  if (lengths != nullptr) lengths[0] = static_cast<int>(count);
  SEXP given = element(strategy, fields.values);
  for (R_xlen_t o = 0; o < XLENGTH(outcomes); ++o) {
    SEXP outcome_values =
        TYPEOF(given) == VECSXP ? element(given, CHAR(STRING_ELT(outcomes, o))) : R_NilValue;
    const R_xlen_t n = copy_numbers(outcome_values, to == nullptr ? nullptr : to + count);
    if (lengths != nullptr) lengths[1 + o] = static_cast<int>(n);
    count += n;
  }
  return count;
}

bool all_finite(const double* x, R_xlen_t n) {
  // NA and NaN fail this test along with the infinities.
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

}  // namespace

Rcpp::List cohort_sets(Rcpp::List cohort) {
  CohortShape shape;
  shape.steps = count_of(cohort, "steps", 0);
  shape.sets = count_of(cohort, "sets", 1);
  Rcpp::NumericMatrix start(as_double_matrix(required_element(cohort, "shares")));
  shape.rows = start.nrow();
  shape.states = start.ncol();
  if (shape.rows == 0 || shape.states == 0) Rcpp::stop("The cohort has no rows or states.");
  shape.groups = count_of(cohort, "groups", 1);
  shape.matrix_count = count_of(cohort, "matrix_count", 1);
  shape.plan_durations = count_of(cohort, "plan_durations", 1);
  shape.clocks = count_of(cohort, "clock_levels", 1);
  const R_xlen_t n_s = shape.states;
  Rcpp::IntegerVector row_group = integers_of(cohort, "row_group", shape.rows);
  check_positions(row_group, shape.groups, "row_group");
  // A strategy of rates makes its rows as the cohort goes; any other reads
  // its matrices.
  const bool by_rates = !Rf_isNull(element(cohort, "rates"));
  std::optional<RateSource> rate_rows;
  Rcpp::NumericVector matrices;
  Rcpp::IntegerVector table_index;
  if (by_rates) {
    rate_rows.emplace(rate_source(cohort, shape));
  } else {
    matrices = doubles_of(cohort, "matrices",
                          n_s * n_s * shape.matrix_count * static_cast<R_xlen_t>(shape.sets));
    table_index = integers_of(cohort, "table_index", static_cast<R_xlen_t>(shape.groups) *
                                                         shape.steps * shape.plan_durations);
    check_positions(table_index, shape.matrix_count, "table_index");
  }
  Rcpp::IntegerVector spell = integers_of(cohort, "spell", n_s);
  Rcpp::List values(as_list(required_element(cohort, "values")));
  shape.outcomes = values.size();
  std::vector<OutcomeTables> tables;
  tables.reserve(shape.outcomes);
  for (R_xlen_t o = 0; o < shape.outcomes; ++o) {
    tables.push_back(outcome_tables(values[o], shape));
  }
  const R_xlen_t weight_count = (shape.steps + 1) * shape.outcomes;
  Rcpp::NumericVector state_weights = doubles_of(cohort, "state_weights", weight_count);
  Rcpp::NumericVector transition_weights =
      doubles_of(cohort, "transition_weights", weight_count);
  const bool detail = Rcpp::as<bool>(required_element(cohort, "detail"));

  const int n_steps = shape.steps;
  Rcpp::NumericMatrix mean = allocate_value_matrix(shape.outcomes, shape.sets);
  Rcpp::NumericMatrix state_values = allocate_value_matrix(weight_count, shape.sets);
  Rcpp::NumericMatrix transition_values = allocate_value_matrix(weight_count, shape.sets);
  Rcpp::NumericMatrix occupancy =
      allocate_value_matrix(detail ? n_s * (n_steps + 1) : 0, detail ? shape.sets : 0);
  Rcpp::NumericMatrix transitions =
      allocate_value_matrix(detail ? n_s * n_s * n_steps : 0, detail ? shape.sets : 0);

  std::vector<double> shares(static_cast<std::size_t>(shape.rows * n_s) * shape.clocks *
                             shape.sets, 0.0);
  for (int set = 0; set < shape.sets; ++set) {
    for (R_xlen_t r = 0; r < shape.rows; ++r) {
      double* row = shares.data() + share_offset(shape, set, 0, r);
      for (R_xlen_t s = 0; s < n_s; ++s) row[s] = start(r, s);
    }
  }
  // Sets are independent: each is carried through all steps in turn, so
  // that its tables are read in order. `before` holds a set's shares of the
  // step before, at the same places as in `shares`.
  std::vector<double> before(shares.size(), 0.0);
  const R_xlen_t set_shares = shape.rows * n_s * shape.clocks;
  std::vector<double> transition_sum(shape.outcomes);
  const bool any_transition_values =
      std::any_of(tables.begin(), tables.end(),
                  [](const OutcomeTables& table) { return table.has_transition; });
  // Without spells, values of transitions or the detail kept, a share only
  // moves along its row of the matrix.
  const bool moves_only = !detail && shape.clocks == 1 && !any_transition_values;
  InterruptClock clock;
  for (int set = 0; set < shape.sets; ++set) {
    const auto set_begin = static_cast<std::ptrdiff_t>(share_offset(shape, set, 0, 0));
    for (int t = 0; t <= n_steps; ++t) {
      if (t > 0) {
        std::copy(shares.begin() + set_begin, shares.begin() + set_begin + set_shares,
                  before.begin() + set_begin);
        std::fill(shares.begin() + set_begin, shares.begin() + set_begin + set_shares, 0.0);
        std::fill(transition_sum.begin(), transition_sum.end(), 0.0);
        if (by_rates) rate_rows->find_forces(shape, before.data(), set);
        double* moved = detail ? transitions.begin() +
                                     static_cast<R_xlen_t>(set) * transitions.nrow() +
                                     n_s * n_s * (t - 1)
                               : nullptr;
        for (R_xlen_t r = 0; r < shape.rows; ++r) {
          const R_xlen_t g = row_group[r] - 1;
          for (int d = 0; d < shape.clocks; ++d) {
            const double* from = before.data() + share_offset(shape, set, d, r);
            if (shape.clocks > 1 && !any_positive(from, n_s)) continue;
            const double* p =
                by_rates ? nullptr : matrix_at(shape, matrices, table_index, g, d, t, set);
            double* same_spell = shares.data() +
                                 share_offset(shape, set, std::min(d + 1, shape.clocks - 1), r);
            double* new_spell = shares.data() + share_offset(shape, set, 0, r);
            for (R_xlen_t i = 0; i < n_s; ++i) {
              const double share = from[i];
              if (share == 0) continue;
              // Row i of the matrix: read in place, or made from the rates.
              const double* row = by_rates ? rate_rows->row_of(r, i, d, t) : p + i;
              const R_xlen_t stride = by_rates ? 1 : n_s;
              if (moves_only) {
                for (R_xlen_t j = 0; j < n_s; ++j) new_spell[j] += share * row[stride * j];
                continue;
              }
              for (R_xlen_t j = 0; j < n_s; ++j) {
                const double move = share * row[stride * j];
                if (moved != nullptr) moved[i + n_s * j] += move;
                if (shape.clocks > 1 && spell[i] == spell[j]) {
                  same_spell[j] += move;
                } else {
                  new_spell[j] += move;
                }
                for (R_xlen_t o = 0; o < shape.outcomes; ++o) {
                  const OutcomeTables& table = tables[o];
                  if (!table.has_transition) continue;
                  const R_xlen_t tg = table.transition_groups == 1 ? 0 : g;
                  transition_sum[o] +=
                      move * table.transition[tg + table.transition_groups *
                                                       (i + n_s * j + n_s * n_s * set)];
                }
              }
            }
          }
        }
        for (R_xlen_t o = 0; o < shape.outcomes; ++o) {
          transition_values(t + (n_steps + 1) * o, set) = transition_sum[o];
        }
      }
      for (R_xlen_t o = 0; o < shape.outcomes; ++o) {
        state_values(t + (n_steps + 1) * o, set) =
            state_value_at(shape, tables[o], shares, row_group, set, t);
      }
      if (detail) {
        double* occupied = occupancy.begin() + static_cast<R_xlen_t>(set) * occupancy.nrow() +
                           n_s * t;
        for (int d = 0; d < shape.clocks; ++d) {
          for (R_xlen_t r = 0; r < shape.rows; ++r) {
            const double* share = shares.data() + share_offset(shape, set, d, r);
            for (R_xlen_t s = 0; s < n_s; ++s) occupied[s] += share[s];
          }
        }
      }
      clock.tick(shape.rows * shape.clocks * n_s * n_s);
    }
  }
  for (int set = 0; set < shape.sets; ++set) {
    for (R_xlen_t o = 0; o < shape.outcomes; ++o) {
      double total = 0;
      for (int t = 0; t <= n_steps; ++t) {
        const R_xlen_t at = t + (n_steps + 1) * o;
        total += state_weights[at] * state_values(at, set) +
                 transition_weights[at] * transition_values(at, set);
      }
      mean(o, set) = total;
    }
  }
  if (!detail) return named_list({{"mean", mean}});
  return named_list({{"mean", mean},
                     {"state_values", state_values},
                     {"transition_values", transition_values},
                     {"occupancy", occupancy},
                     {"transitions", transitions}});
}

Rcpp::List stacked_numbers(Rcpp::List values, SEXP first, SEXP outcomes, SEXP fields) {
  if (TYPEOF(first) != VECSXP) Rcpp::stop("The first set's strategies must be a list.");
  if (TYPEOF(outcomes) != STRSXP) Rcpp::stop("The outcomes must be names.");
  if (TYPEOF(fields) != STRSXP || XLENGTH(fields) != 2 || STRING_ELT(fields, 0) == NA_STRING ||
      STRING_ELT(fields, 1) == NA_STRING) {
    Rcpp::stop("The fields of numbers must be two names.");
  }
  const NumberFields number_fields{CHAR(STRING_ELT(fields, 0)), CHAR(STRING_ELT(fields, 1))};
  const R_xlen_t parts = 1 + XLENGTH(outcomes);
  Rcpp::IntegerVector lengths = allocate_codes(XLENGTH(first) * parts);
  R_xlen_t per_set = 0;
  for (R_xlen_t k = 0; k < XLENGTH(first); ++k) {
    per_set += numbers_of_strategy(VECTOR_ELT(first, k), outcomes, number_fields, nullptr,
                                   lengths.begin() + k * parts);
  }
  const R_xlen_t n_sets = values.size();
  Rcpp::NumericMatrix numbers = allocate_value_matrix(per_set, n_sets);
  Rcpp::IntegerVector stacked = allocate_codes(n_sets);
  InterruptClock clock;
  for (R_xlen_t set = 0; set < n_sets; ++set) {
    SEXP value = values[set];
    if (!compare_protected([&] { return same_strategies_form(value, first, number_fields); })) {
      continue;
    }
    double* column = numbers.begin() + set * per_set;
    bool finite = true;
    for (R_xlen_t k = 0; k < XLENGTH(value); ++k) {
      const R_xlen_t written =
          numbers_of_strategy(VECTOR_ELT(value, k), outcomes, number_fields, column);
      finite = finite && all_finite(column, written);
      column += written;
    }
    stacked[set] = finite ? 1 : 0;
    clock.tick(per_set + 1);
  }
  return named_list({{"numbers", numbers}, {"stacked", stacked}, {"lengths", lengths}});
}

}  // namespace mervak
