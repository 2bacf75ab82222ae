// Whole-population routines: next-state draws and patch lookups for many
// units in one call, and trajectories of many units over many steps.
//
// Every unit gets what the per-unit routine gives it, in unit order, with
// the same warnings, the same errors and the same uniform numbers: the loops
// are made of the value-vector rules and row operations of transition.cpp.
// What they add is reuse across units. The row codes of a matrix are indexed
// once per call, and a matrix row gets its table of running sums the first
// time a unit draws from it; later draws from that row search the table. The
// running sums are the additions a pass over the row makes, in the same
// order, so a search selects the column the pass selects.
#include "mervak.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace mervak {

namespace {

// ---- Interrupts --------------------------------------------------------------

// Units (or draws) between two looks for a user interrupt.
constexpr R_xlen_t interrupt_interval = R_xlen_t(1) << 16;

struct InterruptClock {
  R_xlen_t work_since_check = 0;
};

inline void tick(InterruptClock& clock, R_xlen_t work) {
  clock.work_since_check += work;
  if (clock.work_since_check >= interrupt_interval) {
    clock.work_since_check = 0;
    check_user_interrupt();
  }
}

// ---- Row codes ---------------------------------------------------------------

// Row codes that lie within a range this much wider than their number are
// looked up in a direct table, one slot per code of the range; wider-spread
// codes are looked up by binary search.
constexpr R_xlen_t direct_range_factor = 4;
constexpr R_xlen_t direct_range_minimum = 4096;

// The first position of every distinct row code.
struct CodeIndex {
  int lowest = 0;
  std::vector<int> direct;  // position by code - lowest, -1 for none
  std::vector<std::pair<int, R_xlen_t>> sorted;  // (code, first position)
  R_xlen_t na_position = -1;
};

CodeIndex index_codes(CodeSpan codes) {
  CodeIndex index;
  int lowest = INT_MAX;
  int highest = INT_MIN;
  for (R_xlen_t j = 0; j < codes.size; ++j) {
    const int code = codes.data[j];
    if (code == NA_INTEGER) {
      if (index.na_position < 0) index.na_position = j;
      continue;
    }
    lowest = std::min(lowest, code);
    highest = std::max(highest, code);
  }
  if (lowest > highest) return index;  // no code but NA
  const R_xlen_t range = static_cast<R_xlen_t>(highest) - lowest + 1;
  const bool direct =
      codes.size <= INT_MAX &&
      range <= std::max(direct_range_minimum, direct_range_factor * codes.size);
  if (direct) {
    index.lowest = lowest;
    index.direct.assign(range, -1);
    // Backwards, so that the first position of a repeated code wins.
    for (R_xlen_t j = codes.size - 1; j >= 0; --j) {
      const int code = codes.data[j];
      if (code != NA_INTEGER) {
        index.direct[static_cast<R_xlen_t>(code) - lowest] = static_cast<int>(j);
      }
    }
    return index;
  }
  index.sorted.reserve(codes.size);
  for (R_xlen_t j = 0; j < codes.size; ++j) {
    if (codes.data[j] != NA_INTEGER) index.sorted.emplace_back(codes.data[j], j);
  }
  // Pairs sort by code, then by position: the first of equal codes is the
  // first position, which is the one find_code_row finds.
  std::sort(index.sorted.begin(), index.sorted.end());
  const auto end = std::unique(
      index.sorted.begin(), index.sorted.end(),
      [](const auto& a, const auto& b) { return a.first == b.first; });
  index.sorted.erase(end, index.sorted.end());
  return index;
}

// What find_code_row gives: the first position of `code`, or -1.
inline R_xlen_t find_indexed_row(const CodeIndex& index, int code) {
  if (code == NA_INTEGER) return index.na_position;
  if (!index.direct.empty()) {
    const R_xlen_t slot = static_cast<R_xlen_t>(code) - index.lowest;
    if (slot < 0 || slot >= static_cast<R_xlen_t>(index.direct.size())) return -1;
    return index.direct[slot];
  }
  const auto found = std::lower_bound(
      index.sorted.begin(), index.sorted.end(), code,
      [](const std::pair<int, R_xlen_t>& entry, int key) {
        return entry.first < key;
      });
  if (found == index.sorted.end() || found->first != code) return -1;
  return found->second;
}

// ---- Row tables --------------------------------------------------------------

// A row's sampler, built at the row's first draw.
struct RowSums {
  RowSampler sampler;
  bool ready = false;
};

inline int select_from_sums(const RowSums& row, double u, int selected) {
  return row.sampler.select(u, selected);
}

// One transition matrix with its codes, and the running sums of the rows
// drawn from so far.
struct TransitionTable {
  Rcpp::NumericMatrix matrix;
  Rcpp::IntegerVector from_codes;
  Rcpp::IntegerVector to_codes;
  CodeSpan to;
  CodeIndex rows_by_code;
  std::vector<RowSums> rows;
};

TransitionTable make_table(Rcpp::NumericMatrix transition_matrix,
                           Rcpp::IntegerVector from_codes,
                           Rcpp::IntegerVector to_codes) {
  TransitionTable table{transition_matrix, from_codes, to_codes,
                        span_of(to_codes), index_codes(span_of(from_codes)),
                        {}};
  table.rows.resize(transition_matrix.nrow());
  return table;
}

// Builds the running sums of row j; the row-index error when j is nrow or
// more.
const RowSums& build_sums_of_row(TransitionTable& table, R_xlen_t j) {
  const RowView row = matrix_row(table.matrix, j);
  RowSums& entry = table.rows[j];
  entry.sampler = RowSampler::tabled(row);
  entry.ready = true;
  return entry;
}

// The running sums of row j, built at its first draw.
inline const RowSums& sums_of_row(TransitionTable& table, R_xlen_t j) {
  const bool known =
      j < static_cast<R_xlen_t>(table.rows.size()) && table.rows[j].ready;
  return known ? table.rows[j] : build_sums_of_row(table, j);
}

// The next code of a unit whose scan fired and whose second value gave
// `code`: -1 without a row, else one draw from the row.
inline int draw_next_code(TransitionTable& table, int code) {
  const R_xlen_t j = find_indexed_row(table.rows_by_code, code);
  if (j < 0) return -1;
  const RowSums& row = sums_of_row(table, j);
  return column_code(table.to, select_from_sums(row, unif_rand(), 0));
}

// ---- Value matrices ------------------------------------------------------------

// Row i of `values`, one unit's value vector, copied into `scratch`.
DoubleSpan unit_values(const Rcpp::NumericMatrix& values, R_xlen_t i,
                       std::vector<double>& scratch) {
  const R_xlen_t units = values.nrow();
  const double* first = values.begin() + i;
  for (std::size_t c = 0; c < scratch.size(); ++c) scratch[c] = first[c * units];
  return {scratch.data(), static_cast<R_xlen_t>(scratch.size())};
}

// Sets n elements, `stride` apart, to `code`.
void fill_strided(int* first, R_xlen_t stride, int n, int code) {
  for (int k = 0; k < n; ++k) first[k * stride] = code;
}

// The per-unit routines allocate their n codes first; a negative n ends the
// call with R's own error for a negative length, before anything is read.
void refuse_negative_count(int n) {
  if (n < 0) allocate_codes(n);
}

}  // namespace

// ---- Transition-matrix batches -------------------------------------------------

Rcpp::IntegerVector transition_function_batch(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes) {
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerVector codes = allocate_codes(units);
  int* out = codes.begin();
  TransitionTable table = make_table(transition_matrix, from_codes, to_codes);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    tick(clock, 1);
    const DoubleSpan unit = unit_values(values, i, scratch);
    out[i] = find_trigger(unit) ? draw_next_code(table, second_value_code(unit))
                                : pass_through_code(unit);
  }
  return codes;
}

Rcpp::IntegerMatrix transition_function_batch_n(
    Rcpp::NumericMatrix values, Rcpp::NumericMatrix transition_matrix,
    Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes, int n) {
  refuse_negative_count(n);
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerMatrix codes = allocate_code_matrix(units, n);
  int* out = codes.begin();
  TransitionTable table = make_table(transition_matrix, from_codes, to_codes);
  const CodeSpan to = span_of(to_codes);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    tick(clock, 1 + static_cast<R_xlen_t>(n));
    int* unit_codes = out + i;
    const DoubleSpan unit = unit_values(values, i, scratch);
    if (!find_trigger(unit)) {
      fill_strided(unit_codes, units, n, pass_through_code(unit));
      continue;
    }
    const R_xlen_t j =
        find_indexed_row(table.rows_by_code, second_value_code(unit));
    if (j < 0) {
      fill_strided(unit_codes, units, n, -1);
      continue;
    }
    // Looked up before n is: the row-index error arises even when n is 0.
    const RowSums& row = sums_of_row(table, j);
    int selected = 0;
    for (int k = 0; k < n; ++k) {
      selected = select_from_sums(row, unif_rand(), selected);
      unit_codes[k * units] = column_code(to, selected);
    }
  }
  return codes;
}

// ---- Patch batches ---------------------------------------------------------------

Rcpp::List transition_patches_batch(Rcpp::NumericMatrix values,
                                    Rcpp::List patches, int n) {
  const R_xlen_t units = values.nrow();
  Rcpp::List result = allocate_list(units);
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    tick(clock, 1);
    const DoubleSpan unit = unit_values(values, i, scratch);
    // The view keeps the patch protected until the list holds it.
    const Rcpp::IntegerVector patch = patch_for_unit(unit, patches, n);
    SET_VECTOR_ELT(result, i, patch);
  }
  return result;
}

Rcpp::IntegerMatrix transition_patches_random_batch(Rcpp::NumericMatrix values,
                                                    Rcpp::List patches,
                                                    int n) {
  refuse_negative_count(n);
  const R_xlen_t units = values.nrow();
  Rcpp::IntegerMatrix codes = allocate_code_matrix(units, n);
  int* out = codes.begin();
  std::vector<double> scratch(values.ncol());
  InterruptClock clock;
  for (R_xlen_t i = 0; i < units; ++i) {
    tick(clock, 1 + static_cast<R_xlen_t>(n));
    const DoubleSpan unit = unit_values(values, i, scratch);
    const Rcpp::IntegerVector row = patch_row_for_unit(unit, patches, n);
    // The per-unit lookup always gives n codes.
    const int* row_codes = row.begin();
    for (int k = 0; k < n && k < row.size(); ++k) out[i + k * units] = row_codes[k];
  }
  return codes;
}

// ---- Trajectories -------------------------------------------------------------------

namespace {

std::vector<TransitionTable> make_tables(Rcpp::List matrices,
                                         Rcpp::List from_codes,
                                         Rcpp::List to_codes) {
  const R_xlen_t count = matrices.size();
  if (from_codes.size() != count || to_codes.size() != count) {
    Rcpp::stop("Every transition matrix needs its row codes and column codes.");
  }
  std::vector<TransitionTable> tables;
  tables.reserve(count);
  for (R_xlen_t k = 0; k < count; ++k) {
    // Each view protects its object before the next conversion allocates.
    const Rcpp::IntegerVector to(as_integer_vector(VECTOR_ELT(to_codes, k)));
    const Rcpp::IntegerVector from(as_integer_vector(VECTOR_ELT(from_codes, k)));
    const Rcpp::NumericMatrix matrix(as_double_matrix(VECTOR_ELT(matrices, k)));
    tables.push_back(make_table(matrix, from, to));
  }
  return tables;
}

// Checks every index the loop will follow, so that none reads past an end.
void check_trajectory_plan(R_xlen_t units, const Rcpp::IntegerVector& groups,
                           const Rcpp::IntegerMatrix& table_index,
                           R_xlen_t table_count, int steps) {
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

}  // namespace

namespace {

// Draws the next code of units [begin, end) of one step, each from the
// transition table that table_of(i) gives.
template <typename TableOf>
void draw_step(const int* current, int* next, R_xlen_t begin, R_xlen_t end,
               TableOf table_of) {
  for (R_xlen_t i = begin; i < end; ++i) {
    // The unit's value vector is (0, current code): the scan fires and the
    // current code names the row.
    next[i] = draw_next_code(table_of(i), current[i]);
  }
}

}  // namespace

Rcpp::IntegerMatrix simulate_trajectories(Rcpp::IntegerVector start_codes,
                                          Rcpp::List matrices,
                                          Rcpp::List from_codes,
                                          Rcpp::List to_codes,
                                          Rcpp::IntegerVector groups,
                                          Rcpp::IntegerMatrix table_index,
                                          int steps, int first_step) {
  const R_xlen_t units = start_codes.size();
  std::vector<TransitionTable> tables =
      make_tables(matrices, from_codes, to_codes);
  check_trajectory_plan(units, groups, table_index,
                        static_cast<R_xlen_t>(tables.size()), steps);
  Rcpp::IntegerMatrix states =
      allocate_code_matrix(units, static_cast<R_xlen_t>(steps) + 1);
  int* out = states.begin();
  std::copy(start_codes.begin(), start_codes.end(), out);
  const bool one_group = groups.size() == 0;
  const int* group_of = groups.begin();
  const int* index = table_index.begin();
  const R_xlen_t group_count = table_index.nrow();
  InterruptClock clock;
  for (int s = 0; s < steps; ++s) {
    const int* current = out + static_cast<R_xlen_t>(s) * units;
    int* next = out + (static_cast<R_xlen_t>(s) + 1) * units;
    const int* step_tables = index + static_cast<R_xlen_t>(s) * group_count;
    for (R_xlen_t begin = 0; begin < units; begin += interrupt_interval) {
      const R_xlen_t end = std::min(units, begin + interrupt_interval);
      if (one_group) {
        TransitionTable& table = tables[step_tables[0] - 1];
        draw_step(current, next, begin, end,
                  [&](R_xlen_t) -> TransitionTable& { return table; });
      } else {
        draw_step(current, next, begin, end,
                  [&](R_xlen_t i) -> TransitionTable& {
                    return tables[step_tables[group_of[i] - 1] - 1];
                  });
      }
      tick(clock, end - begin);
    }
  }
  label_trajectories(states, first_step);
  return states;
}

}  // namespace mervak
