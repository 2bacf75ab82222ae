// Every unit of a strategy gets what iterating the one-step batch with the
// value vectors (0, current code) gives it: the same draws from the same
// rows (rows.h), the same warnings and errors in the same order, and one
// uniform number per unit and step when it has a row. With several
// strategies a unit draws one number when at least one of its strategies
// has a row for it, and every strategy that draws uses that number.
#include "simulation.h"

#include "r_safety.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace mervak {

// ---- State space -------------------------------------------------------------

namespace {

// Codes within a range this much wider than their count are collected
// through a table of the range; others by sorting.
constexpr R_xlen_t compact_range_factor = 4;
constexpr R_xlen_t compact_range_minimum = 4096;

std::vector<int> distinct_codes(const std::vector<CodeSpan>& spans) {
  int lowest = INT_MAX;
  int highest = INT_MIN;
  bool has_na = false;
  R_xlen_t count = 0;
  for (const CodeSpan& span : spans) {
    count += span.size;
    for (R_xlen_t i = 0; i < span.size; ++i) {
      const int code = span.data[i];
      if (code == NA_INTEGER) {
        has_na = true;
      } else {
        lowest = std::min(lowest, code);
        highest = std::max(highest, code);
      }
    }
  }
  std::vector<int> codes;
  if (lowest <= highest) {
    const R_xlen_t range = static_cast<R_xlen_t>(highest) - lowest + 1;
    if (range <= std::max(compact_range_minimum, compact_range_factor * count)) {
      std::vector<unsigned char> present(range, 0);
      for (const CodeSpan& span : spans) {
        for (R_xlen_t i = 0; i < span.size; ++i) {
          const int code = span.data[i];
          if (code != NA_INTEGER) present[static_cast<R_xlen_t>(code) - lowest] = 1;
        }
      }
      for (R_xlen_t k = 0; k < range; ++k) {
        if (present[k]) codes.push_back(static_cast<int>(lowest + k));
      }
    } else {
      codes.reserve(count);
      for (const CodeSpan& span : spans) {
        for (R_xlen_t i = 0; i < span.size; ++i) {
          if (span.data[i] != NA_INTEGER) codes.push_back(span.data[i]);
        }
      }
      std::sort(codes.begin(), codes.end());
      codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    }
  }
  if (has_na) codes.push_back(NA_INTEGER);
  return codes;
}

CodeSpan span_of(const std::vector<int>& codes) {
  return {codes.data(), static_cast<R_xlen_t>(codes.size())};
}

}  // namespace

StateSpace::StateSpace(const std::vector<CodeSpan>& codes)
    : codes_(distinct_codes(codes)), index_(span_of(codes_)) {}

StateSpace::StateSpace(std::initializer_list<CodeSpan> codes)
    : StateSpace(std::vector<CodeSpan>(codes)) {}

// ---- Sinks -------------------------------------------------------------------

TrajectorySink::TrajectorySink(int strategy, const StateSpace& space, int* out)
    : strategy_(strategy), space_(space), out_(out) {}

void TrajectorySink::start(int strategy, StateColumn states) {
  if (strategy == strategy_) write(0, states);
}

void TrajectorySink::step(int strategy, int step, StateColumn /* before */,
                          StateColumn after) {
  if (strategy == strategy_) write(step, after);
}

void TrajectorySink::write(int step, StateColumn states) {
  int* column = out_ + static_cast<R_xlen_t>(step) * states.units;
  const int* codes = space_.codes().data();
  for (R_xlen_t i = 0; i < states.units; ++i) column[i] = codes[states.states[i]];
}

OccupancySink::OccupancySink(int strategy, int state_count, int* counts)
    : strategy_(strategy),
      state_count_(state_count),
      counts_(counts),
      lanes_(lanes_for(state_count)) {}

void OccupancySink::start(int strategy, StateColumn states) {
  if (strategy == strategy_) count(0, states);
}

void OccupancySink::step(int strategy, int step, StateColumn /* before */,
                         StateColumn after) {
  if (strategy == strategy_) count(step, after);
}

void OccupancySink::count(int step, StateColumn states) {
  int* counts = counts_ + static_cast<R_xlen_t>(step) * state_count_;
  const int* of_unit = states.states;
  count_in_lanes(states.units, state_count_, [of_unit](R_xlen_t i) { return of_unit[i]; },
                 lanes_, counts);
}

ClockSink::ClockSink(int strategy, int* out) : strategy_(strategy), out_(out) {}

void ClockSink::start(int strategy, StateColumn states) {
  if (strategy != strategy_) return;
  std::fill(out_, out_ + states.units, 0);
}

void ClockSink::step(int strategy, int step, StateColumn /* before */,
                     StateColumn after) {
  if (strategy != strategy_ || after.clocks == nullptr) return;
  std::copy(after.clocks, after.clocks + after.units,
            out_ + static_cast<R_xlen_t>(step) * after.units);
}

// ---- Building a run ------------------------------------------------------------

namespace {

// Checks every index the loop will follow, so that none reads past an end.
void check_plan(R_xlen_t units, const Rcpp::IntegerVector& groups,
                const Rcpp::IntegerMatrix& table_index, R_xlen_t table_count,
                int steps) {
  if (steps < 0) Rcpp::stop("`steps` must be 0 or more.");
  if (steps == INT_MAX) Rcpp::stop("`steps` is too large.");
  const int group_count = table_index.nrow();
  // No groups at all puts every unit in the first group.
  if (groups.size() != units && !(groups.size() == 0 && group_count >= 1)) {
    Rcpp::stop("`groups` must give one group for each unit.");
  }
  for (const int g : groups) {
    if (g == NA_INTEGER || g < 1 || g > group_count) {
      Rcpp::stop("Every group must have a row of the table index.");
    }
  }
  if (table_index.ncol() < steps) {
    Rcpp::stop("The table index must have a column for every step.");
  }
  const R_xlen_t used = static_cast<R_xlen_t>(group_count) * steps;
  const int* index = table_index.begin();
  for (R_xlen_t k = 0; k < used; ++k) {
    if (index[k] == NA_INTEGER || index[k] < 1 || index[k] > table_count) {
      Rcpp::stop("The table index names a transition matrix that is not there.");
    }
  }
}

// A matrix whose rows are drawn from fewer times than this per row, at
// most, reads its rows in place: building a row's table would cost more
// than the draws it saves.
constexpr double tabled_draws_per_row = 32;

// The most draws each of `count` matrices can serve: for every group, the
// units of the group times the steps (and times in state: the first
// `columns` columns of the table index) at which it draws from the matrix.
// Indexes out of range count nothing (check_plan refuses them).
std::vector<double> draws_by_matrix(R_xlen_t units,
                                    const Rcpp::IntegerVector& groups,
                                    const Rcpp::IntegerMatrix& table_index,
                                    R_xlen_t count, int columns) {
  const int group_count = table_index.nrow();
  std::vector<double> group_units(group_count, 0.0);
  if (groups.size() == 0) {
    if (group_count > 0) group_units[0] = static_cast<double>(units);
  } else {
    for (const int g : groups) {
      if (g != NA_INTEGER && g >= 1 && g <= group_count) group_units[g - 1] += 1.0;
    }
  }
  std::vector<double> draws(count, 0.0);
  const R_xlen_t used =
      static_cast<R_xlen_t>(group_count) * std::min(columns, table_index.ncol());
  const int* index = table_index.begin();
  for (R_xlen_t k = 0; k < used; ++k) {
    if (index[k] != NA_INTEGER && index[k] >= 1 && index[k] <= count) {
      draws[index[k] - 1] += group_units[k % group_count];
    }
  }
  return draws;
}

// The codes of an element of a plan's lists as integers; a converted copy
// is kept alive in `kept`.
CodeSpan kept_codes(SEXP codes, std::vector<Rcpp::RObject>& kept) {
  SEXP converted = as_integer_vector(codes);
  if (converted != codes) kept.emplace_back(converted);
  return {INTEGER(converted), XLENGTH(converted)};
}

// A transition matrix of a plan's list as doubles; a converted copy is
// kept alive in `kept`.
MatrixView kept_matrix(SEXP matrix, std::vector<Rcpp::RObject>& kept) {
  SEXP converted = as_double_matrix(matrix);
  if (converted != matrix) kept.emplace_back(converted);
  return {REAL(converted), Rf_nrows(converted), Rf_ncols(converted)};
}

}  // namespace

// The index of each distinct vector of row codes, made once: the matrices
// of a plan that share their row codes share the R vector.
std::shared_ptr<const CodeIndex> Simulation::RowIndexes::of(CodeSpan codes) {
  const auto found = by_codes.find(codes.data);
  if (found != by_codes.end() && found->second.first == codes.size) {
    return found->second.second;
  }
  auto index = std::make_shared<const CodeIndex>(codes);
  by_codes[codes.data] = {codes.size, index};
  return index;
}

Simulation::Simulation(Rcpp::IntegerVector start_codes,
                       Rcpp::IntegerVector groups,
                       const std::vector<StrategyPlan>& strategies, int steps)
    : Simulation(start_codes, groups, strategies, steps, Spells{}, false) {}

Simulation::Simulation(Rcpp::IntegerVector start_codes,
                       Rcpp::IntegerVector groups,
                       const std::vector<StrategyPlan>& strategies, int steps,
                       const Spells& spells, bool track_clocks)
    : start_codes_(start_codes),
      groups_(groups),
      steps_(steps),
      space_(std::vector<CodeSpan>{}) {
  std::vector<CodeSpan> codes{span_of(start_codes)};
  const std::vector<int> marks{-1, NA_INTEGER};
  codes.push_back(span_of(marks));
  strategies_.reserve(strategies.size());
  for (const StrategyPlan& plan : strategies) {
    const R_xlen_t count = plan.matrices.size();
    if (plan.from_codes.size() != count || plan.to_codes.size() != count) {
      Rcpp::stop("Every transition matrix needs its row codes and column codes.");
    }
    if (plan.durations < 1) Rcpp::stop("`durations` must be 1 or more.");
    Strategy strategy{{}, plan.table_index, plan.durations, plan.unit_rows,
                      plan.row_codes, {}, plan.rates, {},
                      {plan.matrices, plan.from_codes, plan.to_codes}};
    strategy.tables.reserve(count);
    clocks_kept_ = clocks_kept_ || plan.durations > 1 || plan.unit_rows != R_NilValue ||
                   (plan.rates && plan.rates->reads_time_in_state());
    const int columns = steps > 0 && plan.durations > INT_MAX / steps
                            ? INT_MAX
                            : steps * plan.durations;
    const std::vector<double> draws =
        draws_by_matrix(units(), groups, plan.table_index, count, columns);
    RowIndexes indexes;
    for (R_xlen_t k = 0; k < count; ++k) {
      // Each conversion is kept alive before the next one allocates; the
      // elements that need none are kept alive by the plan's lists.
      const CodeSpan to = kept_codes(VECTOR_ELT(plan.to_codes, k), strategy.kept);
      const CodeSpan from = kept_codes(VECTOR_ELT(plan.from_codes, k), strategy.kept);
      const MatrixView matrix = kept_matrix(VECTOR_ELT(plan.matrices, k), strategy.kept);
      const bool tabled = draws[k] >= tabled_draws_per_row * std::max(1, matrix.nrow);
      strategy.tables.push_back(
          Table{MatrixRows(matrix, from, to, indexes.of(from), tabled), {}, {}});
    }
    if (steps > 0 && plan.durations > INT_MAX / steps) {
      Rcpp::stop("Too many times in state for the steps of the run.");
    }
    check_plan(units(), groups, plan.table_index, count, steps * plan.durations);
    strategies_.push_back(std::move(strategy));
  }
  for (const Strategy& strategy : strategies_) {
    for (const Table& table : strategy.tables) {
      codes.push_back(table.rows.from_codes());
      codes.push_back(table.rows.to_codes());
    }
    codes.push_back(span_of(strategy.row_codes));
  }
  space_ = StateSpace(codes);
  for (Strategy& strategy : strategies_) {
    for (const int code : strategy.row_codes) {
      strategy.state_of_row_column.push_back(space_.state_of(code));
    }
    strategy.row_column_of_state.assign(space_.size(), -1);
    for (std::size_t c = 0; c < strategy.state_of_row_column.size(); ++c) {
      const int state = strategy.state_of_row_column[c];
      if (state >= 0 && strategy.row_column_of_state[state] < 0) {
        strategy.row_column_of_state[state] = static_cast<int>(c);
      }
    }
  }
  no_row_state_ = space_.state_of(-1);
  missing_state_ = space_.state_of(NA_INTEGER);
  // The tables no longer move: their slots can be pointed to.
  for (Strategy& strategy : strategies_) {
    for (Table& table : strategy.tables) make_ready(table);
  }
  share_samplers();
  clocks_kept_ = clocks_kept_ || track_clocks;
  make_spells(spells);
}

namespace {

bool same_span(CodeSpan a, CodeSpan b) {
  return a.size == b.size && (a.data == b.data || std::equal(a.data, a.data + a.size, b.data));
}

}  // namespace

// Links every plain table to the first plain table that reads the same
// matrix with the same codes in the same way: the draws of both are made by
// the same samplers, whose rows are the same.
void Simulation::share_samplers() {
  std::unordered_map<const double*, std::vector<Table*>> by_matrix;
  for (Strategy& strategy : strategies_) {
    for (Table& table : strategy.tables) {
      if (!table.plain) continue;
      const MatrixView matrix = table.rows.matrix();
      std::vector<Table*>& earlier = by_matrix[matrix.data];
      for (Table* other : earlier) {
        const MatrixView shared = other->rows.matrix();
        if (shared.nrow == matrix.nrow && shared.ncol == matrix.ncol &&
            same_span(other->rows.from_codes(), table.rows.from_codes()) &&
            same_span(other->rows.to_codes(), table.rows.to_codes()) &&
            other->rows.reads_in_place() == table.rows.reads_in_place()) {
          table.drawn_like = other;
          break;
        }
      }
      if (table.drawn_like == nullptr) earlier.push_back(&table);
    }
  }
}

// Every state its own spell (numbered from 0), then the states of each
// declared spell share the number of the spell's first state.
void Simulation::make_spells(const Spells& spells) {
  if (spells.spell_codes.size() != spells.spell_ids.size()) {
    Rcpp::stop("Every spell code needs the number of its spell.");
  }
  spell_of_state_.resize(space_.size());
  for (int state = 0; state < space_.size(); ++state) spell_of_state_[state] = state;
  std::vector<std::pair<int, int>> first_state;  // (spell id, state)
  for (R_xlen_t i = 0; i < spells.spell_codes.size(); ++i) {
    const int state = space_.state_of(spells.spell_codes[i]);
    if (state < 0) continue;  // a state the run never has
    const int id = spells.spell_ids[i];
    auto found = std::find_if(first_state.begin(), first_state.end(),
                              [id](const auto& entry) { return entry.first == id; });
    if (found == first_state.end()) {
      first_state.emplace_back(id, state);
    } else {
      spell_of_state_[state] = found->second;
    }
  }
}

// A unit that stays in its spell has spent one more step there; one that
// changes spell starts again from 0.
void Simulation::advance_clocks(const int* before, const int* after,
                                int* clocks) const {
  const int* spell = spell_of_state_.data();
  const R_xlen_t n = units();
  for (R_xlen_t i = 0; i < n; ++i) {
    const bool stays = spell[before[i]] == spell[after[i]];
    clocks[i] = stays ? clocks[i] + (clocks[i] < INT_MAX) : 0;
  }
}

// The row position of every state in the row codes of `table`, made once
// per vector of row codes.
const Simulation::RowsOfStates& Simulation::rows_of_states(const MatrixRows& table) {
  const CodeSpan from_codes = table.from_codes();
  const auto found = rows_of_states_.find(from_codes.data);
  if (found != rows_of_states_.end()) return found->second;
  RowsOfStates rows;
  rows.row_of_state.resize(space_.size());
  for (int state = 0; state < space_.size(); ++state) {
    const R_xlen_t j = table.position_of(space_.code_of(state));
    rows.row_of_state[state] = static_cast<int>(j);
    rows.last_row = std::max(rows.last_row, static_cast<int>(j));
  }
  return rows_of_states_.emplace(from_codes.data, std::move(rows)).first->second;
}

// The state of every column code of a vector, made once per vector.
const std::vector<int>& Simulation::states_of_columns(CodeSpan to_codes) {
  const auto found = states_of_columns_.find(to_codes.data);
  if (found != states_of_columns_.end()) return found->second;
  std::vector<int> states(to_codes.size);
  for (R_xlen_t c = 0; c < to_codes.size; ++c) {
    states[c] = space_.state_of(to_codes.data[c]);
  }
  return states_of_columns_.emplace(to_codes.data, std::move(states)).first->second;
}

void Simulation::make_ready(Table& table) {
  table.rows_of_states = &rows_of_states(table.rows);
  const bool rows_exist = table.rows_of_states->last_row < table.rows.row_count();
  table.state_of_column = &states_of_columns(table.rows.to_codes());
  // A draw that selects no column keeps column 0, which needs a code too.
  const R_xlen_t columns = std::max(1, table.rows.column_count());
  table.plain = rows_exist && table.rows.to_codes().size >= columns;
  if (table.plain && !table.rows.reads_in_place()) {
    table.sampler_of_state.assign(space_.size(), nullptr);
  }
}

// ---- The loop ----------------------------------------------------------------------

namespace {

// Units whose draws are made together when every table is plain: their
// samplers are found and their uniform numbers drawn first, then their next
// states selected, in a loop that calls nothing outside this file.
constexpr R_xlen_t plain_window = 256;

// R's NA (a NaN with the payload 1954) without a call into R.
inline bool is_na_double(double x) {
  if (!std::isnan(x)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<std::uint32_t>(bits) == 1954;
}

}  // namespace

// The state of the column a unit selects from its own row; every column of
// such rows has a code.
inline int Simulation::next_state_of_row(const Strategy& strategy,
                                         const RowSampler& sampler,
                                         double u) const {
  const int column = sampler.select(u, 0);
  return strategy.state_of_row_column[column];
}

// Every unit's own row for the coming step from the strategy's R function,
// given the codes and clocks of the units now.
Rcpp::NumericMatrix Simulation::rows_for_step(int k, const int* states,
                                              const int* clocks, int step) const {
  const Strategy& strategy = strategies_[k];
  const R_xlen_t n = units();
  Rcpp::IntegerVector codes = allocate_codes(n);
  for (R_xlen_t i = 0; i < n; ++i) codes[i] = space_.code_of(states[i]);
  Rcpp::IntegerVector times = allocate_codes(n);
  std::copy(clocks, clocks + n, times.begin());
  Rcpp::NumericMatrix rows = call_unit_rows(strategy.unit_rows, codes, times, step);
  const R_xlen_t columns = strategy.row_codes.size();
  if (rows.nrow() != n || rows.ncol() != columns || columns == 0) {
    Rcpp::stop("The function of per-unit rows must give one row per unit and one column per state.");
  }
  return rows;
}

// The rates read from occupancy for the coming step, from the states of
// the strategy's own units now (nullptr when its rates read none). Units
// in a state with no rates count nowhere.
const double* Simulation::forces_of_step(int k, const int* states, RateStepRows& made) const {
  const Strategy& strategy = strategies_[k];
  const RateRows& rates = *strategy.rates;
  if (!rates.reads_occupancy()) return nullptr;
  made.counts.assign(rates.count_cells(), 0.0);
  made.forces.assign(rates.force_cells(), 0.0);
  const R_xlen_t n = units();
  for (R_xlen_t i = 0; i < n; ++i) {
    const int column = strategy.row_column_of_state[states[i]];
    if (column >= 0) rates.add_to_counts(i, column, 1.0, made.counts.data());
  }
  rates.forces(made.counts.data(), made.forces.data());
  return made.forces.data();
}

// Every unit's row for the coming step from the strategy's rates, unit
// after unit, or one row per key shared by the units with that key. Units
// in a state with no rates of the model get no row (NA first).
Simulation::UnitRows Simulation::rows_from_rates(int k, const int* states, const int* clocks,
                                                 int step, RateStepRows& made) const {
  const Strategy& strategy = strategies_[k];
  const RateRows& rates = *strategy.rates;
  if (rates.profiled()) return rows_by_profile(k, states, step, made);
  const R_xlen_t n = units();
  const int columns = rates.columns();
  made.rates.resize(columns);
  const double* forces = forces_of_step(k, states, made);
  if (!rates.keyed()) {
    made.rows.resize(static_cast<std::size_t>(n) * columns);
    for (R_xlen_t i = 0; i < n; ++i) {
      const int column = strategy.row_column_of_state[states[i]];
      double* row = made.rows.data() + i * columns;
      if (column < 0) {
        row[0] = NA_REAL;
      } else if (!rates.fill(i, column, step, clocks == nullptr ? 0 : clocks[i], row, 1,
                             made.rates.data(), forces)) {
        refuse_rate_row(k, states, i, step);
      }
    }
    return UnitRows{made.rows.data(), n, columns, columns, 1};
  }
  // Slot 0 is the row of units with no row.
  made.slot_of_key.assign(rates.key_count(), -1);
  made.slot_of_unit.resize(n);
  made.rows.assign(columns, NA_REAL);
  rates.rows_at_time(step, made.time_rows);
  for (R_xlen_t i = 0; i < n; ++i) {
    const int column = strategy.row_column_of_state[states[i]];
    if (column < 0) {
      made.slot_of_unit[i] = 0;
      continue;
    }
    const int clock = clocks == nullptr ? 0 : clocks[i];
    int& slot = made.slot_of_key[rates.key_of(i, column, step, clock, made.time_rows.data())];
    if (slot < 0) {
      slot = static_cast<int>(made.rows.size() / columns);
      made.rows.resize(made.rows.size() + columns);
      if (!rates.fill(i, column, step, clock, made.rows.data() + made.rows.size() - columns, 1,
                      made.rates.data(), forces)) {
        refuse_rate_row(k, states, i, step);
      }
    }
    made.slot_of_unit[i] = slot;
  }
  // The rows no longer move: each slot's sampler reads its row.
  const std::size_t slots = made.rows.size() / columns;
  made.samplers.clear();
  made.samplers.reserve(slots);
  made.samplers.push_back(RowSampler::reading(RowView{made.rows.data(), 1, columns}));
  for (std::size_t slot = 1; slot < slots; ++slot) {
    made.samplers.push_back(RowSampler::tabled(RowView{made.rows.data() + slot * columns, 1, columns}));
  }
  return UnitRows{made.rows.data(), n, columns, columns, 1, made.slot_of_unit.data(),
                  made.samplers.data()};
}

// The rows of the step for the profiles and states of the units: each
// made once, from the profile's first unit, as running sums that never
// decrease (each the largest so far), so that the first column whose sum
// reaches u is the number of columns whose sums lie below it.
namespace {

// Every row of the profiles and states is made at a step when there are
// at least this many units per row: making a row costs about as much as
// reading this many units to find the rows they use.
constexpr double rows_made_per_unit_read = 16;

}  // namespace

Simulation::UnitRows Simulation::rows_by_profile(int k, const int* states, int step,
                                                 RateStepRows& made) const {
  const Strategy& strategy = strategies_[k];
  const RateRows& rates = *strategy.rates;
  const R_xlen_t n = units();
  const int columns = rates.columns();
  const std::size_t keys = static_cast<std::size_t>(rates.profile_count()) * columns;
  const int* profile_of = rates.profile_of_unit();
  const int* column_of_state = strategy.row_column_of_state.data();
  made.rates.resize(columns);
  const double* forces = forces_of_step(k, states, made);
  // Each key's sums padded to a multiple of four with +Inf, which no
  // number reaches (see first_reaching()).
  const int stride = (columns + 3) / 4 * 4;
  made.rows.resize(keys * columns);
  made.sums.assign(keys * stride, R_PosInf);
  // The keys the units draw from; units in a state with no rates mark the
  // last one. With many units per key, every row is made, which costs less
  // than finding the keys used.
  made.used_keys.clear();
  if (static_cast<double>(keys) * rows_made_per_unit_read <= n) {
    made.used.assign(keys + 1, 1);
    for (std::size_t key = 0; key < keys; ++key) made.used_keys.push_back(key);
  } else {
    made.used.assign(keys + 1, 0);
    unsigned char* used = made.used.data();
    for (R_xlen_t i = 0; i < n; ++i) {
      const int column = column_of_state[states[i]];
      used[column < 0 ? keys : static_cast<std::size_t>(profile_of[i]) * columns + column] = 1;
    }
    for (std::size_t key = 0; key < keys; ++key) {
      if (used[key]) made.used_keys.push_back(key);
    }
  }
  std::vector<unsigned char> failed;
  for (const std::size_t key : made.used_keys) {
    const int profile = static_cast<int>(key / columns);
    const int from = static_cast<int>(key % columns);
    double* row = made.rows.data() + key * columns;
    if (!rates.fill(rates.unit_of_profile(profile), from, step, 0, row, 1, made.rates.data(),
                    forces)) {
      failed.resize(keys, 0);
      failed[key] = 1;
    }
    double* sums = made.sums.data() + key * stride;
    double sum = 0.0;
    double reached = R_NegInf;
    for (int c = 0; c < columns; ++c) {
      sum += row[c];
      // NaN never reaches a number: the largest so far stays.
      if (sum > reached) reached = sum;
      sums[c] = reached;
    }
  }
  if (!failed.empty()) refuse_profile_row(k, states, step, failed);
  UnitRows made_rows;
  made_rows.first = made.rows.data();
  made_rows.units = n;
  made_rows.columns = columns;
  made_rows.profiles = profile_of;
  made_rows.column_of_state = column_of_state;
  made_rows.sums = made.sums.data();
  made_rows.sums_stride = stride;
  return made_rows;
}

// A row of a profile and state that could not be made, reported for the
// first unit that would draw from such a row (none: no error).
void Simulation::refuse_profile_row(int k, const int* states, int step,
                                    const std::vector<unsigned char>& failed) const {
  const Strategy& strategy = strategies_[k];
  const RateRows& rates = *strategy.rates;
  const int columns = rates.columns();
  const int* profile_of = rates.profile_of_unit();
  for (R_xlen_t i = 0; i < units(); ++i) {
    const int column = strategy.row_column_of_state[states[i]];
    if (column < 0) continue;
    if (failed[static_cast<std::size_t>(profile_of[i]) * columns + column]) {
      refuse_rate_row(k, states, i, step);
    }
  }
}

// The keys of strategy k's rows per profile and state at this step whose
// running sums are those of strategy k - 1's, bit for bit, both made for
// units of theirs (see UnitRows::like_before); nullptr when the two
// strategies' profiles, columns or states of columns differ.
const unsigned char* Simulation::rows_like_before(int k, const std::vector<UnitRows>& unit_rows,
                                                  std::vector<RateStepRows>& made) const {
  const UnitRows& rows = unit_rows[k];
  const UnitRows& earlier = unit_rows[k - 1];
  const RateRows& rates = *strategies_[k].rates;
  const RateRows& earlier_rates = *strategies_[k - 1].rates;
  RateStepRows& own = made[k];
  if (own.reads_like_before < 0) {
    const R_xlen_t n = units();
    const int states = space_.size();
    own.reads_like_before =
        rows.columns == earlier.columns && rows.sums_stride == earlier.sums_stride &&
        rates.profile_count() == earlier_rates.profile_count() &&
        std::equal(rows.profiles, rows.profiles + n, earlier.profiles) &&
        std::equal(rows.column_of_state, rows.column_of_state + states,
                   earlier.column_of_state) &&
        strategies_[k].state_of_row_column == strategies_[k - 1].state_of_row_column;
  }
  if (!own.reads_like_before) return nullptr;
  const std::vector<unsigned char>& earlier_used = made[k - 1].used;
  const std::size_t keys = own.used.size();
  const std::size_t columns = rows.columns;
  own.like_before.assign(keys, 0);
  for (const std::size_t key : own.used_keys) {
    if (!earlier_used[key]) continue;
    const std::size_t stride = rows.sums_stride;
    own.like_before[key] =
        std::memcmp(rows.sums + key * stride, earlier.sums + key * stride,
                    columns * sizeof(double)) == 0;
  }
  return own.like_before.data();
}

void Simulation::refuse_rate_row(int k, const int* states, R_xlen_t unit, int step) const {
  const Strategy& strategy = strategies_[k];
  refuse_rates_over_one(*strategy.rates, strategy.row_column_of_state[states[unit]],
                        space_.code_of(states[unit]), unit, step);
}

[[gnu::always_inline]] inline int Simulation::next_state(const Table& table, const RowSampler& sampler,
                                  double u) const {
  const int column = sampler.select(u, 0);
  const std::vector<int>& state_of_column = *table.state_of_column;
  if (column < static_cast<R_xlen_t>(state_of_column.size())) {
    return state_of_column[column];
  }
  missing_column_code(table.rows.to_codes(), column);
  return missing_state_;
}

// Moves units [begin, end) of every strategy one step, window by window.
// For each unit of a window in turn, the samplers of its strategies are
// found (building a row's sampler can raise the row-index error) and its
// uniform number drawn; then the next states of the window's units are
// selected (a column without a code raises a warning). A window of one unit
// is the order of the per-unit routine; a wider window is used only when
// every table is plain, so that nothing can happen between the draws and
// the selections that would show their order. FixedCount is the number of
// strategies when known at compile time (1 or 2), else 0.
template <int FixedCount>
void Simulation::move_units(R_xlen_t begin, R_xlen_t end,
                            R_xlen_t window_units, const StepTables& tables,
                            const std::vector<const int*>& before,
                            const std::vector<int*>& after,
                            const std::vector<const int*>& clocks,
                            const std::vector<UnitRows>& unit_rows,
                            Window& window) {
  const int count = FixedCount > 0 ? FixedCount : strategy_count();
  const int* group_of = groups_.size() == 0 ? nullptr : groups_.begin();
  const RowSampler** samplers = window.samplers.data();
  Table** drawn_from = window.tables.data();
  double* uniforms = window.uniforms.data();
  for (R_xlen_t first = begin; first < end; first += window_units) {
    const R_xlen_t width = std::min(window_units, end - first);
    for (R_xlen_t w = 0; w < width; ++w) {
      const R_xlen_t i = first + w;
      const int group = group_of == nullptr ? 0 : group_of[i] - 1;
      bool draws = false;
      for (int k = 0; k < count; ++k) {
        if (unit_rows[k].sums != nullptr) {
          // The row of the unit's profile and state, read in place, unless
          // the unit has left or is in a state with no rates.
          const UnitRows& rows = unit_rows[k];
          const int state = before[k][i];
          const int column = state == no_row_state_ ? -1 : rows.column_of_state[state];
          if (column >= 0) {
            const std::ptrdiff_t key =
                static_cast<std::ptrdiff_t>(rows.profiles[i]) * rows.columns + column;
            window.unit_samplers[w * count + k] = RowSampler::reading(
                RowView{rows.first + key * rows.columns, 1, rows.columns});
          }
          samplers[w * count + k] = column < 0 ? nullptr : &window.unit_samplers[w * count + k];
          drawn_from[w * count + k] = nullptr;
          draws = draws || column >= 0;
          continue;
        }
        if (unit_rows[k].slot_samplers != nullptr) {
          // A row shared by the units of its key, unless the unit has left
          // or is in a state with no rates.
          const UnitRows& rows = unit_rows[k];
          const int slot = rows.slots[i];
          const bool left = before[k][i] == no_row_state_ || slot == 0;
          samplers[w * count + k] = left ? nullptr : &rows.slot_samplers[slot];
          drawn_from[w * count + k] = nullptr;
          draws = draws || !left;
          continue;
        }
        if (unit_rows[k].first != nullptr) {
          // A row of the unit's own, unless the unit has left or its row
          // starts with NA (no row): it then gets the no-row state.
          const UnitRows& rows = unit_rows[k];
          const double* row =
              rows.first + (rows.slots == nullptr ? i : rows.slots[i]) * rows.unit_step;
          const bool left = before[k][i] == no_row_state_ || is_na_double(row[0]);
          window.unit_samplers[w * count + k] =
              RowSampler::reading(RowView{row, rows.column_step, rows.columns});
          samplers[w * count + k] = left ? nullptr : &window.unit_samplers[w * count + k];
          drawn_from[w * count + k] = nullptr;
          draws = draws || !left;
          continue;
        }
        Table* table = tables[k][group];
        if (clocks[k] != nullptr) {
          // Blocks of groups by time in state, the last one for longer.
          const std::size_t groups = tables[k].size() / strategies_[k].durations;
          const int d = std::min(clocks[k][i], strategies_[k].durations - 1);
          table = tables[k][group + groups * d];
        }
        const int row = table->rows_of_states->row_of_state[before[k][i]];
        const RowSampler* sampler = nullptr;
        if (row >= 0 && table->rows.reads_in_place()) {
          // Rows drawn from a few times are read where they are.
          RowSampler& reading = window.unit_samplers[w * count + k];
          reading = table->rows.reading_sampler(row);
          sampler = &reading;
        } else if (row >= 0) {
          sampler = &table->rows.sampler(*table->rows.slot_at(row));
        }
        samplers[w * count + k] = sampler;
        drawn_from[w * count + k] = table;
        draws = draws || sampler != nullptr;
      }
      uniforms[w] = draws ? window.stream->next() : 0.0;
    }
    for (R_xlen_t w = 0; w < width; ++w) {
      for (int k = 0; k < count; ++k) {
        const RowSampler* sampler = samplers[w * count + k];
        const Table* table = drawn_from[w * count + k];
        after[k][first + w] =
            sampler == nullptr ? no_row_state_
            : table == nullptr ? next_state_of_row(strategies_[k], *sampler, uniforms[w])
                               : next_state(*table, *sampler, uniforms[w]);
      }
    }
  }
}

// ---- The loop of plain runs ----------------------------------------------------
//
// A run whose strategies all draw from plain tables (no rows of units, no
// rates) can raise no warning and no error while it moves its units: each
// unit finds the row of every strategy, draws its number when one of them
// has a row, and selects its next states, in a loop that calls nothing
// outside this file. The numbers, rows and columns are those of move_units.

namespace {

// The numbers of a plain run: R's Mersenne-Twister or L'Ecuyer-CMRG made
// inline, or any generator through the stream.
struct InlineNumbers {
  UniformStream* stream;
  [[gnu::always_inline]] double operator()() const { return stream->next_inline(); }
};

struct StreamNumbers {
  UniformStream* stream;
  [[gnu::always_inline]] double operator()() const { return stream->next(); }
};

}  // namespace

// The column that a unit in `state` selects with `u` from its row of a
// plain table, the first time it draws from a row of a table that keeps
// samplers (the sampler is built when no unit has drawn from the row yet,
// and noted for the state), or at every draw from rows read in place.
[[gnu::noinline]] int Simulation::plain_column(const PlainTable& table, int state, double u) {
  const int row = table.row_of_state[state];
  if (table.slots == nullptr) {
    return RowSampler::select_in_place(table.rows->row_view(row), u, 0);
  }
  const RowSampler& sampler = table.rows->sampler(table.slots[row]);
  table.sampler_of_state[state] = &sampler;
  return sampler.select(u, 0);
}

// The column of a draw whose u lies beyond the sum of its flat guide
// entry: the row's sampler goes on from its own guide entry.
[[gnu::noinline]] int Simulation::flat_miss(const PlainTable& table, int state, double u) {
  return table.state_of_column[table.sampler_of_state[state]->select(u, 0)];
}

namespace {

// The most entries of a flat guide table (16 bytes each), and the widest
// rows it serves (wider rows are drawn through their samplers' indexes).
constexpr std::size_t most_flat_entries = std::size_t{1} << 16;
constexpr int flat_columns = 64;

}  // namespace

// The flat guide of a plain table whose rows keep samplers: for every
// state's row, a guide table over the row's running sums (the sampler's),
// its columns given as states, all in one array indexed by state and
// slice, so that most draws read one entry and no sampler. Short rows get
// more slices than their samplers' guides, so that fewer draws go on past
// their entry. The samplers of all the rows that states name are built
// here, as their first draws would build them. Rows drawn otherwise (sums
// that decrease somewhere, wide rows) keep entries of -Inf; tables whose
// flat guide would be too large get none.
void Simulation::make_flat_guide(Table& table) {
  table.flat_tried = true;
  if (table.rows.reads_in_place()) return;
  const int state_count = space_.size();
  const std::vector<int>& row_of_state = table.rows_of_states->row_of_state;
  const std::vector<int>& state_of_column = *table.state_of_column;
  bool guided = false;
  for (int state = 0; state < state_count; ++state) {
    const int row = row_of_state[state];
    if (row < 0) continue;
    const RowSampler& sampler = table.rows.sampler(*table.rows.slot_at(row));
    table.sampler_of_state[state] = &sampler;
    guided = guided || sampler.guided_sums() != nullptr;
  }
  const int columns = table.rows.column_count();
  if (!guided || columns > flat_columns) return;
  // A power of two, so that u * slices is exact (see RowSampler::slice_of).
  int slices = 1;
  while (slices < std::max(16 * columns, 256)) slices *= 2;
  if (static_cast<std::size_t>(state_count) * slices > most_flat_entries) return;
  table.flat.assign(static_cast<std::size_t>(state_count) * slices,
                    FlatEntry{R_NegInf, 0, 0});
  const double width = 1.0 / slices;
  for (int state = 0; state < state_count; ++state) {
    const RowSampler* sampler = table.sampler_of_state[state];
    const double* sums = sampler == nullptr ? nullptr : sampler->guided_sums();
    if (sums == nullptr) continue;
    const int ncol = sampler->columns();
    FlatEntry* flat = table.flat.data() + static_cast<std::size_t>(state) * slices;
    int c = 0;
    for (int j = 0; j < slices; ++j) {
      // The first column whose sum reaches the slice's start, j / slices
      // (exact); a slice that no column reaches keeps -Inf and is never
      // taken.
      while (c < ncol && sums[c] < j * width) ++c;
      if (c < ncol) flat[j] = FlatEntry{sums[c], state_of_column[c], c};
      else flat[j] = FlatEntry{R_NegInf, 0, c};
    }
  }
  table.flat_slices = slices;
}

// The table a unit draws from among a strategy's tables of the step, by
// its group (`group_of` nullptr: the first) and, when the strategy's tables
// depend on time in state (`clocks` not nullptr), its clock: blocks of
// `groups` tables by time in state, the last for longer times.
[[gnu::always_inline]] inline const Simulation::PlainTable& Simulation::plain_table_of(
    const PlainTable* tables, const int* group_of, R_xlen_t groups, int durations,
    const int* clocks, R_xlen_t unit) {
  const R_xlen_t group = group_of == nullptr ? 0 : group_of[unit] - 1;
  if (clocks == nullptr) return tables[group];
  const int d = std::min(clocks[unit], durations - 1);
  return tables[group + groups * d];
}

// Moves units [begin, end) of every strategy one step. ByBlock is false
// when every strategy has one table for all its units at this step.
template <int FixedCount, bool ByBlock, typename Uniform>
void Simulation::move_plain_units(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                                  Uniform uniform, PlainUnit& unit) const {
  const int count = FixedCount > 0 ? FixedCount : strategy_count();
  // Per strategy, read once: its tables, states and clocks.
  constexpr int room = FixedCount > 0 ? FixedCount : 1;
  const PlainTable* first_local[room];
  const int* before_local[room];
  int* after_local[room];
  const int* clocks_local[room];
  const PlainTable* tables_local[room];
  int states_local[room];
  const RowSampler* samplers_local[room];
  const PlainTable** first = first_local;
  const int* const* before = before_local;
  int* const* after = after_local;
  const int* const* clocks = clocks_local;
  if (FixedCount > 0) {
    for (int k = 0; k < count; ++k) {
      first_local[k] = step.tables[k].data();
      before_local[k] = step.before[k];
      after_local[k] = step.after[k];
      clocks_local[k] = step.clocks[k];
    }
  } else {
    // unit.tables holds 2 * count: the unit's tables, then the first ones.
    first = unit.tables.data() + count;
    for (int k = 0; k < count; ++k) first[k] = step.tables[k].data();
    before = step.before.data();
    after = step.after.data();
    clocks = step.clocks.data();
  }
  // Per strategy, its groups and times in state, for ByBlock.
  const int* group_of = groups_.size() == 0 ? nullptr : groups_.begin();
  R_xlen_t group_counts_local[room];
  int durations_local[room];
  const R_xlen_t* group_counts = FixedCount > 0 ? group_counts_local : unit.group_counts.data();
  const int* durations = FixedCount > 0 ? durations_local : unit.durations.data();
  if (FixedCount > 0) {
    for (int k = 0; k < count; ++k) {
      group_counts_local[k] = strategies_[k].table_index.nrow();
      durations_local[k] = strategies_[k].durations;
    }
  }
  const PlainTable** tables = FixedCount > 0 ? tables_local : unit.tables.data();
  int* states = FixedCount > 0 ? states_local : unit.states.data();
  const RowSampler** samplers = FixedCount > 0 ? samplers_local : unit.samplers.data();
  const int no_row = no_row_state_;
  for (R_xlen_t i = begin; i < end; ++i) {
    bool draws = false;
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      const PlainTable& table =
          ByBlock ? plain_table_of(first[k], group_of, group_counts[k], durations[k], clocks[k], i)
                  : *first[k];
      const int state = before[k][i];
      const RowSampler* sampler =
          table.sampler_of_state == nullptr ? nullptr : table.sampler_of_state[state];
      tables[k] = &table;
      states[k] = state;
      samplers[k] = sampler;
      draws = draws || sampler != nullptr || table.row_of_state[state] >= 0;
    }
    if (!draws) {
      for (int k = 0; k < count; ++k) after[k][i] = no_row;
      continue;
    }
    const double u = uniform();
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      const PlainTable& table = *tables[k];
      if (k > 0 && table.rows == tables[k - 1]->rows && states[k] == states[k - 1]) {
        // The same row and number as the strategy before: the same state.
        after[k][i] = after[k - 1][i];
        continue;
      }
      int column;
      if (samplers[k] != nullptr) {
        column = samplers[k]->select(u, 0);
      } else if (table.row_of_state[states[k]] >= 0) {
        column = plain_column(table, states[k], u);
      } else {
        after[k][i] = no_row;
        continue;
      }
      after[k][i] = table.state_of_column[column];
    }
  }
}

// The next state of a unit in `state` that draws u from a flat guide of
// `slices` slices per state: the entry's state when its sum reaches u,
// else, as the row's sampler goes on, the next entry's when it starts the
// next column and its sum reaches u, else the sampler's.
[[gnu::always_inline]] inline int Simulation::flat_next_state(const PlainTable& table, int state,
                                                              double u) {
  const int slices = table.flat_slices;
  const int j = static_cast<int>(u * slices);
  const int slice = j < slices ? j : slices - 1;
  const FlatEntry* entry = table.flat + static_cast<std::ptrdiff_t>(state) * slices + slice;
  if (entry->sum >= u) return entry->state;
  if (slice + 1 < slices && entry[1].column == entry->column + 1 && entry[1].sum >= u) {
    return entry[1].state;
  }
  return flat_miss(table, state, u);
}

// Moves units [begin, end) of strategies that each draw from one table
// with a flat guide at this step: the draws of move_plain_units(), each
// read from the flat guide.
template <int FixedCount, typename Uniform>
void Simulation::move_flat_units(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                                 Uniform uniform) const {
  constexpr int count = FixedCount;
  const PlainTable* tables[count];
  const int* before[count];
  int* after[count];
  for (int k = 0; k < count; ++k) {
    tables[k] = step.tables[k].data();
    before[k] = step.before[k];
    after[k] = step.after[k];
  }
  const int no_row = no_row_state_;
  for (R_xlen_t i = begin; i < end; ++i) {
    int states[count];
    bool has_row[count];
    bool draws = false;
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      states[k] = before[k][i];
      has_row[k] = tables[k]->row_of_state[states[k]] >= 0;
      draws = draws || has_row[k];
    }
    if (!draws) {
      for (int k = 0; k < count; ++k) after[k][i] = no_row;
      continue;
    }
    const double u = uniform();
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      if (k > 0 && tables[k]->flat == tables[k - 1]->flat && states[k] == states[k - 1]) {
        // The same row and number as the strategy before: the same state.
        after[k][i] = after[k - 1][i];
      } else {
        after[k][i] = has_row[k] ? flat_next_state(*tables[k], states[k], u) : no_row;
      }
    }
  }
}

template <typename Uniform>
void Simulation::move_plain_units_with(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                                       PlainMove move, Uniform uniform, PlainUnit& unit) const {
  if (move == PlainMove::flat_first_only) return move_flat_units<1>(begin, end, step, uniform);
  if (move == PlainMove::flat_lockstep) {
    if (strategy_count() == 1) return move_flat_units<1>(begin, end, step, uniform);
    return move_flat_units<2>(begin, end, step, uniform);
  }
  if (move == PlainMove::first_only) {
    return move_plain_units<1, false>(begin, end, step, uniform, unit);
  }
  const bool by_block = move == PlainMove::lockstep_by_block;
  switch (strategy_count()) {
    case 1:
      if (by_block) return move_plain_units<1, true>(begin, end, step, uniform, unit);
      return move_plain_units<1, false>(begin, end, step, uniform, unit);
    case 2:
      // Two strategies in lockstep, the usual comparison of a study.
      if (by_block) return move_plain_units<2, true>(begin, end, step, uniform, unit);
      return move_plain_units<2, false>(begin, end, step, uniform, unit);
    default:
      if (by_block) return move_plain_units<0, true>(begin, end, step, uniform, unit);
      return move_plain_units<0, false>(begin, end, step, uniform, unit);
  }
}

void Simulation::move_plain(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                            PlainMove move, UniformStream& stream, PlainUnit& unit) const {
  if (stream.makes_numbers_inline()) {
    move_plain_units_with(begin, end, step, move, InlineNumbers{&stream}, unit);
  } else {
    move_plain_units_with(begin, end, step, move, StreamNumbers{&stream}, unit);
  }
}

// The units of every strategy draw from the rows their keys share: per
// unit, each strategy's sampler is its slot's, one uniform number is drawn
// when some strategy's unit has a row, in unit order as in move_units().
template <int FixedCount, typename Uniform>
void Simulation::move_keyed_rate_units(R_xlen_t begin, R_xlen_t end,
                                       const std::vector<const int*>& before,
                                       const std::vector<int*>& after,
                                       const std::vector<UnitRows>& unit_rows,
                                       Uniform uniform) const {
  const int count = FixedCount > 0 ? FixedCount : strategy_count();
  const int no_row = no_row_state_;
  for (R_xlen_t i = begin; i < end; ++i) {
    bool draws = false;
    for (int k = 0; k < count; ++k) {
      draws = draws || (before[k][i] != no_row && unit_rows[k].slots[i] != 0);
    }
    if (!draws) {
      for (int k = 0; k < count; ++k) after[k][i] = no_row;
      continue;
    }
    const double u = uniform();
    for (int k = 0; k < count; ++k) {
      const int slot = unit_rows[k].slots[i];
      if (before[k][i] == no_row || slot == 0) {
        after[k][i] = no_row;
        continue;
      }
      const int column = unit_rows[k].slot_samplers[slot].select(u, 0);
      after[k][i] = strategies_[k].state_of_row_column[column];
    }
  }
}

namespace {

// The first of a row's sums that reaches u, or the row's number of
// columns when none does, for sums that never decrease: the number of them
// below u. The row is padded with +Inf to `stride`, a multiple of four.
[[gnu::always_inline]] inline int first_reaching(const double* sums, int stride, double u) {
  int below = 0;
  for (int c = 0; c < stride; c += 4) {
    below += (sums[c] < u) + (sums[c + 1] < u) + (sums[c + 2] < u) + (sums[c + 3] < u);
  }
  return below;
}

}  // namespace

// The units of every strategy draw from the rows of their profiles and
// states: one uniform number per unit when some strategy's unit has a row,
// in unit order as in move_units(); a unit whose row no sum of reaches the
// number keeps column 0, as a sampler does.
template <int FixedCount, typename Uniform>
void Simulation::move_profiled_rate_units(R_xlen_t begin, R_xlen_t end,
                                          const std::vector<const int*>& before,
                                          const std::vector<int*>& after,
                                          const std::vector<UnitRows>& unit_rows,
                                          Uniform uniform) const {
  const int count = FixedCount > 0 ? FixedCount : strategy_count();
  const int no_row = no_row_state_;
  // Per strategy, what its units read, held here for the loop.
  struct Reading {
    const int* before;
    int* after;
    const int* profiles;
    const int* column_of_state;
    const double* sums;
    const unsigned char* like_before;
    const int* state_of_row_column;
    int columns;
    int stride;
  };
  constexpr int room = FixedCount > 0 ? FixedCount : 1;
  Reading reading_local[room];
  std::ptrdiff_t keys_local[room];
  std::vector<Reading> reading_held(FixedCount > 0 ? 0 : count);
  std::vector<std::ptrdiff_t> keys_held(FixedCount > 0 ? 0 : count);
  Reading* reading = FixedCount > 0 ? reading_local : reading_held.data();
  std::ptrdiff_t* keys = FixedCount > 0 ? keys_local : keys_held.data();
  for (int k = 0; k < count; ++k) {
    const UnitRows& rows = unit_rows[k];
    reading[k] = Reading{before[k], after[k], rows.profiles, rows.column_of_state, rows.sums,
                         rows.like_before, strategies_[k].state_of_row_column.data(),
                         rows.columns, rows.sums_stride};
  }
  for (R_xlen_t i = begin; i < end; ++i) {
    bool draws = false;
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      const Reading& rows = reading[k];
      const int state = rows.before[i];
      const int column = state == no_row ? -1 : rows.column_of_state[state];
      keys[k] = column < 0 ? -1 : static_cast<std::ptrdiff_t>(rows.profiles[i]) * rows.columns + column;
      draws = draws || column >= 0;
    }
    if (!draws) {
      for (int k = 0; k < count; ++k) reading[k].after[i] = no_row;
      continue;
    }
    const double u = uniform();
#pragma GCC unroll 2
    for (int k = 0; k < count; ++k) {
      const Reading& rows = reading[k];
      if (keys[k] < 0) {
        rows.after[i] = no_row;
        continue;
      }
      if (k > 0 && rows.like_before != nullptr && rows.before[i] == reading[k - 1].before[i] &&
          rows.like_before[keys[k]]) {
        // The same row and number as the strategy before: the same state.
        rows.after[i] = reading[k - 1].after[i];
        continue;
      }
      const int column = first_reaching(rows.sums + keys[k] * rows.stride, rows.stride, u);
      rows.after[i] = rows.state_of_row_column[column < rows.columns ? column : 0];
    }
  }
}

template <typename Uniform>
void Simulation::move_profiled_rates_with(R_xlen_t begin, R_xlen_t end,
                                          const std::vector<const int*>& before,
                                          const std::vector<int*>& after,
                                          const std::vector<UnitRows>& unit_rows,
                                          Uniform uniform) const {
  switch (strategy_count()) {
    case 1:
      return move_profiled_rate_units<1>(begin, end, before, after, unit_rows, uniform);
    case 2:
      return move_profiled_rate_units<2>(begin, end, before, after, unit_rows, uniform);
    default:
      return move_profiled_rate_units<0>(begin, end, before, after, unit_rows, uniform);
  }
}

template <typename Uniform>
void Simulation::move_keyed_rates_with(R_xlen_t begin, R_xlen_t end,
                                       const std::vector<const int*>& before,
                                       const std::vector<int*>& after,
                                       const std::vector<UnitRows>& unit_rows,
                                       Uniform uniform) const {
  switch (strategy_count()) {
    case 1:
      return move_keyed_rate_units<1>(begin, end, before, after, unit_rows, uniform);
    case 2:
      return move_keyed_rate_units<2>(begin, end, before, after, unit_rows, uniform);
    default:
      return move_keyed_rate_units<0>(begin, end, before, after, unit_rows, uniform);
  }
}

// Per strategy, the plain tables of step `step` by group and time in state.
// A strategy with one table for all its units at the step has its flat
// guide made; the flat guides of the tables no strategy draws from alone at
// this step are let go, so that runs of many tables hold a few at most.
void Simulation::find_plain_tables(int step, PlainStepTables& tables) {
  std::vector<Table*> flat_tables;
  for (Strategy& strategy : strategies_) {
    if (strategy.table_index.nrow() == 1 && strategy.durations == 1) {
      Table& own = strategy.tables[strategy.table_index.begin()[step] - 1];
      flat_tables.push_back(own.drawn_like == nullptr ? &own : own.drawn_like);
    }
  }
  for (Table* held : flat_tables_) {
    if (std::find(flat_tables.begin(), flat_tables.end(), held) == flat_tables.end()) {
      held->flat = std::vector<FlatEntry>();
      held->flat_slices = 0;
      held->flat_tried = false;
    }
  }
  for (Table* table : flat_tables) {
    if (!table->flat_tried) make_flat_guide(*table);
  }
  flat_tables_ = std::move(flat_tables);
  for (std::size_t k = 0; k < strategies_.size(); ++k) {
    Strategy& strategy = strategies_[k];
    const int group_count = strategy.table_index.nrow();
    tables[k].resize(static_cast<std::size_t>(group_count) * strategy.durations);
    for (int d = 0; d < strategy.durations; ++d) {
      const R_xlen_t column = step + static_cast<R_xlen_t>(steps_) * d;
      const int* step_index = strategy.table_index.begin() + column * group_count;
      for (int g = 0; g < group_count; ++g) {
        Table& own = strategy.tables[step_index[g] - 1];
        Table& table = own.drawn_like == nullptr ? own : *own.drawn_like;
        tables[k][g + static_cast<std::size_t>(group_count) * d] =
            PlainTable{table.rows_of_states->row_of_state.data(),
                       table.state_of_column->data(), &table.rows, table.rows.slots(),
                       table.sampler_of_state.empty() ? nullptr
                                                      : table.sampler_of_state.data(),
                       table.flat.empty() ? nullptr : table.flat.data(), table.flat_slices};
      }
    }
  }
}

// True when every strategy draws from the first strategy's one table at
// this step (tables drawn alike are one table).
bool Simulation::draw_like_first(const PlainStepTables& tables) {
  for (const std::vector<PlainTable>& of_strategy : tables) {
    if (of_strategy.size() != 1 || of_strategy[0].rows != tables[0][0].rows) return false;
  }
  return true;
}

// True when each of the first `count` strategies draws from one table with
// a flat guide at this step.
bool Simulation::has_flat_guides(const PlainStepTables& tables, int count) {
  for (int k = 0; k < count; ++k) {
    if (tables[k].size() != 1 || tables[k][0].flat == nullptr) return false;
  }
  return true;
}

// True when no strategy gives its units rows of their own.
bool Simulation::draws_from_matrices_only() const {
  for (const Strategy& strategy : strategies_) {
    if (strategy.unit_rows != R_NilValue || strategy.rates) return false;
  }
  return true;
}

// `count` columns of n zeros, each made in place: a column given as the
// value to copy would be made once more and copied into every column.
Simulation::Columns Simulation::zero_columns(int count, R_xlen_t n) {
  Columns columns(count);
  for (std::vector<int>& column : columns) column.resize(n);
  return columns;
}

void Simulation::run(const std::vector<Sink*>& sinks) {
  const int count = strategy_count();
  const R_xlen_t n = units();
  Columns current = zero_columns(count, n);
  Columns next = zero_columns(count, n);
  // Clocks start at 0: no step has been spent in the start state yet.
  Columns time_in_state = zero_columns(clocks_kept_ ? count : 0, n);
  auto clocks_of = [&](int k) -> const int* {
    return clocks_kept_ ? time_in_state[k].data() : nullptr;
  };
  // Every strategy starts from the same states.
  for (R_xlen_t i = 0; i < n; ++i) current[0][i] = space_.state_of(start_codes_[i]);
  for (int k = 1; k < count; ++k) current[k] = current[0];
  for (int k = 0; k < count; ++k) {
    for (Sink* sink : sinks) sink->start(k, {current[k].data(), n, clocks_of(k)});
  }
  bool plain = true;
  for (const Strategy& strategy : strategies_) {
    for (const Table& table : strategy.tables) plain = plain && table.plain;
  }
  const R_xlen_t window_units = plain ? plain_window : 1;
  // Tables that are not plain may warn between draws, and a warning may run
  // R code: their runs draw through R's generator itself.
  UniformStream stream(plain);
  if (plain && draws_from_matrices_only()) {
    InterruptClock clock;
    run_plain(sinks, current, next, time_in_state, stream, clock);
    return;
  }
  Window window{std::vector<const RowSampler*>(window_units * count),
                std::vector<Table*>(window_units * count),
                std::vector<double>(window_units),
                std::vector<RowSampler>(window_units * count), &stream};
  // Per strategy, the rows of the units for the current step (0 x 0 when
  // the strategy draws from its matrices).
  // The R matrices are held here while the loop reads them in place.
  std::vector<Rcpp::NumericMatrix> held_rows;
  held_rows.reserve(count);
  for (int k = 0; k < count; ++k) held_rows.push_back(allocate_rows(0, 0));
  std::vector<UnitRows> unit_rows(count);
  // Per strategy of rates, the rows made for the current step.
  std::vector<RateStepRows> rate_rows(count);
  StepTables tables(count);
  std::vector<const int*> before(count);
  std::vector<int*> after(count);
  std::vector<const int*> clocks(count, nullptr);
  InterruptClock clock;
  for (int s = 0; s < steps_; ++s) {
    for (int k = 0; k < count; ++k) {
      Strategy& strategy = strategies_[k];
      const int group_count = strategy.table_index.nrow();
      tables[k].resize(static_cast<std::size_t>(group_count) * strategy.durations);
      for (int d = 0; d < strategy.durations; ++d) {
        const R_xlen_t column = s + static_cast<R_xlen_t>(steps_) * d;
        const int* step_index = strategy.table_index.begin() + column * group_count;
        for (int g = 0; g < group_count; ++g) {
          tables[k][g + static_cast<std::size_t>(group_count) * d] =
              &strategy.tables[step_index[g] - 1];
        }
      }
      before[k] = current[k].data();
      after[k] = next[k].data();
      clocks[k] = strategy.durations > 1 ? time_in_state[k].data() : nullptr;
      if (strategy.unit_rows != R_NilValue) {
        // R code sees the generator where the run has taken it.
        stream.hand_back();
        held_rows[k] = rows_for_step(k, before[k], time_in_state[k].data(), s + 1);
        const int columns = static_cast<int>(strategy.row_codes.size());
        unit_rows[k] = UnitRows{held_rows[k].begin(), held_rows[k].nrow(), columns, 1,
                                held_rows[k].nrow()};
      } else if (strategy.rates) {
        unit_rows[k] = rows_from_rates(k, before[k],
                                       clocks_kept_ ? time_in_state[k].data() : nullptr, s,
                                       rate_rows[k]);
      }
    }
    // Every strategy drawing from rows shared by key, from R's generator
    // inline: a loop of their own.
    bool keyed = plain;
    bool profiled = plain;
    for (int k = 0; k < count; ++k) {
      keyed = keyed && unit_rows[k].slot_samplers != nullptr;
      profiled = profiled && unit_rows[k].sums != nullptr;
    }
    for (int k = 1; k < count && profiled; ++k) {
      unit_rows[k].like_before = rows_like_before(k, unit_rows, rate_rows);
    }
    for (R_xlen_t begin = 0; begin < n; begin += interrupt_interval) {
      const R_xlen_t end = std::min(n, begin + interrupt_interval);
      if (profiled && stream.makes_numbers_inline()) {
        move_profiled_rates_with(begin, end, before, after, unit_rows,
                                 InlineNumbers{&stream});
      } else if (profiled) {
        move_profiled_rates_with(begin, end, before, after, unit_rows,
                                 StreamNumbers{&stream});
      } else if (keyed && stream.makes_numbers_inline()) {
        move_keyed_rates_with(begin, end, before, after, unit_rows,
                              InlineNumbers{&stream});
      } else if (keyed) {
        move_keyed_rates_with(begin, end, before, after, unit_rows, StreamNumbers{&stream});
      } else if (count == 1) {
        move_units<1>(begin, end, window_units, tables, before, after, clocks,
                      unit_rows, window);
      } else if (count == 2) {
        // Two strategies in lockstep, the usual comparison of a study.
        move_units<2>(begin, end, window_units, tables, before, after, clocks,
                      unit_rows, window);
      } else {
        move_units<0>(begin, end, window_units, tables, before, after, clocks,
                      unit_rows, window);
      }
      // An interrupt leaves the generator where the run has taken it.
      stream.hand_back();
      clock.tick(end - begin);
    }
    end_step(sinks, s, current, next, time_in_state);
  }
}

// After step `step`: the clocks advanced, the sinks fed, and the states
// after the step made the current ones.
void Simulation::end_step(const std::vector<Sink*>& sinks, int step, Columns& current,
                          Columns& next, Columns& time_in_state) const {
  const R_xlen_t n = units();
  for (int k = 0; k < strategy_count(); ++k) {
    const int* clocks = clocks_kept_ ? time_in_state[k].data() : nullptr;
    if (clocks_kept_) {
      advance_clocks(current[k].data(), next[k].data(), time_in_state[k].data());
    }
    for (Sink* sink : sinks) {
      sink->step(k, step + 1, {current[k].data(), n}, {next[k].data(), n, clocks});
    }
    std::swap(current[k], next[k]);
  }
}

// After a step in which every strategy's units took the first strategy's
// states: only the first strategy's columns are kept up to date, and the
// sinks read them for every strategy.
void Simulation::end_step_alike(const std::vector<Sink*>& sinks, int step, Columns& current,
                                Columns& next, Columns& time_in_state) const {
  const R_xlen_t n = units();
  const int* clocks = clocks_kept_ ? time_in_state[0].data() : nullptr;
  if (clocks_kept_) advance_clocks(current[0].data(), next[0].data(), time_in_state[0].data());
  for (Sink* sink : sinks) {
    sink->step_alike(strategy_count(), step + 1, {current[0].data(), n},
                     {next[0].data(), n, clocks});
  }
  std::swap(current[0], next[0]);
}

// Gives every strategy the first strategy's states and clocks.
void Simulation::take_first_states(Columns& current, Columns& time_in_state) {
  for (std::size_t k = 1; k < current.size(); ++k) current[k] = current[0];
  for (std::size_t k = 1; k < time_in_state.size(); ++k) time_in_state[k] = time_in_state[0];
}

// The steps of a plain run (see move_plain_units).
void Simulation::run_plain(const std::vector<Sink*>& sinks, Columns& current, Columns& next,
                           Columns& time_in_state, UniformStream& stream,
                           InterruptClock& clock) {
  const int count = strategy_count();
  const R_xlen_t n = units();
  bool by_block = false;
  for (const Strategy& strategy : strategies_) {
    by_block = by_block || strategy.durations > 1 ||
               (groups_.size() > 0 && strategy.table_index.nrow() > 1);
  }
  PlainStepTables tables(count);
  std::vector<const int*> before(count);
  std::vector<int*> after(count);
  std::vector<const int*> clocks(count, nullptr);
  PlainUnit unit{std::vector<const PlainTable*>(2 * count), std::vector<int>(count),
                 std::vector<const RowSampler*>(count), {}, {}};
  for (const Strategy& strategy : strategies_) {
    unit.group_counts.push_back(strategy.table_index.nrow());
    unit.durations.push_back(strategy.durations);
  }
  // Every strategy starts from the same states, so while all of them draw
  // from one table at every step their units stay in the same states: only
  // the first strategy's units are moved, and the sinks read their states
  // for every strategy. The others take them when the strategies part.
  bool in_step_with_first = count > 1;
  for (int s = 0; s < steps_; ++s) {
    find_plain_tables(s, tables);
    if (in_step_with_first && !draw_like_first(tables)) {
      in_step_with_first = false;
      take_first_states(current, time_in_state);
    }
    PlainMove move = in_step_with_first ? PlainMove::first_only
                     : by_block         ? PlainMove::lockstep_by_block
                                        : PlainMove::lockstep;
    if (move == PlainMove::first_only && has_flat_guides(tables, 1)) {
      move = PlainMove::flat_first_only;
    } else if (move == PlainMove::lockstep && count <= 2 && has_flat_guides(tables, count)) {
      move = PlainMove::flat_lockstep;
    }
    for (int k = 0; k < count; ++k) {
      before[k] = current[k].data();
      after[k] = next[k].data();
      clocks[k] = strategies_[k].durations > 1 ? time_in_state[k].data() : nullptr;
    }
    const PlainStep step{tables, before, after, clocks};
    for (R_xlen_t begin = 0; begin < n; begin += interrupt_interval) {
      const R_xlen_t end = std::min(n, begin + interrupt_interval);
      move_plain(begin, end, step, move, stream, unit);
      // An interrupt leaves the generator where the run has taken it.
      stream.hand_back();
      clock.tick(end - begin);
    }
    if (in_step_with_first) {
      end_step_alike(sinks, s, current, next, time_in_state);
    } else {
      end_step(sinks, s, current, next, time_in_state);
    }
  }
}

// ---- Routines --------------------------------------------------------------------

namespace {

// A list of the codes of the states and their counts (states x steps).
Rcpp::List state_counts(const StateSpace& space, Rcpp::IntegerMatrix counts) {
  Rcpp::IntegerVector codes = allocate_codes(space.size());
  std::copy(space.codes().begin(), space.codes().end(), codes.begin());
  return named_list({{"states", codes}, {"counts", counts}});
}

}  // namespace

Rcpp::List count_states(Rcpp::IntegerMatrix states) {
  const R_xlen_t units = states.nrow();
  const int steps = states.ncol();
  const StateSpace space({span_of(states)});
  Rcpp::IntegerMatrix counts = allocate_code_matrix(space.size(), steps);
  OccupancySink occupancy(0, space.size(), counts.begin());
  std::vector<int> column(units);
  for (int s = 0; s < steps; ++s) {
    const int* codes = states.begin() + static_cast<R_xlen_t>(s) * units;
    for (R_xlen_t i = 0; i < units; ++i) column[i] = space.state_of(codes[i]);
    occupancy.count(s, {column.data(), units});
  }
  return state_counts(space, counts);
}

}  // namespace mervak
