// Rates as the native code reads them from R.
#include "run_rates.h"

#include "lists.h"
#include "r_safety.h"

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace mervak {

// Turns named R lists into the native tables, terms and settings that a strategy's rates are
// computed from, stopping with an R error on input that does not fit. rates_of() leads: it reads
// the tables first, because terms name them by position and a table by age makes start ages
// necessary, then the factors, occupancy rates, terms, conversion and calendar, and hands them to
// one shared RateRows. rate_matrices() calls rates_of() and lays the resulting rows out as
// matrices. Table values, factors and coefficients stay pointers into R's vectors, so the R list
// must stay alive while they are in use.
ClockTable clock_table_of(SEXP table, R_xlen_t units) {
  const char* what = "A table by a clock";
  ClockTable read;
  const int clock = *integers_in(table, "clock", 1, what);
  // NA needs no test of its own: R stores it as the lowest int, which is below 0. The range must
  // be checked before the cast to the enum.
  if (clock < 0 || clock > 3) Rcpp::stop("A table by a clock has an unknown clock.");
  read.clock = static_cast<Clock>(clock);
  SEXP values = element(table, "values");
  const auto [rows, all_columns] = matrix_dims(values, REALSXP, "values", what);
  if (rows < 1 || all_columns < 1) Rcpp::stop("A table by a clock needs a row and a column.");
  // A period table's values hold a block of columns per calendar year.
  SEXP year_at = element(table, "year_at");
  if (!Rf_isNull(year_at)) {
    // The columns must divide evenly among the years: 30 columns go with 3 years (10 each) but not
    // with 4.
    if (TYPEOF(year_at) != REALSXP || XLENGTH(year_at) < 1 ||
        XLENGTH(year_at) > all_columns || all_columns % XLENGTH(year_at) != 0) {
      Rcpp::stop("A table by age and year needs a block of columns for every year.");
    }
    read.years = static_cast<int>(XLENGTH(year_at));
    read.year_at = REAL(year_at);
    for (int b = 1; b < read.years; ++b) {
      // Strictly increasing, so a repeated year is refused; written negated so that a NaN beside
      // another year is refused too.
      if (!(read.year_at[b - 1] < read.year_at[b])) {
        Rcpp::stop("The years of a table must increase.");
      }
    }
  }
  // From here on `columns` counts one year's block, and units choose a column within a block.
  const int columns = all_columns / read.years;
  read.at = doubles_in(table, "at", rows, what);
  for (int r = 1; r < rows; ++r) {
    if (!(read.at[r - 1] < read.at[r])) Rcpp::stop("The rows of a table must increase.");
  }
  read.rows = rows;
  // Takes no arguments, so `at` and `rows` must be set before it; the order of `at` has been
  // checked by then as well.
  read.find_spacing();
  read.values = REAL(values);
  read.columns = columns;
  SEXP unit_columns = element(table, "unit_columns");
  // An absent or empty `unit_columns` leaves units without a column of their own, which passes
  // only when a block has a single column or there are no units.
  if (TYPEOF(unit_columns) == INTSXP && XLENGTH(unit_columns) > 0) {
    read.unit_columns = integers_in(table, "unit_columns", units, what);
    for (R_xlen_t i = 0; i < units; ++i) {
      // The columns stay 1-based as R gave them. The upper bound is one year's block, not the
      // whole matrix: with 30 columns over 3 years, column 11 is refused.
      if (read.unit_columns[i] == NA_INTEGER || read.unit_columns[i] < 1 ||
          read.unit_columns[i] > columns) {
        Rcpp::stop("Unit %lld has no column in a table by a clock.", static_cast<long long>(i + 1));
      }
    }
  } else if (columns != 1 && units > 0) {
    Rcpp::stop("A table of several columns needs every unit's column.");
  }
  return read;
}

// Both elements are optional, and a missing one leaves the default of its Calendar field in place.
Calendar calendar_of(SEXP list, const char* what) {
  Calendar calendar;
  SEXP start_year = element(list, "start_year");
  if (!Rf_isNull(start_year)) calendar.start_year = *doubles_in(list, "start_year", 1, what);
  SEXP first = element(list, "calendar_first");
  if (!Rf_isNull(first)) {
    calendar.first_step = as_single_int(first);
    if (calendar.first_step == NA_INTEGER || calendar.first_step < 0) {
      Rcpp::stop("`calendar_first` must be a step of 0 or more.");
    }
  }
  return calendar;
}

namespace {

// The convention given by its name: "competing", "independent" or
// "conditional".
Conversion conversion_of(SEXP given, const char* what) {
  // The NA test comes before CHAR(), which would turn a missing string into the ordinary text
  // "NA".
  if (TYPEOF(given) == STRSXP && XLENGTH(given) == 1 && STRING_ELT(given, 0) != NA_STRING) {
    const std::string name = CHAR(STRING_ELT(given, 0));
    if (name == "competing") return Conversion::competing;
    if (name == "independent") return Conversion::independent;
    if (name == "conditional") return Conversion::conditional;
  }
  // Also reached when `conversion` is missing, since NULL is not a string vector: there is no
  // default convention.
  Rcpp::stop("%s need `conversion` as \"competing\", \"independent\" or \"conditional\".", what);
}

// The rates read from occupancy, a list of lists read by name (weights,
// among, per_count, coefficients, unit_groups, count_scale; see
// native_occupancy() in R/input-rates.R), over `columns` columns for
// `units` units.
std::vector<OccupancyRate> occupancy_rates_of(SEXP given, int columns, R_xlen_t units) {
  std::vector<OccupancyRate> read;
  if (Rf_isNull(given)) return read;
  const char* what = "A rate read from occupancy";
  if (TYPEOF(given) != VECSXP) Rcpp::stop("The rates read from occupancy must be a list.");
  for (R_xlen_t q = 0; q < XLENGTH(given); ++q) {
    SEXP rate = VECTOR_ELT(given, q);
    if (TYPEOF(rate) != VECSXP) Rcpp::stop("%s must be a list.", what);
    OccupancyRate made;
    const double* weights = doubles_in(rate, "weights", columns, what);
    // The weights are copied, unlike the coefficients below, which are read in place from the R
    // matrix.
    made.weights.assign(weights, weights + columns);
    SEXP among = required(rate, "among", what);
    if (TYPEOF(among) != LGLSXP || XLENGTH(among) != columns) {
      Rcpp::stop("%s needs `among` as one TRUE or FALSE per column.", what);
    }
    for (int c = 0; c < columns; ++c) {
      if (!std::isfinite(weights[c]) || weights[c] < 0) {
        Rcpp::stop("%s needs weights that are finite and 0 or more.", what);
      }
      // An NA in `among` counts as FALSE here, whereas an NA in `per_count` is refused.
      made.among.push_back(LOGICAL(among)[c] == TRUE);
    }
    SEXP per_count = required(rate, "per_count", what);
    if (TYPEOF(per_count) != LGLSXP || XLENGTH(per_count) != 1 ||
        LOGICAL(per_count)[0] == NA_LOGICAL) {
      Rcpp::stop("%s needs `per_count` as TRUE or FALSE.", what);
    }
    made.per_count = LOGICAL(per_count)[0] == TRUE;
    SEXP coefficients = element(rate, "coefficients");
    const auto [rows, cols] = matrix_dims(coefficients, REALSXP, "coefficients", what);
    if (rows < 1 || rows != cols) Rcpp::stop("%s needs a square matrix of coefficients.", what);
    made.groups = rows;
    made.coefficients = REAL(coefficients);
    // The product is taken in R_xlen_t because it can pass the range of int: 50,000 groups give
    // 2.5 billion cells.
    for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(rows) * cols; ++k) {
      if (!std::isfinite(made.coefficients[k]) || made.coefficients[k] < 0) {
        Rcpp::stop("%s needs coefficients that are finite and 0 or more.", what);
      }
    }
    SEXP unit_groups = element(rate, "unit_groups");
    if (TYPEOF(unit_groups) == INTSXP && XLENGTH(unit_groups) > 0) {
      made.unit_groups = integers_in(rate, "unit_groups", units, what);
      for (R_xlen_t i = 0; i < units; ++i) {
        // Groups are 1-based and index the square matrix of coefficients, so its row count is
        // their upper bound.
        if (made.unit_groups[i] == NA_INTEGER || made.unit_groups[i] < 1 ||
            made.unit_groups[i] > rows) {
          Rcpp::stop("Unit %lld has no group in a rate read from occupancy.",
                     static_cast<long long>(i + 1));
        }
      }
    } else if (rows != 1 && units > 0) {
      // With a single group no unit needs a number, so `unit_groups` may then be left out.
      Rcpp::stop("%s of several groups needs every unit's group.", what);
    }
    made.count_scale = *doubles_in(rate, "count_scale", 1, what);
    if (!std::isfinite(made.count_scale) || made.count_scale <= 0) {
      Rcpp::stop("%s needs a count scale that is finite and above 0.", what);
    }
    read.push_back(std::move(made));
  }
  return read;
}

}  // namespace

// The rates of a strategy over `columns` states, for `units` units.
std::shared_ptr<const RateRows> rates_of(SEXP rates, int columns, R_xlen_t units) {
  const char* what = "The rates of a strategy";
  if (TYPEOF(rates) != VECSXP) Rcpp::stop("%s must be a list.", what);
  SEXP tables_given = element(rates, "tables");
  if (TYPEOF(tables_given) != VECSXP) Rcpp::stop("%s need a list of tables.", what);
  std::vector<ClockTable> tables;
  bool reads_age = false;
  for (R_xlen_t t = 0; t < XLENGTH(tables_given); ++t) {
    tables.push_back(clock_table_of(VECTOR_ELT(tables_given, t), units));
    // Remembers whether some table runs by age, which decides further down whether `start_age` is
    // read at all.
    reads_age = reads_age || tables.back().clock == Clock::age;
  }
  SEXP factors = element(rates, "unit_factors");
  const auto [factor_rows, factor_columns] = matrix_dims(factors, REALSXP, "unit_factors", what);
  // Rows are compared with the units only when there are factor columns; with none, a null pointer
  // is passed on instead of the matrix.
  if (factor_columns > 0 && factor_rows != units) {
    Rcpp::stop("%s need one row of factors per unit.", what);
  }
  // The terms, one element per term in each named vector: 1-based
  // positions (0 for none) and numbers.
  SEXP given_terms = required(rates, "terms", what);
  if (TYPEOF(given_terms) != VECSXP) Rcpp::stop("%s need `terms` as a list.", what);
  const char* terms_what = "The rate terms";
  SEXP from_given = required(given_terms, "from", terms_what);
  // The length of `from` sets the number of terms, and every other term vector is read with that
  // count. The limit is tested before the cast to int, which could otherwise change the number.
  if (XLENGTH(from_given) > INT_MAX) Rcpp::stop("%s are too many.", terms_what);
  const int term_count = static_cast<int>(XLENGTH(from_given));
  auto positions = [&](const char* name) {
    return integers_in(given_terms, name, term_count, terms_what);
  };
  auto numbers = [&](const char* name) {
    return doubles_in(given_terms, name, term_count, terms_what);
  };
  const int* from = positions("from");
  const int* to = positions("to");
  const int* base_table = positions("base_table");
  const int* factor_column = positions("factor_column");
  const int* ratio_table = positions("ratio_table");
  const double* base = numbers("base");
  const double* multiplier = numbers("multiplier");
  const double* ratio = numbers("ratio");
  std::vector<OccupancyRate> occupancy =
      occupancy_rates_of(element(rates, "occupancy"), columns, units);
  const int occupancy_count = static_cast<int>(occupancy.size());
  // Terms read from occupancy are named by position; none without them.
  const int* occupancy_term =
      Rf_isNull(element(given_terms, "occupancy")) ? nullptr : positions("occupancy");
  std::vector<RateTerm> terms(term_count);
  const int table_count = static_cast<int>(tables.size());
  for (int j = 0; j < term_count; ++j) {
    RateTerm& term = terms[j];
    // NA points nowhere, and is refused below.
    auto zero_based = [](int position) { return position == NA_INTEGER ? -2 : position - 1; };
    // R's 1-based positions become 0-based, with 0 (none) turning into -1. NA becomes -2 because
    // subtracting 1 from the lowest int would overflow, and -2 fails each bound below.
    term.from = zero_based(from[j]);
    term.to = zero_based(to[j]);
    term.base_table = zero_based(base_table[j]);
    term.factor_column = zero_based(factor_column[j]);
    term.ratio_table = zero_based(ratio_table[j]);
    term.occupancy = occupancy_term == nullptr ? -1 : zero_based(occupancy_term[j]);
    term.base = base[j];
    term.multiplier = multiplier[j];
    term.ratio = ratio[j];
    // `from` and `to` must be two different real columns, while the other positions may be -1 for
    // none. With 2 tables, position 2 becomes 1 and passes, and position 3 becomes 2 and is
    // refused. A term may take its base from a table or from occupancy, not both.
    const bool valid = term.from >= 0 && term.from < columns && term.to >= 0 &&
                       term.to < columns && term.from != term.to &&
                       term.base_table >= -1 && term.base_table < table_count &&
                       term.ratio_table >= -1 && term.ratio_table < table_count &&
                       term.factor_column >= -1 && term.factor_column < factor_columns &&
                       term.occupancy >= -1 && term.occupancy < occupancy_count &&
                       !(term.occupancy >= 0 && term.base_table >= 0);
    if (!valid) Rcpp::stop("Term %d of the rates of a strategy points nowhere.", j + 1);
  }
  const double cycle_length = *doubles_in(rates, "cycle_length", 1, what);
  // NaN fails the first comparison and infinity the second test.
  if (!(cycle_length > 0) || !std::isfinite(cycle_length)) {
    Rcpp::stop("The cycle length must be a finite number above 0.");
  }
  const Conversion conversion = conversion_of(element(rates, "conversion"), what);
  std::vector<bool> first_exits;
  // `first_exits` is read and required only under this convention; otherwise the vector stays
  // empty.
  if (conversion == Conversion::conditional) {
    SEXP first = element(rates, "first_exits");
    if (TYPEOF(first) != LGLSXP || XLENGTH(first) != columns) {
      Rcpp::stop("%s need `first_exits` as one TRUE or FALSE per column.", what);
    }
    for (int c = 0; c < columns; ++c) first_exits.push_back(LOGICAL(first)[c] == TRUE);
  }
  SEXP first_given = element(rates, "first_step");
  const int first_step = Rf_isNull(first_given) ? 0 : as_single_int(first_given);
  const Calendar calendar = calendar_of(rates, what);
  // Start ages are demanded only when a table runs by age, so other strategies can omit them.
  const double* start_age = reads_age ? doubles_in(rates, "start_age", units, what) : nullptr;
  // The states' names, for messages.
  SEXP names_given = element(rates, "state_names");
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
  // The vectors are moved, not copied, so `tables`, `terms` and the others must not be used after
  // this call.
  return std::make_shared<const RateRows>(
      std::move(tables), std::move(terms), factor_columns > 0 ? REAL(factors) : nullptr, units,
      start_age, cycle_length,
      conversion, columns, first_step, std::move(state_names), std::move(first_exits),
      std::move(occupancy), calendar);
}

Rcpp::NumericMatrix rate_matrices(Rcpp::List rates, Rcpp::IntegerVector size) {
  // Zero units or steps are allowed and give a matrix with no columns, but at least one state
  // column is needed.
  if (size.size() != 3 || size[0] < 1 || size[1] < 0 || size[2] < 0 ||
      size[0] == NA_INTEGER || size[1] == NA_INTEGER || size[2] == NA_INTEGER) {
    Rcpp::stop("`size` must hold the columns, units and steps.");
  }
  const int columns = size[0];
  const R_xlen_t units = size[1];
  const int steps = size[2];
  const std::shared_ptr<const RateRows> made = rates_of(rates, columns, units);
  // Those rates depend on where the whole population is, which a unit and a step alone do not
  // determine.
  if (made->reads_occupancy()) {
    Rcpp::stop("Rates read from occupancy have no matrices of their own: they change with the population at every step.");
  }
  Rcpp::NumericMatrix matrices =
      allocate_value_matrix(static_cast<R_xlen_t>(columns) * columns,
                            static_cast<R_xlen_t>(steps) * units);
  std::vector<double> scratch(columns);
  const R_xlen_t slice = static_cast<R_xlen_t>(columns) * columns;
  for (R_xlen_t unit = 0; unit < units; ++unit) {
    for (int step = 0; step < steps; ++step) {
      // Steps run fastest, then units. With 3 columns and 4 steps, the second unit's third step
      // starts at 9 * (2 + 4 * 1) = 54.
      double* matrix = matrices.begin() + slice * (step + static_cast<R_xlen_t>(steps) * unit);
      for (int from = 0; from < columns; ++from) {
        // R stores matrices by column, so row `from` starts at offset `from` and advances by
        // `columns`: with 3 columns, row 1 fills cells 1, 4 and 7. The 0 is the time already spent
        // in the state.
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
