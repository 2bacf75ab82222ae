// Births drawn from a simulated part of a growing population, step by step
// (see births.h).
#include "births.h"

#include "lists.h"
#include "r_safety.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mervak {

namespace {

// Turns known state histories into births, and reads birth rates out of tables held as R lists.
// Both entry points check each table once into a BirthTable, whose per-unit columns are then
// indexed without further checks, and both take their rates from the same lookup. The simulation
// walks the steps in order and, within a step, settles all births before drawing any newborn's
// covariates. That order fixes which uniform number serves which draw, so reordering the loops
// changes the results for a given seed. Births collect in growing vectors, since their number is
// unknown beforehand, and are copied into R objects at the end.
constexpr const char* births_list = "The list of births";

// A table of birth rates as read from R.
struct BirthTable {
  const double* at;
  int n_ages;
  const double* values;
  int n_columns;
  int levels;
  const double* years;  // nullptr: no year
  int n_years;
  const int* column;    // per unit, 1-based
};

BirthTable read_birth_table(SEXP table, R_xlen_t units) {
  if (TYPEOF(table) != VECSXP) Rcpp::stop("The list of births needs `tables` as a list.");
  BirthTable read{};
  read.at = doubles_in(table, "at", -1, "A table of birth rates");
  read.n_ages = static_cast<int>(XLENGTH(element(table, "at")));
  SEXP values = required(table, "values", "A table of birth rates");
  const auto [rows, columns] = matrix_dims(values, REALSXP, "values", "A table of birth rates");
  read.values = REAL(values);
  read.n_columns = columns;
  read.levels = as_single_int(required(table, "levels", "A table of birth rates"));
  read.column = integers_in(table, "column", units, "A table of birth rates");
  if (!Rf_isNull(element(table, "years"))) {
    read.years = doubles_in(table, "years", -1, "A table of birth rates");
    read.n_years = static_cast<int>(XLENGTH(element(table, "years")));
  }
  // A table without years counts as one block of columns. With 2 levels and 3 years, `values`
  // needs 2 * 3 = 6 columns; the product is taken in long long so that it can't overflow an int.
  const int blocks = read.years == nullptr ? 1 : read.n_years;
  if (rows != read.n_ages || read.n_ages < 1 || read.levels == NA_INTEGER || read.levels < 1 ||
      static_cast<long long>(read.levels) * blocks != columns) {
    Rcpp::stop("A table of birth rates needs a row per age and a column per level and year.");
  }
  // birth_rate() uses the column as an index unchecked, so a code outside 1 to `levels` has to be
  // stopped here.
  for (R_xlen_t i = 0; i < units; ++i) {
    if (read.column[i] == NA_INTEGER || read.column[i] < 1 || read.column[i] > read.levels) {
      Rcpp::stop("A table of birth rates needs every unit's column.");
    }
  }
  return read;
}

// The number of elements of the increasing `x` at or below `value`, as
// findInterval() counts them.
int rows_at_or_below(const double* x, int n, double value) {
  // The result is also the 1-based row to read: for x = {0, 15, 50}, a value of 14.9 gives 1, 15
  // gives 2, 80 gives 3 and -1 gives 0, meaning no row.
  return static_cast<int>(std::upper_bound(x, x + n, value) - x);
}

// The rate of `table` for `unit` at `age` in `year`.
double birth_rate(const BirthTable& table, R_xlen_t unit, double age, double year) {
  const int row = rows_at_or_below(table.at, table.n_ages, age);
  const int block = table.years == nullptr ? 1 : rows_at_or_below(table.years, table.n_years, year);
  // Only values before the first row or year are refused; those past the last one keep reading the
  // last.
  if (row < 1 || block < 1) {
    Rcpp::stop("A unit's age or year is before every row of its table of birth rates.");
  }
  // Years are blocks of `levels` columns side by side. With 2 levels, a unit in column 2 and the
  // third year: 1 + 2 * 2 = 5, the sixth column counted from 0. With 3 ages and row 2 the rate is
  // then at 5 * 3 + 1 = 16.
  const R_xlen_t column = table.column[unit] - 1 + static_cast<R_xlen_t>(table.levels) * (block - 1);
  return table.values[column * table.n_ages + (row - 1)];
}

// The value drawn by u from the running sums `sums`: the first whose sum
// reaches u (the last, should rounding leave u above every sum).
int drawn_value(const std::vector<double>& sums, double u) {
  // With sums {0.2, 0.7, 1}, u = 0.2 gives value 1 and u = 0.5 gives value 2. Past the last sum
  // lower_bound() returns the end, which the minimum pulls back to the last value.
  const auto first = std::lower_bound(sums.begin(), sums.end(), u);
  const auto index = std::min<std::ptrdiff_t>(first - sums.begin(),
                                              static_cast<std::ptrdiff_t>(sums.size()) - 1);
  return static_cast<int>(index) + 1;
}

}  // namespace

Rcpp::NumericVector birth_table_rates(Rcpp::List table, Rcpp::NumericVector ages,
                                      Rcpp::NumericVector years) {
  const R_xlen_t n = ages.size();
  if (years.size() != n) {
    Rcpp::stop("A table of birth rates is read at one year per age.");
  }
  // Passing n as the number of units makes element i of `ages` stand as unit i, with its own entry
  // in `column`.
  const BirthTable read = read_birth_table(table, n);
  Rcpp::NumericVector rates = Rcpp::no_init(n);
  for (R_xlen_t i = 0; i < n; ++i) rates[i] = birth_rate(read, i, ages[i], years[i]);
  return rates;
}

Rcpp::List draw_part_births(Rcpp::List part) {
  SEXP trajectories = required(part, "trajectories", births_list);
  if (TYPEOF(trajectories) != VECSXP || XLENGTH(trajectories) < 1) {
    Rcpp::stop("The list of births needs `trajectories` as a list of one integer matrix per strategy.");
  }
  const R_xlen_t n_k = XLENGTH(trajectories);
  const auto [units, columns] = matrix_dims(VECTOR_ELT(trajectories, 0), INTSXP, "trajectories",
                                            births_list);
  std::vector<const int*> states(static_cast<std::size_t>(n_k));
  for (R_xlen_t k = 0; k < n_k; ++k) {
    SEXP matrix = VECTOR_ELT(trajectories, k);
    // Every strategy is read at the same offsets below, so each matrix must have exactly the
    // dimensions of the first.
    if (matrix_dims(matrix, INTSXP, "trajectories", births_list) != std::make_pair(units, columns)) {
      Rcpp::stop("The list of births needs `trajectories` as a list of one integer matrix per strategy.");
    }
    states[static_cast<std::size_t>(k)] = INTEGER(matrix);
  }
  const int first = as_single_int(required(part, "first", births_list));
  const int* parent_codes = integers_in(part, "parents", -1, births_list);
  const R_xlen_t n_parents = XLENGTH(element(part, "parents"));
  const int* table_of = integers_in(part, "table_of", n_parents, births_list);
  SEXP tables_list = required(part, "tables", births_list);
  if (TYPEOF(tables_list) != VECSXP) Rcpp::stop("The list of births needs `tables` as a list.");
  std::vector<BirthTable> tables;
  for (R_xlen_t j = 0; j < XLENGTH(tables_list); ++j) {
    tables.push_back(read_birth_table(VECTOR_ELT(tables_list, j), units));
  }
  // Checked before the simulation because table_of is used there directly as an index into
  // `tables`.
  for (R_xlen_t p = 0; p < n_parents; ++p) {
    if (table_of[p] == NA_INTEGER || table_of[p] < 1 ||
        table_of[p] > static_cast<int>(tables.size())) {
      Rcpp::stop("The list of births needs a table for every parent state.");
    }
  }
  const double* age = doubles_in(part, "age", units, births_list);
  const double cycle_length = *doubles_in(part, "cycle_length", 1, births_list);
  const double start_year = *doubles_in(part, "start_year", 1, births_list);
  SEXP drawn_list = required(part, "drawn", births_list);
  if (TYPEOF(drawn_list) != VECSXP) Rcpp::stop("The list of births needs `drawn` as a list.");
  std::vector<std::vector<double>> drawn_sums;
  for (R_xlen_t d = 0; d < XLENGTH(drawn_list); ++d) {
    SEXP sums = VECTOR_ELT(drawn_list, d);
    if (TYPEOF(sums) != REALSXP || XLENGTH(sums) < 1) {
      Rcpp::stop("The list of births needs `drawn` as running sums of probabilities.");
    }
    drawn_sums.emplace_back(REAL(sums), REAL(sums) + XLENGTH(sums));
  }
  if (first == NA_INTEGER) Rcpp::stop("The list of births needs `first` as a step.");

  std::vector<int> born_parent;
  std::vector<int> born_step;
  std::vector<int> born_under;  // births x strategies, by birth
  std::vector<int> born_values;  // by birth, then covariate
  std::vector<double> chances(static_cast<std::size_t>(n_k));
  InterruptClock clock;
  // The last column starts no interval, so no births are drawn from it; a part with a single
  // column gives none at all.
  for (int j = 0; j + 1 < columns; ++j) {
    const int step = first + j;
    const double year = start_year + step * cycle_length;
    const std::size_t newborns_before = born_parent.size();
    for (R_xlen_t i = 0; i < units; ++i) {
      bool draws = false;
      // Age counts from the part's entry step, hence j, while the year counts from step 0, hence
      // `step`. With first = 3, j = 2, a cycle of 0.5 and a start year of 2020, an entry age of 30
      // has become 31 and the year is 2022.5.
      const double unit_age = age[i] + j * cycle_length;
      for (R_xlen_t k = 0; k < n_k; ++k) {
        double& chance = chances[static_cast<std::size_t>(k)];
        // NA stands for no chance under this strategy, and stays when the unit is in no state, in
        // no parent state or at no positive rate.
        chance = NA_REAL;
        const int code = states[static_cast<std::size_t>(k)][static_cast<R_xlen_t>(j) * units + i];
        if (code == NA_INTEGER) continue;
        const int* found = std::find(parent_codes, parent_codes + n_parents, code);
        if (found == parent_codes + n_parents) continue;
        const BirthTable& table = tables[static_cast<std::size_t>(table_of[found - parent_codes] - 1)];
        const double rate = birth_rate(table, i, unit_age, year);
        // Written as a negation so that a NaN rate is skipped too.
        if (!(rate > 0)) continue;
        chance = 1 - std::exp(-rate * cycle_length);
        draws = true;
      }
      if (!draws) continue;
      // One number is compared with all strategies' chances, so their births differ only through
      // the chances: for 0.10 and 0.05, u = 0.07 gives one recorded birth with flags 1 and 0.
      // Units without a chance under any strategy must not draw, or every later draw would shift.
      const double u = unif_rand();
      bool any = false;
      for (double chance : chances) any = any || (!ISNAN(chance) && u < chance);
      if (!any) continue;
      born_parent.push_back(static_cast<int>(i) + 1);
      born_step.push_back(step);
      for (double chance : chances) born_under.push_back(!ISNAN(chance) && u < chance ? 1 : 0);
    }
    clock.tick(units);
    // The covariates of the step's newborns, one covariate after another.
    const std::size_t newborns = born_parent.size() - newborns_before;
    // Rows are stored birth after birth, so growing the vector leaves the values of earlier steps
    // in place.
    born_values.resize(born_parent.size() * drawn_sums.size());
    for (std::size_t d = 0; d < drawn_sums.size(); ++d) {
      for (std::size_t b = newborns_before; b < newborns_before + newborns; ++b) {
        born_values[b * drawn_sums.size() + d] = drawn_value(drawn_sums[d], unif_rand());
      }
    }
  }

  const R_xlen_t n_born = static_cast<R_xlen_t>(born_parent.size());
  Rcpp::IntegerVector parent = allocate_codes(n_born);
  Rcpp::IntegerVector step = allocate_codes(n_born);
  Rcpp::IntegerMatrix under = allocate_code_matrix(n_born, n_k);
  Rcpp::IntegerMatrix values = allocate_code_matrix(n_born, static_cast<R_xlen_t>(drawn_sums.size()));
  for (R_xlen_t b = 0; b < n_born; ++b) {
    parent[b] = born_parent[static_cast<std::size_t>(b)];
    step[b] = born_step[static_cast<std::size_t>(b)];
    for (R_xlen_t k = 0; k < n_k; ++k) {
      // Turns storage by birth into R's column-major order: with 5 births and 2 strategies, birth
      // 3 under strategy 1 (both from 0) moves from 3 * 2 + 1 = 7 to 1 * 5 + 3 = 8.
      under[k * n_born + b] = born_under[static_cast<std::size_t>(b * n_k + k)];
    }
    for (std::size_t d = 0; d < drawn_sums.size(); ++d) {
      values[static_cast<R_xlen_t>(d) * n_born + b] = born_values[static_cast<std::size_t>(b) * drawn_sums.size() + d];
    }
  }
  return named_list({{"parent", parent}, {"step", step}, {"born", under}, {"drawn", values}});
}

}  // namespace mervak
