// Rows of probabilities from rates, one unit at a time.
#include "rates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace mervak {

// Takes the gap between the first two rows as the width and keeps it only if every later row
// starts exactly at at[0] + r * width. Starts 0, 1, 2, 3 give an even_step of 1; starts 0, 1, 5
// fail at r = 2 (5 is not 2), so even_step stays 0 and row_at() searches by bisection instead.
void ClockTable::find_spacing() {
  even_step = 0;
  if (rows < 2) return;
  const double width = at[1] - at[0];
  for (int r = 2; r < rows; ++r) {
    // The comparison is exact on purpose: starts that miss by a rounding error only lose the
    // faster lookup, and the row found is the same.
    if (at[r] != at[0] + r * width) return;
  }
  even_step = width;
  per_step = 1 / width;
}

// Reads from the first block whatever the calendar year; value_at() is the one that picks a block.
double ClockTable::value(R_xlen_t unit, double clock) const {
  const int row = row_at(clock);
  if (row < 0) return std::numeric_limits<double>::quiet_NaN();
  const int column = unit_columns == nullptr ? 0 : unit_columns[unit] - 1;
  return values[row + static_cast<R_xlen_t>(rows) * column];
}

// A clock before the first row, or a year before the first block, gives NaN, which fill() adds as
// a rate of 0.
double ClockTable::value_at(R_xlen_t unit, const UnitClocks& clocks) const {
  const int row = row_at(clocks.of(clock));
  const int block = block_at(clocks.year);
  if (row < 0 || block < 0) return std::numeric_limits<double>::quiet_NaN();
  const int column = unit_columns == nullptr ? 0 : unit_columns[unit] - 1;
  // Blocks lie one after another, each column-major. With 3 rows and 2 columns, row 1, column 1,
  // block 2 (all from 0) is cell 1 + 3 * 1 + 6 * 2 = 16.
  return values[row + static_cast<R_xlen_t>(rows) * column +
                static_cast<R_xlen_t>(block_cells()) * block];
}

// The pointers, those inside the tables and occupancy rates included, are kept and not copied, so
// the arrays behind them must outlive this object. The body then derives the offsets, the terms by
// state, the key count and the profiles.
RateRows::RateRows(std::vector<ClockTable> tables, std::vector<RateTerm> terms,
                   const double* unit_factors, R_xlen_t units, const double* start_age,
                   double cycle_length, Conversion conversion, int columns, int first_step,
                   std::vector<std::string> state_names, std::vector<bool> first_exits,
                   std::vector<OccupancyRate> occupancy, Calendar calendar)
    : tables_(std::move(tables)),
      terms_(std::move(terms)),
      terms_from_(columns),
      unit_factors_(unit_factors),
      units_(units),
      start_age_(start_age),
      cycle_length_(cycle_length),
      conversion_(conversion),
      first_step_(first_step),
      calendar_(calendar),
      columns_(columns),
      state_names_(std::move(state_names)),
      first_exits_(std::move(first_exits)),
      occupancy_(std::move(occupancy)) {
  // Lays the occupancy rates end to end in the two shared arrays. With 4 columns and rates of 2
  // and 3 groups, the counts start at 0 and 8 (20 cells in all) and the forces at 0 and 2 (5
  // cells).
  for (const OccupancyRate& rate : occupancy_) {
    count_offset_.push_back(count_cells_);
    force_offset_.push_back(force_cells_);
    count_cells_ += static_cast<std::size_t>(rate.groups) * columns_;
    force_cells_ += static_cast<std::size_t>(rate.groups);
  }
  // Pads with false, so that fill() can index every column even when no first exits were given.
  first_exits_.resize(static_cast<std::size_t>(columns_), false);
  for (std::size_t j = 0; j < terms_.size(); ++j) terms_from_[terms_[j].from].push_back(j);
  for (const ClockTable& table : tables_) {
    reads_time_in_state_ = reads_time_in_state_ || table.clock == Clock::time_in_state;
  }
  // Keys by state and table cells, when rows depend on nothing else and
  // their number stays small.
  constexpr std::size_t most_keys = std::size_t(1) << 20;
  bool factors = false;
  for (const RateTerm& term : terms_) factors = factors || term.factor_column >= 0;
  std::size_t count = static_cast<std::size_t>(columns_);
  for (const ClockTable& table : tables_) {
    const std::size_t cells = table.cells();
    // Dividing before multiplying keeps the product from overflowing. Once over the limit, count
    // stays at most_keys + 1 through the remaining tables. 5 states and one table of 101 x 2 cells
    // give 1010 keys.
    count = count > most_keys / cells ? most_keys + 1 : count * cells;
  }
  // Rows read from occupancy differ by group as well: made per unit (or
  // per profile, which holds the group).
  key_count_ = factors || count > most_keys || reads_occupancy() ? 0 : count;
  // key_of() puts cell 0 for a table not flagged here, so units that differ only in a table their
  // state never reads share a key.
  reads_.assign(static_cast<std::size_t>(columns_) * tables_.size(), 0);
  for (const RateTerm& term : terms_) {
    char* reads = reads_.data() + static_cast<std::size_t>(term.from) * tables_.size();
    if (term.base_table >= 0) reads[term.base_table] = 1;
    if (term.ratio_table >= 0) reads[term.ratio_table] = 1;
  }
  // A profile holds nothing about time in state, so units of one profile could need different rows
  // if a table read it.
  if (!reads_time_in_state_) find_profiles();
}

namespace {

std::uint64_t mixed(std::uint64_t x) {
  // The finaliser of splitmix64.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Compares doubles by their bits: 0.0 and -0.0 count as different, which costs at most an extra
// profile, and a NaN matches a NaN of the same bits, which == would not.
std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

}  // namespace

// Groups the units by everything of theirs that their rows read, in an
// open-addressed table of profiles; gives up (profiled() false) when the
// profiles are too many to save work.
void RateRows::find_profiles() {
  if (units_ == 0) {
    profiled_ = true;
    return;
  }
  // What a unit's rows read besides its state and the step, as numbers.
  std::vector<const double*> doubles;
  std::vector<const int*> ints;
  if (start_age_ != nullptr) doubles.push_back(start_age_);
  for (const ClockTable& table : tables_) {
    if (table.unit_columns != nullptr) ints.push_back(table.unit_columns);
  }
  for (const OccupancyRate& rate : occupancy_) {
    if (rate.unit_groups != nullptr) ints.push_back(rate.unit_groups);
  }
  std::vector<int> factor_columns;
  for (const RateTerm& term : terms_) {
    if (term.factor_column >= 0) factor_columns.push_back(term.factor_column);
  }
  // Several terms may use the same factor column; it needs comparing only once.
  std::sort(factor_columns.begin(), factor_columns.end());
  factor_columns.erase(std::unique(factor_columns.begin(), factor_columns.end()),
                       factor_columns.end());
  for (const int column : factor_columns) doubles.push_back(unit_factors_ + units_ * column);
  const std::size_t width = doubles.size() + ints.size();
  // At most half the units, but never held below 256 on that account, and few enough that profiles
  // x columns stays within 2^22. 10,000 units and 4 columns allow 5000 profiles.
  const R_xlen_t most = std::min<R_xlen_t>(std::max<R_xlen_t>(256, units_ / 2),
                                           (R_xlen_t(1) << 22) / std::max(columns_, 1));
  // A power of two, so that a mask can stand in for the remainder, and at least twice the profiles
  // that can be stored, so that a probe always meets an empty slot and ends. 5000 profiles get
  // 16384 slots.
  std::size_t capacity = 16;
  while (capacity < 2 * static_cast<std::size_t>(std::min(most, units_))) capacity *= 2;
  std::vector<int> slot_profile(capacity, -1);
  std::vector<std::uint64_t> values;  // profile after profile, `width` each
  std::vector<std::uint64_t> unit_values(width);
  std::vector<int> profile_of_unit(units_);
  std::vector<R_xlen_t> unit_of_profile;
  for (R_xlen_t i = 0; i < units_; ++i) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (std::size_t v = 0; v < doubles.size(); ++v) {
      unit_values[v] = bits_of(doubles[v][i]);
    }
    for (std::size_t v = 0; v < ints.size(); ++v) {
      unit_values[doubles.size() + v] = static_cast<std::uint32_t>(ints[v][i]);
    }
    // Each value is mixed into the hash of those before it, so the same numbers in another order
    // hash differently.
    for (const std::uint64_t value : unit_values) hash = mixed(hash ^ value);
    std::size_t slot = hash & (capacity - 1);
    for (;; slot = (slot + 1) & (capacity - 1)) {
      const int profile = slot_profile[slot];
      if (profile < 0) {
        // Only local variables have been filled so far, so giving up leaves the members empty and
        // profiled_ false.
        if (static_cast<R_xlen_t>(unit_of_profile.size()) >= most) return;
        slot_profile[slot] = static_cast<int>(unit_of_profile.size());
        // Profiles are numbered in order of first appearance, and the unit that opens one stands
        // for it in unit_of_profile().
        unit_of_profile.push_back(i);
        values.insert(values.end(), unit_values.begin(), unit_values.end());
        break;
      }
      // The stored values decide, not the hash: units whose hashes collide move on to the next
      // slot and are never merged.
      if (std::equal(unit_values.begin(), unit_values.end(),
                     values.begin() + static_cast<std::ptrdiff_t>(profile * width))) {
        break;
      }
    }
    profile_of_unit[i] = slot_profile[slot];
  }
  profile_of_unit_ = std::move(profile_of_unit);
  unit_of_profile_ = std::move(unit_of_profile);
  profiled_ = true;
}

// The empty name is static so that the returned reference stays valid after the call.
const std::string& RateRows::state_name(int column) const {
  static const std::string none;
  return column >= 0 && column < static_cast<int>(state_names_.size()) ? state_names_[column]
                                                                         : none;
}

void RateRows::rows_at_time(int step, std::vector<int>& rows) const {
  // key_of() uses the row noted here unless it is -2, and then looks the row up by the unit's own
  // clock.
  rows.assign(tables_.size(), -2);
  // Every unit reads the same row of a table by the time or the year, and
  // of a table by the year, the same block too.
  const UnitClocks clocks = clocks_of(0, step, 0);
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    const ClockTable& table = tables_[t];
    if (table.clock == Clock::time || table.clock == Clock::year) {
      rows[t] = std::max(table.row_at(clocks.of(table.clock)), 0);
    }
  }
}


// One group with 90 units in column 0 and 10 in column 1, weights 0 and 1, and both columns in
// `among`, has a share of 10 / 100 = 0.1; a coefficient of 0.5 makes that a force of 0.05.
void RateRows::forces(const double* counts, double* forces) const {
  for (std::size_t q = 0; q < occupancy_.size(); ++q) {
    const OccupancyRate& rate = occupancy_[q];
    const int groups = rate.groups;
    const double* x = counts + count_offset_[q];
    double* force = forces + force_offset_[q];
    std::fill(force, force + groups, 0.0);
    for (int h = 0; h < groups; ++h) {
      double read = 0;
      double among = 0;
      for (int c = 0; c < columns_; ++c) {
        const double count = x[h + static_cast<std::size_t>(groups) * c];
        read += rate.weights[c] * count;
        if (rate.among[c]) among += count;
      }
      // Skipping a group that adds nothing also keeps an infinite coefficient from being
      // multiplied by 0 into NaN.
      if (read == 0) continue;
      const double share = rate.per_count ? read : among > 0 ? read / among : 0.0;
      if (share == 0) continue;
      for (int g = 0; g < groups; ++g) {
        force[g] += rate.coefficients[g + static_cast<std::size_t>(groups) * h] * share;
      }
    }
  }
}

// Sums the terms out of `from` into `rates` by destination, then turns these into probabilities by
// the conversion in use. `row` is untouched when the total is NaN, and false is returned.
bool RateRows::fill(R_xlen_t unit, int from, int step, int time_in_state, double* row,
                    R_xlen_t stride, double* rates, const double* forces) const {
  const UnitClocks clocks = clocks_of(unit, step, time_in_state);
  std::fill(rates, rates + columns_, 0.0);
  for (const int j : terms_from_[from]) {
    const RateTerm& term = terms_[j];
    double r = term.base;
    // A base table goes before an occupancy rate, and either replaces the constant base.
    if (term.base_table >= 0) {
      r = tables_[term.base_table].value_at(unit, clocks);
    } else if (term.occupancy >= 0) {
      if (forces == nullptr) throw std::logic_error("A rate read from occupancy has no counts.");
      r = forces[force_offset_[term.occupancy] + occupancy_[term.occupancy].group_of(unit)];
    }
    r *= term.multiplier;
    if (term.factor_column >= 0) r *= unit_factors_[unit + units_ * term.factor_column];
    r *= term.ratio_table < 0 ? term.ratio
                              : tables_[term.ratio_table].value_at(unit, clocks);
    // A factor of 0 removes a risk, even a certain one (0 x Inf).
    rates[term.to] += std::isnan(r) ? 0.0 : r;
  }
  // A rate from a state to itself is left out: staying is what the moves leave over.
  double total = 0;
  for (int c = 0; c < columns_; ++c) {
    if (c != from) total += rates[c];
  }
  if (std::isnan(total)) return false;
  for (int c = 0; c < columns_; ++c) row[stride * c] = 0.0;
  if (total == 0) {
    row[stride * from] = 1.0;
    return true;
  }
  // The chance of moving at all is split in proportion to the rates. Rates 0.1 and 0.3 over a
  // cycle of 1 give 1 - e^-0.4 = 0.3297, split into 0.0824 and 0.2473, with 0.6703 staying.
  if (conversion_ == Conversion::competing) {
    // The general formula would compute Inf x 0 here. Finite rates keep the 0 written above.
    if (std::isinf(total)) {
      // Certain events share the step's probability alike.
      int certain = 0;
      for (int c = 0; c < columns_; ++c) certain += c != from && std::isinf(rates[c]);
      for (int c = 0; c < columns_; ++c) {
        if (c != from && std::isinf(rates[c])) row[stride * c] = 1.0 / certain;
      }
      return true;
    }
    // e^{-Rh} - 1, so that staying is 1 plus it and moving is its negative.
    const double change = std::expm1(-total * cycle_length_);
    const double per_rate = -change / total;
    for (int c = 0; c < columns_; ++c) {
      if (c != from) row[stride * c] = rates[c] * per_rate;
    }
    row[stride * from] = 1.0 + change;
    return true;
  }
  // The first exits, when the convention has them: their rates compete
  // among themselves, and the other moves happen only to the units that
  // did not leave by them.
  double first_total = 0;
  // Under independent risks first_total stays 0, so the next block is skipped and survive remains
  // 1.
  if (conversion_ == Conversion::conditional) {
    for (int c = 0; c < columns_; ++c) {
      if (c != from && first_exits_[c]) first_total += rates[c];
    }
  }
  double survive = 1.0;
  if (first_total > 0) {
    if (std::isinf(first_total)) {
      int certain = 0;
      for (int c = 0; c < columns_; ++c) certain += c != from && first_exits_[c] && std::isinf(rates[c]);
      for (int c = 0; c < columns_; ++c) {
        if (c != from && first_exits_[c]) row[stride * c] = std::isinf(rates[c]) ? 1.0 / certain : 0.0;
      }
      // Nobody is left for the other moves or for staying, so both are multiplied to 0 below.
      survive = 0.0;
    } else {
      const double change = std::expm1(-first_total * cycle_length_);
      for (int c = 0; c < columns_; ++c) {
        if (c != from && first_exits_[c]) row[stride * c] = rates[c] * (-change / first_total);
      }
      survive = 1.0 + change;
    }
  }
  // Each other move takes its own probability from the survivors. With a first exit at rate 0.1,
  // another move at 0.3 and a cycle of 1, survive is 0.9048 and alone 0.2592, so the row holds
  // 0.0952, 0.2345 and 0.6703 for staying.
  double stay = 1.0;
  for (int c = 0; c < columns_; ++c) {
    if (c == from || (conversion_ == Conversion::conditional && first_exits_[c])) continue;
    const double alone = -std::expm1(-rates[c] * cycle_length_);
    row[stride * c] = survive * alone;
    stay -= alone;
  }
  row[stride * from] = survive * stay;
  // Two moves at rate 1 over a cycle of 1 take 0.632 each and leave stay at -0.264, so the row is
  // refused.
  return stay >= 0;
}

void refuse_rates_over_one(const RateRows& rates, int column, int code, R_xlen_t unit,
                           int step) {
  const std::string& name = rates.state_name(column);
  // Without a name the state is shown by its code, unquoted.
  const std::string state = name.empty() ? std::to_string(code) : "\"" + name + "\"";
  if (rates.conversion() == Conversion::conditional) {
    Rcpp::stop("The rates out of state %s give unit %lld at step %d probabilities of moving, besides the first exits, that sum to more than 1 (conditional risks): use `conversion = \"competing\"`, or smaller rates.",
               state.c_str(), static_cast<long long>(unit + 1), step + 1);
  }
  Rcpp::stop("The rates out of state %s give unit %lld at step %d probabilities of moving that sum to more than 1 (independent risks): use `conversion = \"competing\"`, or smaller rates.",
             state.c_str(), static_cast<long long>(unit + 1), step + 1);
}

}  // namespace mervak
