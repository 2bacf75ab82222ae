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

ClockTable clock_table_of(SEXP table, R_xlen_t units) {
  const char* what = "A table by a clock";
  ClockTable read;
  const int clock = *integers_in(table, "clock", 1, what);
  if (clock < 0 || clock > 3) Rcpp::stop("A table by a clock has an unknown clock.");
  read.clock = static_cast<Clock>(clock);
  SEXP values = element(table, "values");
  const auto [rows, all_columns] = matrix_dims(values, REALSXP, "values", what);
  if (rows < 1 || all_columns < 1) Rcpp::stop("A table by a clock needs a row and a column.");
  // A period table's values hold a block of columns per calendar year.
  SEXP year_at = element(table, "year_at");
  if (!Rf_isNull(year_at)) {
    if (TYPEOF(year_at) != REALSXP || XLENGTH(year_at) < 1 ||
        XLENGTH(year_at) > all_columns || all_columns % XLENGTH(year_at) != 0) {
      Rcpp::stop("A table by age and year needs a block of columns for every year.");
    }
    read.years = static_cast<int>(XLENGTH(year_at));
    read.year_at = REAL(year_at);
    for (int b = 1; b < read.years; ++b) {
      if (!(read.year_at[b - 1] < read.year_at[b])) {
        Rcpp::stop("The years of a table must increase.");
      }
    }
  }
  const int columns = all_columns / read.years;
  read.at = doubles_in(table, "at", rows, what);
  for (int r = 1; r < rows; ++r) {
    if (!(read.at[r - 1] < read.at[r])) Rcpp::stop("The rows of a table must increase.");
  }
  read.rows = rows;
  read.find_spacing();
  read.values = REAL(values);
  read.columns = columns;
  SEXP unit_columns = element(table, "unit_columns");
  if (TYPEOF(unit_columns) == INTSXP && XLENGTH(unit_columns) > 0) {
    read.unit_columns = integers_in(table, "unit_columns", units, what);
    for (R_xlen_t i = 0; i < units; ++i) {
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
  if (TYPEOF(given) == STRSXP && XLENGTH(given) == 1 && STRING_ELT(given, 0) != NA_STRING) {
    const std::string name = CHAR(STRING_ELT(given, 0));
    if (name == "competing") return Conversion::competing;
    if (name == "independent") return Conversion::independent;
    if (name == "conditional") return Conversion::conditional;
  }
  Rcpp::stop("%s need `conversion` as \"competing\", \"independent\" or \"conditional\".", what);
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
    reads_age = reads_age || tables.back().clock == Clock::age;
  }
  SEXP factors = element(rates, "unit_factors");
  const auto [factor_rows, factor_columns] = matrix_dims(factors, REALSXP, "unit_factors", what);
  if (factor_columns > 0 && factor_rows != units) {
    Rcpp::stop("%s need one row of factors per unit.", what);
  }
  // The terms, one element per term in each named vector: 1-based
  // positions (0 for none) and numbers.
  SEXP given_terms = required(rates, "terms", what);
  if (TYPEOF(given_terms) != VECSXP) Rcpp::stop("%s need `terms` as a list.", what);
  const char* terms_what = "The rate terms";
  SEXP from_given = required(given_terms, "from", terms_what);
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
  std::vector<RateTerm> terms(term_count);
  const int table_count = static_cast<int>(tables.size());
  for (int j = 0; j < term_count; ++j) {
    RateTerm& term = terms[j];
    // NA points nowhere, and is refused below.
    auto zero_based = [](int position) { return position == NA_INTEGER ? -2 : position - 1; };
    term.from = zero_based(from[j]);
    term.to = zero_based(to[j]);
    term.base_table = zero_based(base_table[j]);
    term.factor_column = zero_based(factor_column[j]);
    term.ratio_table = zero_based(ratio_table[j]);
    term.base = base[j];
    term.multiplier = multiplier[j];
    term.ratio = ratio[j];
    const bool valid = term.from >= 0 && term.from < columns && term.to >= 0 &&
                       term.to < columns && term.from != term.to &&
                       term.base_table >= -1 && term.base_table < table_count &&
                       term.ratio_table >= -1 && term.ratio_table < table_count &&
                       term.factor_column >= -1 && term.factor_column < factor_columns;
    if (!valid) Rcpp::stop("Term %d of the rates of a strategy points nowhere.", j + 1);
  }
  const double cycle_length = *doubles_in(rates, "cycle_length", 1, what);
  if (!(cycle_length > 0) || !std::isfinite(cycle_length)) {
    Rcpp::stop("The cycle length must be a finite number above 0.");
  }
  const Conversion conversion = conversion_of(element(rates, "conversion"), what);
  std::vector<bool> first_exits;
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
  return std::make_shared<const RateRows>(
      std::move(tables), std::move(terms), factor_columns > 0 ? REAL(factors) : nullptr, units,
      start_age, cycle_length,
      conversion, columns, first_step, std::move(state_names), std::move(first_exits),
      calendar);
}

Rcpp::NumericMatrix rate_matrices(Rcpp::List rates, Rcpp::IntegerVector size) {
  if (size.size() != 3 || size[0] < 1 || size[1] < 0 || size[2] < 0 ||
      size[0] == NA_INTEGER || size[1] == NA_INTEGER || size[2] == NA_INTEGER) {
    Rcpp::stop("`size` must hold the columns, units and steps.");
  }
  const int columns = size[0];
  const R_xlen_t units = size[1];
  const int steps = size[2];
  const std::shared_ptr<const RateRows> made = rates_of(rates, columns, units);
  Rcpp::NumericMatrix matrices =
      allocate_value_matrix(static_cast<R_xlen_t>(columns) * columns,
                            static_cast<R_xlen_t>(steps) * units);
  std::vector<double> scratch(columns);
  const R_xlen_t slice = static_cast<R_xlen_t>(columns) * columns;
  for (R_xlen_t unit = 0; unit < units; ++unit) {
    for (int step = 0; step < steps; ++step) {
      double* matrix = matrices.begin() + slice * (step + static_cast<R_xlen_t>(steps) * unit);
      for (int from = 0; from < columns; ++from) {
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
