// Rows of probabilities made at every step from rates: tables of values by
// a unit's clocks, risk equations and the conversion of competing rates
// into one cycle's row. Nothing here calls into R.
#ifndef MERVAK_RATES_H
#define MERVAK_RATES_H

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mervak {

enum class Clock { age = 0, time = 1, time_in_state = 2, year = 3 };

struct UnitClocks;

// A table of values by a clock: row r holds from at[r] up to, not
// including, at[r + 1]; past the last row the last row holds. Each unit
// reads one column (its level of a covariate such as sex). A table by age
// and calendar year (a period table) has a block of rows x columns per
// year: block b holds from year_at[b] up to, not including, year_at[b + 1],
// the last block for every later year.
struct ClockTable {
  Clock clock = Clock::age;
  const double* at = nullptr;
  int rows = 0;
  const double* values = nullptr;  // rows x columns, column-major
  int columns = 1;
  const int* unit_columns = nullptr;  // 1-based, per unit; nullptr: column 1
  // Rows at even steps (single years of age, say) are found by division.
  double even_step = 0;  // 0: not even
  double per_step = 0;   // 1 / even_step
  // Blocks by calendar year; nullptr: one block for every year.
  const double* year_at = nullptr;
  int years = 1;

  // Notes whether the rows are evenly spaced; call once `at` is set.
  void find_spacing();
  // The row read at `clock`, or -1 below the first row.
  int row_at(double clock) const;
  // The block read in calendar year `year`: 0 without blocks, -1 before
  // the first block.
  int block_at(double year) const;
  double value(R_xlen_t unit, double clock) const;
  // The value a unit reads at its clocks (the table's clock, and the year
  // for the block).
  double value_at(R_xlen_t unit, const UnitClocks& clocks) const;
  // Cells of one block (rows x columns) and of the whole table.
  std::size_t block_cells() const { return static_cast<std::size_t>(rows) * columns; }
  std::size_t cells() const { return block_cells() * years; }
};

// The clocks of one unit at one step, in the time unit of the rates; the
// year is the calendar year, start year + step x cycle length.
struct UnitClocks {
  double age = 0;
  double time = 0;
  double time_in_state = 0;
  double year = 0;

  double of(Clock clock) const {
    return clock == Clock::age    ? age
           : clock == Clock::time ? time
           : clock == Clock::year ? year
                                  : time_in_state;
  }
};

// The calendar of a run: the year of the run's step 0 (NaN when the model
// has none) and the run's step that a call's step 0 is.
struct Calendar {
  double start_year = std::numeric_limits<double>::quiet_NaN();
  int first_step = 0;

  double year_at(int step, double cycle_length) const {
    return start_year + static_cast<double>(first_step + step) * cycle_length;
  }
};

// A rate read from the occupancy of the step before, per group of units
// (the force of infection is one):
//   rate of group g = sum_h coefficients[g, h] x S_h / D_h,
//   S_h = sum_c weights[c] x X[h, c],  D_h = sum_c among[c] x X[h, c],
// where X[h, c] counts the units of group h in column c; with `per_count`
// D_h is 1. A group with no unit among the states of D_h adds nothing.
struct OccupancyRate {
  std::vector<double> weights;  // by column
  std::vector<char> among;      // by column
  bool per_count = false;
  int groups = 1;
  const double* coefficients = nullptr;  // groups x groups, column-major
  const int* unit_groups = nullptr;      // 1-based, per unit; nullptr: group 1
  // What one unit (the simulation), or one row's share (the cohort), counts.
  double count_scale = 1;

  int group_of(R_xlen_t unit) const { return unit_groups == nullptr ? 0 : unit_groups[unit] - 1; }
};

// One term of a risk equation: the rate from column `from` to column `to`,
//   base (or table base_table, or occupancy rate `occupancy`) x multiplier
//   x unit factor x hazard ratio
// (constant `ratio` or table ratio_table). Tables are numbered from 0, -1
// for none; factor_column is the column of the units' factors, -1 for none.
struct RateTerm {
  int from = 0;
  int to = 0;
  int base_table = -1;
  int occupancy = -1;
  int factor_column = -1;
  int ratio_table = -1;
  double base = 0;
  double multiplier = 1;
  double ratio = 1;
};

// How the rates out of a state become one step's probabilities: all
// competing; each alone; or the first exits (death) taken first, each
// other move alone among the units that did not leave by them.
enum class Conversion { competing, independent, conditional };

class RateRows {
 public:
  // `unit_factors` is units x factor columns (exp of each unit's linear
  // predictors); `start_age` holds every unit's age at the start, or is
  // nullptr when no table reads ages.
  RateRows(std::vector<ClockTable> tables, std::vector<RateTerm> terms,
           const double* unit_factors, R_xlen_t units, const double* start_age,
           double cycle_length, Conversion conversion, int columns, int first_step = 0,
           std::vector<std::string> state_names = {}, std::vector<bool> first_exits = {},
           std::vector<OccupancyRate> occupancy = {}, Calendar calendar = {});

  int columns() const { return columns_; }
  Conversion conversion() const { return conversion_; }
  // The name of the state of a column, as the user gave it; empty when the
  // rates came without names.
  const std::string& state_name(int column) const;
  bool reads_time_in_state() const { return reads_time_in_state_; }
  double cycle_length() const { return cycle_length_; }
  UnitClocks clocks_of(R_xlen_t unit, int step, int time_in_state) const;

  // Steps count from the start of this call; clocks from the start of the
  // run it goes on from.
  // Writes the row of `unit`, in column `from` at `step` with
  // `time_in_state` steps spent there, into row[0], row[stride], ...;
  // `rates` is room for `columns()` numbers. False when independent (or
  // conditional) risks leave a negative probability of staying (the row is
  // then unusable).
  // `forces` holds the step's rates read from occupancy (see forces()),
  // needed when reads_occupancy().
  bool fill(R_xlen_t unit, int from, int step, int time_in_state, double* row,
            R_xlen_t stride, double* rates, const double* forces = nullptr) const;

  // Rates read from the occupancy of the step before: the counts of a
  // step, room for count_cells() numbers set to 0, get every unit's (or
  // row's) share by add_to_counts(); forces() then writes force_cells()
  // numbers, the rate of every occupancy rate and group.
  bool reads_occupancy() const { return !occupancy_.empty(); }
  std::size_t count_cells() const { return count_cells_; }
  std::size_t force_cells() const { return force_cells_; }
  void add_to_counts(R_xlen_t unit, int column, double share, double* counts) const;
  void forces(const double* counts, double* forces) const;

  // Units whose state and table cells (row and column of every table) are
  // the same get the same row. Without per-unit factors a unit's row is
  // known from its key, a number below key_count(); with them, or when
  // there are too many keys, keyed() is false.
  bool keyed() const { return key_count_ > 0; }
  std::size_t key_count() const { return key_count_; }
  // `time_rows` holds the row of every table read by the time since the
  // start at this step (see rows_at_time()), which all units share.
  std::size_t key_of(R_xlen_t unit, int from, int step, int time_in_state,
                     const int* time_rows) const;
  // The row at `step` of each table by the time since the start; -2 for the
  // tables read by a unit's own clocks.
  void rows_at_time(int step, std::vector<int>& rows) const;

  // Units with the same profile (age at the start, column of every table
  // and factors) get the same row whenever they are in the same state, at
  // every step. When no table reads time in state and the profiles are
  // few, profiled() is true and each unit's profile is known: the rows of
  // a step are made once per profile and state, from the profile's first
  // unit.
  bool profiled() const { return profiled_; }
  int profile_count() const { return static_cast<int>(unit_of_profile_.size()); }
  const int* profile_of_unit() const { return profile_of_unit_.data(); }
  R_xlen_t unit_of_profile(int profile) const { return unit_of_profile_[profile]; }

 private:
  std::vector<ClockTable> tables_;
  std::vector<RateTerm> terms_;
  std::vector<std::vector<int>> terms_from_;  // the terms out of each column
  const double* unit_factors_;
  R_xlen_t units_;
  const double* start_age_;
  double cycle_length_;
  Conversion conversion_;
  int first_step_;  // the step of the run's start, for a run that goes on
  Calendar calendar_;
  int columns_;
  bool reads_time_in_state_ = false;
  std::size_t key_count_ = 0;
  // Whether a term out of column `from` reads table t: reads_[from * tables + t].
  std::vector<char> reads_;
  std::vector<std::string> state_names_;
  std::vector<bool> first_exits_;  // by column, for the conditional convention
  std::vector<OccupancyRate> occupancy_;
  std::vector<std::size_t> count_offset_;  // by occupancy rate
  std::vector<std::size_t> force_offset_;
  std::size_t count_cells_ = 0;
  std::size_t force_cells_ = 0;
  bool profiled_ = false;
  std::vector<int> profile_of_unit_;
  std::vector<R_xlen_t> unit_of_profile_;

  void find_profiles();
};

// Stops with the message for a row of independent risks out of `column`
// (the state of code `code`) whose probabilities of moving sum to more
// than 1, for unit `unit` (0-based) at `step` (0-based).
[[noreturn]] void refuse_rates_over_one(const RateRows& rates, int column, int code,
                                        R_xlen_t unit, int step);

// ---- Inline: read for every unit at every step ----------------------------------

inline int ClockTable::row_at(double clock) const {
  // The last row that starts at or before the clock.
  if (!(clock >= at[0])) return -1;
  if (even_step > 0) {
    // A guess by division, then moved to the exact row by comparisons.
    const double guess = (clock - at[0]) * per_step;  // 0 or more: truncation is floor
    int row = guess >= rows - 1 ? rows - 1 : static_cast<int>(guess);
    while (row + 1 < rows && at[row + 1] <= clock) ++row;
    while (row > 0 && at[row] > clock) --row;
    return row;
  }
  const double* after = std::upper_bound(at, at + rows, clock);
  return static_cast<int>(after - at) - 1;
}

inline UnitClocks RateRows::clocks_of(R_xlen_t unit, int step, int time_in_state) const {
  UnitClocks clocks;
  clocks.time = (first_step_ + step) * cycle_length_;
  clocks.age = start_age_ == nullptr || units_ == 0 ? 0 : start_age_[unit] + clocks.time;
  clocks.time_in_state = time_in_state * cycle_length_;
  clocks.year = calendar_.year_at(step, cycle_length_);
  return clocks;
}

inline void RateRows::add_to_counts(R_xlen_t unit, int column, double share,
                                    double* counts) const {
  for (std::size_t q = 0; q < occupancy_.size(); ++q) {
    const OccupancyRate& rate = occupancy_[q];
    counts[count_offset_[q] + rate.group_of(unit) + static_cast<std::size_t>(rate.groups) * column] +=
        share * rate.count_scale;
  }
}

inline int ClockTable::block_at(double year) const {
  if (year_at == nullptr) return 0;
  if (!(year >= year_at[0])) return -1;
  const double* after = std::upper_bound(year_at, year_at + years, year);
  return static_cast<int>(after - year_at) - 1;
}

inline std::size_t RateRows::key_of(R_xlen_t unit, int from, int step, int time_in_state,
                                    const int* time_rows) const {
  const UnitClocks clocks = clocks_of(unit, step, time_in_state);
  const std::size_t table_count = tables_.size();
  const char* reads = reads_.data() + static_cast<std::size_t>(from) * table_count;
  std::size_t key = static_cast<std::size_t>(from);
  for (std::size_t t = 0; t < table_count; ++t) {
    const ClockTable& table = tables_[t];
    std::size_t cell = 0;  // tables that no term out of `from` reads
    if (reads[t]) {
      const int row = time_rows[t] != -2 ? time_rows[t]
                                         : std::max(table.row_at(clocks.of(table.clock)), 0);
      const int column = table.unit_columns == nullptr ? 0 : table.unit_columns[unit] - 1;
      const int block = std::max(table.block_at(clocks.year), 0);
      cell = static_cast<std::size_t>(column) * table.rows + row +
             static_cast<std::size_t>(block) * table.block_cells();
    }
    key = key * table.cells() + cell;
  }
  return key;
}

}  // namespace mervak

#endif
