// The simulation loop: K >= 1 strategies moved in lockstep over the steps,
// steps outer and units inner in unit order, sharing one uniform number per
// unit and step. What a run keeps is chosen per call by the sinks it feeds.
#ifndef MERVAK_SIMULATION_H
#define MERVAK_SIMULATION_H

#include <Rcpp.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "r_safety.h"
#include "rates.h"
#include "rows.h"
#include "uniforms.h"

namespace mervak {

// The states of a run, numbered densely: its distinct codes in increasing
// order, NA last. Per-state tables are plain arrays indexed by state.
class StateSpace {
 public:
  // The distinct codes of all the spans.
  explicit StateSpace(std::initializer_list<CodeSpan> codes);
  explicit StateSpace(const std::vector<CodeSpan>& codes);

  int size() const { return static_cast<int>(codes_.size()); }
  int code_of(int state) const { return codes_[state]; }
  // The state of a code of the space; -1 for any other code.
  int state_of(int code) const { return static_cast<int>(index_.find(code)); }
  const std::vector<int>& codes() const { return codes_; }

 private:
  std::vector<int> codes_;
  CodeIndex index_;
};

// The states of every unit of one strategy at one step, and when the run
// tracks time in state, every unit's clock: the steps it has already spent
// in its current spell (nullptr otherwise).
struct StateColumn {
  const int* states;
  R_xlen_t units;
  const int* clocks = nullptr;
};

// What a run keeps. The loop hands every sink the states of each strategy's
// units at the start and, after each step, before and after that step: a
// sink sees whole columns, so that it costs one call per strategy and step.
//
// Sinks of outcomes go here as well: per-unit discounted totals of values
// attached to states (value[state] from the `after` column) and to
// transitions (value[before][after]), means by step, and transition counts
// i -> j by step are all sums over these columns. Such a sink maps its
// values, given by code, to states with StateSpace::state_of when it is
// made, and reads a unit's group from Simulation::groups() when values
// differ by group. A run is made and fed to its sinks as
//   Simulation run(start_codes, groups, {strategy, ...}, steps);
//   OccupancySink occupancy(0, run.space().size(), counts);
//   run.run({&occupancy, &outcomes});
class Sink {
 public:
  virtual ~Sink() = default;
  // The states of `strategy`'s units at the start of the run (step 0).
  virtual void start(int strategy, StateColumn states) = 0;
  // The states of `strategy`'s units before and after step `step` (1 to
  // the number of steps).
  virtual void step(int strategy, int step, StateColumn before,
                    StateColumn after) = 0;
  // Step `step` of strategies 0 to `strategies` - 1 when the units of all of
  // them hold the same states before and after it; `before` and `after` are
  // the first strategy's. Each sink is called once, in the order of the
  // run's list of sinks. By default, step() for each strategy in turn.
  virtual void step_alike(int strategies, int step, StateColumn before, StateColumn after) {
    for (int k = 0; k < strategies; ++k) this->step(k, step, before, after);
  }
};

// The codes of one strategy's units at every step: column s of a units x
// (steps + 1) integer matrix holds the codes at step s.
class TrajectorySink : public Sink {
 public:
  TrajectorySink(int strategy, const StateSpace& space, int* out);
  void start(int strategy, StateColumn states) override;
  void step(int strategy, int step, StateColumn before,
            StateColumn after) override;

 private:
  void write(int step, StateColumn states);

  int strategy_;
  const StateSpace& space_;
  int* out_;
};

// The number of one strategy's units in each state at every step: element
// (state, s) of a states x (steps + 1) integer matrix, zeros to start with.
class OccupancySink : public Sink {
 public:
  OccupancySink(int strategy, int state_count, int* counts);
  void start(int strategy, StateColumn states) override;
  void step(int strategy, int step, StateColumn before,
            StateColumn after) override;
  // Adds the units of one column to the counts of step `step`.
  void count(int step, StateColumn states);

 private:
  int strategy_;
  int state_count_;
  int* counts_;
  // Room for the counts of the lanes of count_in_lanes().
  std::vector<int> lanes_;
};

// Counts are made in lanes when there are at most this many cells.
constexpr int most_cells_in_lanes = 4096;

// Room for the lanes of count_in_lanes() over `cells` cells (none when
// there are too many cells).
inline std::vector<int> lanes_for(R_xlen_t cells) {
  return std::vector<int>(cells <= most_cells_in_lanes ? 4 * cells : 0);
}

// Adds one to counts[cell(i)] for i in [0, units), in four lanes of
// `cells` counts each, so that units in a row that land in the same cell do
// not wait for each other; `room` holds 4 * cells, or is empty.
// With few units for the cells, the units are counted directly.
template <typename Cell>
void count_in_lanes(R_xlen_t units, int cells, Cell cell, std::vector<int>& room,
                    int* counts) {
  if (room.empty() || units < 16 * static_cast<R_xlen_t>(cells)) {
    for (R_xlen_t i = 0; i < units; ++i) ++counts[cell(i)];
    return;
  }
  int* lanes = room.data();
  std::fill(lanes, lanes + 4 * static_cast<R_xlen_t>(cells), 0);
  int* lane_1 = lanes + cells;
  int* lane_2 = lanes + 2 * static_cast<R_xlen_t>(cells);
  int* lane_3 = lanes + 3 * static_cast<R_xlen_t>(cells);
  R_xlen_t i = 0;
  for (; i + 4 <= units; i += 4) {
    ++lanes[cell(i)];
    ++lane_1[cell(i + 1)];
    ++lane_2[cell(i + 2)];
    ++lane_3[cell(i + 3)];
  }
  for (; i < units; ++i) ++lanes[cell(i)];
  for (int c = 0; c < cells; ++c) counts[c] += lanes[c] + lane_1[c] + lane_2[c] + lane_3[c];
}

// The clocks of one strategy's units at every step: column s of a units x
// (steps + 1) integer matrix holds the time in state at step s.
class ClockSink : public Sink {
 public:
  ClockSink(int strategy, int* out);
  void start(int strategy, StateColumn states) override;
  void step(int strategy, int step, StateColumn before,
            StateColumn after) override;

 private:
  int strategy_;
  int* out_;
};

// One strategy of a run: its transition matrices with their row and column
// codes, and table_index[group, step + steps * d], the 1-based position in
// `matrices` of the matrix that the units of a group draw from at a step
// when their clock is d (the last block, d = durations - 1, for longer).
struct StrategyPlan {
  Rcpp::List matrices;
  Rcpp::List from_codes;
  Rcpp::List to_codes;
  Rcpp::IntegerMatrix table_index;
  int durations = 1;
  // Optional: an R function(codes, clocks, step) called once per step that
  // gives every unit its own row (units x row_codes); units then draw from
  // their row in place of the matrices (units with no row still stay).
  SEXP unit_rows = R_NilValue;
  Rcpp::IntegerVector row_codes = Rcpp::IntegerVector(0);
  // Optional: rows made from rates at every step, over row_codes, in
  // place of the matrices (which then only name the states).
  std::shared_ptr<const RateRows> rates;
};

// One slice of a state's row in a flat guide table: the sum and column of
// its guide entry and the state of the column. A draw whose u the sum
// reaches selects that state; any other draw goes through the row's
// sampler. Rows not drawn through a guide have sums of -Inf.
struct FlatEntry {
  double sum;
  int state;
  int column;
};

// States that share one clock: spell_codes[i] belongs to spell
// spell_ids[i]. A state in no spell is a spell of its own.
struct Spells {
  Rcpp::IntegerVector spell_codes;
  Rcpp::IntegerVector spell_ids;
};

class Simulation {
 public:
  // Converts the matrices and codes of every strategy and checks every index
  // the loop will follow. `groups` holds each unit's 1-based group, or is
  // empty for one group.
  Simulation(Rcpp::IntegerVector start_codes, Rcpp::IntegerVector groups,
             const std::vector<StrategyPlan>& strategies, int steps);
  // The same with clocks, kept by `spells`; `track_clocks` keeps them even
  // when no matrix depends on them (for the sinks).
  Simulation(Rcpp::IntegerVector start_codes, Rcpp::IntegerVector groups,
             const std::vector<StrategyPlan>& strategies, int steps,
             const Spells& spells, bool track_clocks);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  const StateSpace& space() const { return space_; }
  R_xlen_t units() const { return start_codes_.size(); }
  // Each unit's 1-based group; empty when all units are in one group.
  const Rcpp::IntegerVector& groups() const { return groups_; }
  int steps() const { return steps_; }
  int strategy_count() const { return static_cast<int>(strategies_.size()); }

  // Runs every step, feeding the sinks.
  void run(const std::vector<Sink*>& sinks);

 private:
  // One matrix made ready for the loop: the row slot of every state and the
  // state of every column. A plain table can raise no warning and no error
  // when drawn from: every column has its code and every row code names a
  // row of the matrix.
  // The lookups of a table that depend on its codes only, shared by the
  // tables with the same codes.
  struct RowsOfStates {
    std::vector<int> row_of_state;  // row position by state, -1: no row
    int last_row = -1;              // the largest row position named
  };
  struct Table {
    MatrixRows rows;
    const RowsOfStates* rows_of_states = nullptr;
    const std::vector<int>* state_of_column = nullptr;  // by position in to_codes
    bool plain = false;
    // For plain tables that keep samplers: the sampler of each state's row,
    // noted at its first draw (nullptr before, and for states with no row).
    std::vector<const RowSampler*> sampler_of_state;
    // An earlier table of the same matrix, codes and reading, whose
    // samplers serve both (strategies often share their matrices).
    Table* drawn_like = nullptr;
    // For plain tables of narrow rows: a guide table over each state's
    // row, all side by side, made when a strategy draws from the table
    // alone at a step and let go when none does (see find_plain_tables()
    // and make_flat_guide()); empty when the table has none.
    std::vector<FlatEntry> flat;
    int flat_slices = 0;
    bool flat_tried = false;
  };
  struct Strategy {
    std::vector<Table> tables;
    Rcpp::IntegerMatrix table_index;
    int durations = 1;
    SEXP unit_rows = R_NilValue;
    Rcpp::IntegerVector row_codes;
    std::vector<int> state_of_row_column;  // by position in row_codes
    std::shared_ptr<const RateRows> rates;
    std::vector<int> row_column_of_state;  // -1: no column
    // The plan's lists, which keep the tables' R objects alive, and the
    // objects converted from them.
    std::vector<Rcpp::List> lists;
    std::vector<Rcpp::RObject> kept;
  };
  // The index of every distinct vector of row codes, by its first element.
  struct RowIndexes {
    std::shared_ptr<const CodeIndex> of(CodeSpan codes);
    std::unordered_map<const int*,
                       std::pair<R_xlen_t, std::shared_ptr<const CodeIndex>>>
        by_codes;
  };
  // Per strategy, the table that each group draws from at the current step,
  // by group and then by time in state (group + groups * d).
  using StepTables = std::vector<std::vector<Table*>>;
  // Per unit of a window and strategy (unit-major), what the unit draws
  // from; per unit of a window, its uniform number.
  // The rows of one strategy's units for the current step, read in place
  // (no rows: `first` is nullptr). Units are the rows of the matrix.
  struct UnitRows {
    const double* first = nullptr;
    R_xlen_t units = 0;
    int columns = 0;
    // Unit i's row starts at first + i * unit_step, its columns
    // column_step apart: an R matrix has rows of units (1, units); rows
    // made from rates lie unit after unit (columns, 1).
    R_xlen_t unit_step = 1;
    R_xlen_t column_step = 0;
    // Optional: units share rows, unit i reading row slots[i], drawn with
    // slot_samplers[slots[i]]; slot 0 is no row.
    const int* slots = nullptr;
    const RowSampler* slot_samplers = nullptr;
    // Optional: rows made per profile and state (see rows_by_profile()).
    // Unit i in state s with column c = column_of_state[s] >= 0 draws from
    // the running sums at sums + (profiles[i] * columns + c) * sums_stride
    // (padded with +Inf from `columns` to sums_stride).
    const int* profiles = nullptr;
    const int* column_of_state = nullptr;
    const double* sums = nullptr;
    int sums_stride = 0;
    // Optional, for rows made per profile and state: by key (profile *
    // columns + c), 1 when the strategy before made the same running sums
    // for the key at this step, with the same profiles, columns and
    // states of columns: a unit in the same state in both then moves as it
    // moves under the strategy before.
    const unsigned char* like_before = nullptr;
  };
  // The rows made from a strategy's rates for one step: one per unit, or
  // one per key shared by the units with that key.
  struct RateStepRows {
    std::vector<double> rows;
    std::vector<int> slot_of_unit;
    std::vector<int> slot_of_key;
    std::vector<RowSampler> samplers;  // by slot, made once the rows are
    std::vector<int> time_rows;        // see RateRows::rows_at_time()
    std::vector<double> rates;  // room for one row's rates
    // By profile and state: whether some unit draws from the row (one more
    // for units with no row), its running sums; and the keys used, in
    // increasing order.
    std::vector<unsigned char> used;
    std::vector<double> sums;
    std::vector<std::size_t> used_keys;
    // The counts of the step's occupancy and the rates read from them.
    std::vector<double> counts;
    std::vector<double> forces;
    // See UnitRows::like_before; and whether the strategy's profiles,
    // columns and states of columns are those of the strategy before
    // (-1: not yet known; they are the same at every step).
    std::vector<unsigned char> like_before;
    int reads_like_before = -1;
  };
  struct Window {
    std::vector<const RowSampler*> samplers;
    std::vector<Table*> tables;
    std::vector<double> uniforms;
    // For units with rows of their own, and rows read in place.
    std::vector<RowSampler> unit_samplers;
    // Where the uniform numbers come from.
    UniformStream* stream = nullptr;
  };

  // A plain table as the loop of plain runs reads it during one step: its
  // lookups as raw pointers, found once per step and group.
  struct PlainTable {
    const int* row_of_state;     // row position by state, -1: no row
    const int* state_of_column;  // every column has one (the table is plain)
    MatrixRows* rows;
    RowSlot* slots;              // nullptr: rows read in place
    const RowSampler** sampler_of_state;  // nullptr: rows read in place
    // The table's flat guide (nullptr: none): state s's slices at
    // flat + s * flat_slices.
    const FlatEntry* flat;
    int flat_slices;
  };
  // Per strategy, the plain tables of the current step by group and then
  // by time in state, as StepTables.
  using PlainStepTables = std::vector<std::vector<PlainTable>>;
  // What every unit of a plain run reads at one step: per strategy, its
  // plain tables, the states before and after the step, and the clocks
  // when its tables depend on time in state (else nullptr).
  struct PlainStep {
    const PlainStepTables& tables;
    const std::vector<const int*>& before;
    const std::vector<int*>& after;
    const std::vector<const int*>& clocks;
  };
  // Room for what a unit reads of each strategy before its number is drawn:
  // the table, the unit's state, and the sampler of its row when noted.
  struct PlainUnit {
    std::vector<const PlainTable*> tables;
    std::vector<int> states;
    std::vector<const RowSampler*> samplers;
    // Per strategy, its rows of groups and times in state.
    std::vector<R_xlen_t> group_counts;
    std::vector<int> durations;
  };

  void make_ready(Table& table);
  void share_samplers();
  const RowsOfStates& rows_of_states(const MatrixRows& table);
  const std::vector<int>& states_of_columns(CodeSpan to_codes);
  int next_state(const Table& table, const RowSampler& sampler, double u) const;
  template <int FixedCount>
  void move_units(R_xlen_t begin, R_xlen_t end, R_xlen_t window_units,
                  const StepTables& tables,
                  const std::vector<const int*>& before,
                  const std::vector<int*>& after,
                  const std::vector<const int*>& clocks,
                  const std::vector<UnitRows>& unit_rows,
                  Window& window);
  static int plain_column(const PlainTable& table, int state, double u);
  static int flat_miss(const PlainTable& table, int state, double u);
  static int flat_next_state(const PlainTable& table, int state, double u);
  void make_flat_guide(Table& table);
  static const PlainTable& plain_table_of(const PlainTable* tables, const int* group_of,
                                          R_xlen_t groups, int durations, const int* clocks,
                                          R_xlen_t unit);
  // Moves units [begin, end) of strategies that all draw from rows made
  // from rates and shared by key (see rows_from_rates()).
  template <int FixedCount, typename Uniform>
  void move_keyed_rate_units(R_xlen_t begin, R_xlen_t end,
                             const std::vector<const int*>& before,
                             const std::vector<int*>& after,
                             const std::vector<UnitRows>& unit_rows, Uniform uniform) const;
  // Moves units [begin, end) of strategies that all draw from rows made
  // per profile and state (see rows_by_profile()).
  template <int FixedCount, typename Uniform>
  void move_profiled_rate_units(R_xlen_t begin, R_xlen_t end,
                                const std::vector<const int*>& before,
                                const std::vector<int*>& after,
                                const std::vector<UnitRows>& unit_rows, Uniform uniform) const;
  template <typename Uniform>
  void move_profiled_rates_with(R_xlen_t begin, R_xlen_t end,
                                const std::vector<const int*>& before,
                                const std::vector<int*>& after,
                                const std::vector<UnitRows>& unit_rows, Uniform uniform) const;
  template <typename Uniform>
  void move_keyed_rates_with(R_xlen_t begin, R_xlen_t end,
                             const std::vector<const int*>& before,
                             const std::vector<int*>& after,
                             const std::vector<UnitRows>& unit_rows, Uniform uniform) const;
  template <int FixedCount, bool ByBlock, typename Uniform>
  void move_plain_units(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                        Uniform uniform, PlainUnit& unit) const;
  // How the units of a plain step are moved: every strategy in lockstep,
  // with or without tables by block, or only the first strategy's units,
  // when every strategy holds the first's states and draws from its one
  // table.
  // The flat moves are those moves when every strategy moved draws from
  // one table with a flat guide (at most two strategies).
  enum class PlainMove {
    lockstep,
    lockstep_by_block,
    first_only,
    flat_lockstep,
    flat_first_only
  };
  template <int FixedCount, typename Uniform>
  void move_flat_units(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                       Uniform uniform) const;
  static bool has_flat_guides(const PlainStepTables& tables, int count);
  template <typename Uniform>
  void move_plain_units_with(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                             PlainMove move, Uniform uniform, PlainUnit& unit) const;
  void move_plain(R_xlen_t begin, R_xlen_t end, const PlainStep& step,
                  PlainMove move, UniformStream& stream, PlainUnit& unit) const;
  void find_plain_tables(int step, PlainStepTables& tables);
  static bool draw_like_first(const PlainStepTables& tables);
  // Per strategy, a column of units.
  using Columns = std::vector<std::vector<int>>;
  static Columns zero_columns(int count, R_xlen_t n);
  void run_plain(const std::vector<Sink*>& sinks, Columns& current, Columns& next,
                 Columns& time_in_state, UniformStream& stream, InterruptClock& clock);
  void end_step(const std::vector<Sink*>& sinks, int step, Columns& current,
                Columns& next, Columns& time_in_state) const;
  void end_step_alike(const std::vector<Sink*>& sinks, int step, Columns& current,
                      Columns& next, Columns& time_in_state) const;
  static void take_first_states(Columns& current, Columns& time_in_state);
  bool draws_from_matrices_only() const;
  int next_state_of_row(const Strategy& strategy, const RowSampler& sampler,
                        double u) const;
  Rcpp::NumericMatrix rows_for_step(int k, const int* states, const int* clocks,
                                    int step) const;
  UnitRows rows_from_rates(int k, const int* states, const int* clocks, int step,
                           RateStepRows& made) const;
  UnitRows rows_by_profile(int k, const int* states, int step, RateStepRows& made) const;
  void refuse_profile_row(int k, const int* states, int step,
                          const std::vector<unsigned char>& failed) const;
  const unsigned char* rows_like_before(int k, const std::vector<UnitRows>& unit_rows,
                                        std::vector<RateStepRows>& made) const;
  const double* forces_of_step(int k, const int* states, RateStepRows& made) const;
  void refuse_rate_row(int k, const int* states, R_xlen_t unit, int step) const;
  void make_spells(const Spells& spells);
  void advance_clocks(const int* before, const int* after, int* clocks) const;

  Rcpp::IntegerVector start_codes_;
  Rcpp::IntegerVector groups_;
  int steps_;
  std::vector<Strategy> strategies_;
  StateSpace space_;
  int no_row_state_;
  int missing_state_;
  // The spell of every state; clocks are kept when some matrix depends on
  // them or a sink reads them.
  std::vector<int> spell_of_state_;
  bool clocks_kept_ = false;
  // The lookups of the tables, by the first element of their codes: the
  // matrices of a plan that share their codes share the R vector.
  std::unordered_map<const int*, RowsOfStates> rows_of_states_;
  std::unordered_map<const int*, std::vector<int>> states_of_columns_;
  // The tables whose flat guides are held (see find_plain_tables()).
  std::vector<Table*> flat_tables_;
};

// ---- Routines ------------------------------------------------------------------

// The number of units in each state at every step of a matrix of codes
// (units x steps), as a run's occupancy counts them: list(states = its
// distinct codes, increasing with NA last, counts = states x steps).
Rcpp::List count_states(Rcpp::IntegerMatrix states);

}  // namespace mervak

#endif
