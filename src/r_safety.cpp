// Calls into R that can leave by a long jump.
//
// A warning turned into an error by options(warn = 2), a calling handler
// that exits, a refused allocation, a coercion warning or an error in R code
// run by as.list() all leave through longjmp. Each such call here runs under
// Rcpp::unwindProtect, which turns the jump into a C++ exception; the
// wrapper's END_RCPP resumes it once every view has been released and the
// random-number scope has been closed.
#include "r_safety.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mervak {

namespace {

const char* type_mismatch = "Not compatible with requested type: [type=%s; target=%s].";

bool is_coercible_atomic(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// x as an atomic vector of the given type: used as it is when it already
// has that type, coerced by R when it is another atomic type.
SEXP coerce_atomic(SEXP x, int target) {
  if (TYPEOF(x) == target) return x;
  if (!is_coercible_atomic(x)) {
    throw Rcpp::not_compatible(type_mismatch, Rf_type2char(TYPEOF(x)),
                               Rf_type2char(target));
  }
  return Rcpp::unwindProtect([&]() { return Rf_coerceVector(x, target); });
}

SEXP require_matrix(SEXP x) {
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  return x;
}

// Evaluates fun(x) in the global environment. x goes in quoted: a symbol
// or a call given as an argument is an object to convert, not code to run.
SEXP call_r_function(const char* fun, SEXP x) {
  return Rcpp::unwindProtect([&]() {
    SEXP quote = Rf_findVarInFrame(R_BaseEnv, Rf_install("quote"));
    SEXP quoted = PROTECT(Rf_lang2(quote, x));
    SEXP call = PROTECT(Rf_lang2(Rf_install(fun), quoted));
    SEXP value = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
    return value;
  });
}

// Asks the system to back a large new vector's memory with huge pages
// before it is first written. A run's trajectories fill tens of megabytes
// that the system has just mapped; in pages of 4 KB the page faults of the
// first writes cost a third of the run. Only whole huge pages inside the
// vector are advised; elsewhere, or where the system declines, nothing
// changes.
void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;
  if (bytes < 2 * huge_page) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A new nrow x ncol matrix of the given type, of zeros when `zeroed`.
template <int RTYPE>
Rcpp::Matrix<RTYPE> allocate_matrix(R_xlen_t nrow, R_xlen_t ncol, bool zeroed) {
  if (nrow > INT_MAX || ncol > INT_MAX) {
    throw std::length_error("Too many rows or columns for an R matrix.");
  }
  Rcpp::Matrix<RTYPE> matrix(Rcpp::unwindProtect([&]() {
    return Rf_allocMatrix(RTYPE, static_cast<int>(nrow), static_cast<int>(ncol));
  }));
  advise_huge_pages(matrix.begin(),
                    static_cast<std::size_t>(matrix.size()) * sizeof(*matrix.begin()));
  if (zeroed) std::fill(matrix.begin(), matrix.end(), 0);
  return matrix;
}

// Element i of an atomic vector as a new vector of length one. Allocates:
// call under protection from a long jump.
SEXP element_vector(SEXP x, R_xlen_t i) {
  SEXP one = PROTECT(Rf_allocVector(TYPEOF(x), 1));
  switch (TYPEOF(x)) {
    case LGLSXP: LOGICAL(one)[0] = LOGICAL(x)[i]; break;
    case INTSXP: INTEGER(one)[0] = INTEGER(x)[i]; break;
    case REALSXP: REAL(one)[0] = REAL(x)[i]; break;
    case CPLXSXP: COMPLEX(one)[0] = COMPLEX(x)[i]; break;
    case STRSXP: SET_STRING_ELT(one, 0, STRING_ELT(x, i)); break;
    case RAWSXP: RAW(one)[0] = RAW(x)[i]; break;
    default: break;  // excluded by the callers' checks
  }
  UNPROTECT(1);
  return one;
}

}  // namespace

void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  char message[96];
  std::snprintf(message, sizeof message,
                "subscript out of bounds (index %lld >= vector size %lld)",
                static_cast<long long>(index), static_cast<long long>(size));
  Rcpp::unwindProtect([&]() {
    Rf_warning("%s", message);
    return R_NilValue;
  });
}

Rcpp::IntegerVector allocate_codes(R_xlen_t n) {
  Rcpp::IntegerVector codes(
      Rcpp::unwindProtect([&]() { return Rf_allocVector(INTSXP, n); }));
  advise_huge_pages(codes.begin(), static_cast<std::size_t>(n) * sizeof(int));
  std::fill(codes.begin(), codes.end(), 0);
  return codes;
}

Rcpp::IntegerMatrix allocate_code_matrix(R_xlen_t nrow, R_xlen_t ncol,
                                         bool zeroed) {
  return allocate_matrix<INTSXP>(nrow, ncol, zeroed);
}

Rcpp::NumericMatrix allocate_value_matrix(R_xlen_t nrow, R_xlen_t ncol) {
  return allocate_matrix<REALSXP>(nrow, ncol, true);
}

Rcpp::List allocate_list(R_xlen_t n) {
  // R fills a new list with NULL.
  return Rcpp::List(
      Rcpp::unwindProtect([&]() { return Rf_allocVector(VECSXP, n); }));
}

Rcpp::List named_list(
    const std::vector<std::pair<const char*, SEXP>>& elements) {
  return Rcpp::List(Rcpp::unwindProtect([&]() {
    const R_xlen_t count = static_cast<R_xlen_t>(elements.size());
    SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
    R_xlen_t k = 0;
    for (const auto& element : elements) {
      SET_VECTOR_ELT(list, k, element.second);
      SET_STRING_ELT(names, k, Rf_mkChar(element.first));
      ++k;
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    UNPROTECT(2);
    return list;
  }));
}

Rcpp::List named_list(
    std::initializer_list<std::pair<const char*, SEXP>> elements) {
  return named_list(std::vector<std::pair<const char*, SEXP>>(elements));
}

Rcpp::List one_row_frames(SEXP columns, SEXP column_names, SEXP row_labels) {
  const R_xlen_t n_rows = XLENGTH(row_labels);
  const R_xlen_t n_columns = XLENGTH(columns);
  return Rcpp::List(Rcpp::unwindProtect([&]() {
    SEXP rows = PROTECT(Rf_allocVector(VECSXP, n_rows));
    SEXP data_frame = PROTECT(Rf_mkString("data.frame"));
    for (R_xlen_t i = 0; i < n_rows; ++i) {
      SEXP row = Rf_allocVector(VECSXP, n_columns);
      SET_VECTOR_ELT(rows, i, row);
      for (R_xlen_t j = 0; j < n_columns; ++j) {
        SET_VECTOR_ELT(row, j, element_vector(VECTOR_ELT(columns, j), i));
      }
      Rf_setAttrib(row, R_NamesSymbol, column_names);
      Rf_setAttrib(row, R_RowNamesSymbol, element_vector(row_labels, i));
      Rf_setAttrib(row, R_ClassSymbol, data_frame);
    }
    UNPROTECT(2);
    return rows;
  }));
}

Rcpp::NumericMatrix allocate_rows(R_xlen_t nrow, R_xlen_t ncol) {
  return Rcpp::NumericMatrix(Rcpp::unwindProtect([&]() {
    return Rf_allocMatrix(REALSXP, static_cast<int>(nrow), static_cast<int>(ncol));
  }));
}

Rcpp::NumericMatrix call_unit_rows(SEXP fun, SEXP codes, SEXP clocks, int step) {
  SEXP value = Rcpp::unwindProtect([&]() {
    // The generator's state as the run left it, so that R code sees the
    // state it would change: a function that draws or sets the seed then
    // leaves .Random.seed changed, and the caller can tell.
    PutRNGstate();
    SEXP step_value = PROTECT(Rf_ScalarInteger(step));
    SEXP call = PROTECT(Rf_lang4(fun, codes, clocks, step_value));
    SEXP result = PROTECT(Rf_eval(call, R_GlobalEnv));
    if (!Rf_isMatrix(result) || TYPEOF(result) != REALSXP) {
      Rf_error("The function of per-unit rows must give a numeric matrix.");
    }
    UNPROTECT(3);
    return result;
  });
  return Rcpp::NumericMatrix(value);
}

bool compare_protected(const std::function<bool()>& compare) {
  bool result = false;
  Rcpp::unwindProtect([&]() {
    result = compare();
    return R_NilValue;
  });
  return result;
}

void check_user_interrupt() {
  Rcpp::unwindProtect([]() {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}

void label_trajectories(SEXP states, int first_step, SEXP classes) {
  // Set here rather than in R: R would copy the whole matrix to change it.
  Rcpp::unwindProtect([&]() {
    const int columns = Rf_ncols(states);
    SEXP step_names = PROTECT(Rf_allocVector(STRSXP, columns));
    for (int k = 0; k < columns; ++k) {
      char name[24];
      std::snprintf(name, sizeof name, "%lld", static_cast<long long>(first_step) + k);
      SET_STRING_ELT(step_names, k, Rf_mkChar(name));
    }
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, step_names);
    Rf_setAttrib(states, R_DimNamesSymbol, dimnames);
    if (!Rf_isNull(classes)) Rf_setAttrib(states, R_ClassSymbol, classes);
    UNPROTECT(2);
    return R_NilValue;
  });
}

SEXP as_double_vector(SEXP x) { return coerce_atomic(x, REALSXP); }

SEXP as_integer_vector(SEXP x) { return coerce_atomic(x, INTSXP); }

SEXP as_double_matrix(SEXP x) {
  return require_matrix(coerce_atomic(x, REALSXP));
}

SEXP as_integer_matrix(SEXP x) {
  return require_matrix(coerce_atomic(x, INTSXP));
}

SEXP as_list(SEXP x) {
  if (TYPEOF(x) == VECSXP) return x;
  // An as.list() method of the caller's own may return anything; the code
  // that reads the list relies on its type, so anything but a list stops.
  SEXP list = call_r_function("as.list", x);
  if (TYPEOF(list) != VECSXP) {
    throw Rcpp::not_compatible(type_mismatch, Rf_type2char(TYPEOF(list)),
                               Rf_type2char(VECSXP));
  }
  return list;
}

SEXP as_character_vector(SEXP x) {
  switch (TYPEOF(x)) {
    case STRSXP:
      return x;
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return call_r_function("as.character", x);
    case CHARSXP:
      return Rcpp::unwindProtect([&]() { return Rf_ScalarString(x); });
    case SYMSXP:
      return Rcpp::unwindProtect(
          [&]() { return Rf_ScalarString(PRINTNAME(x)); });
    default:
      throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                                 Rf_type2char(TYPEOF(x)));
  }
}

int as_single_int(SEXP x) {
  // Rf_length() refuses a long vector with an R error, so only a long
  // vector takes the protected path.
  int extent = 0;
  if (Rf_isVector(x) && XLENGTH(x) > R_LEN_T_MAX) {
    Rcpp::unwindProtect([&]() {
      extent = Rf_length(x);
      return R_NilValue;
    });
  } else {
    extent = Rf_length(x);
  }
  if (extent != 1) {
    throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                               extent);
  }
  Rcpp::IntegerVector value(as_integer_vector(x));
  return value[0];
}

}  // namespace mervak
