// Every read of an R vector here checks its index against the vector's
// length first. A read that would fall past the end raises R's
// "subscript out of bounds" warning instead and the routine goes on with
// R's integer NA in place of the missing value.
#include "rows.h"

#include "r_safety.h"

#include <algorithm>
#include <climits>

namespace mervak {

namespace {

// Position of the first element equal to code, or -1.
R_xlen_t find_code_row(CodeSpan from_codes, int code) {
  const int* found =
      std::find(from_codes.data, from_codes.data + from_codes.size, code);
  if (found == from_codes.data + from_codes.size) return -1;
  return found - from_codes.data;
}

// Row j of the matrix, read in place; throws the row-index error past nrow.
RowView matrix_row(MatrixView transition_matrix, R_xlen_t j) {
  const int nrow = transition_matrix.nrow;
  if (j >= nrow) {
    throw Rcpp::index_out_of_bounds(
        "Row index is out of bounds: [index=%i; row extent=%i].",
        static_cast<int>(j), nrow);
  }
  return {transition_matrix.data + j, nrow, transition_matrix.ncol};
}

MatrixView view_of(const Rcpp::NumericMatrix& transition_matrix) {
  return {transition_matrix.begin(), transition_matrix.nrow(),
          transition_matrix.ncol()};
}

}  // namespace

int missing_column_code(CodeSpan to_codes, int selected) {
  warn_out_of_bounds(selected, to_codes.size);
  return NA_INTEGER;
}

// ---- Code index --------------------------------------------------------------

namespace {

// Codes that lie within a range this much wider than their number are
// looked up in a direct table, one slot per code of the range; wider-spread
// codes are looked up by binary search.
constexpr R_xlen_t direct_range_factor = 4;
constexpr R_xlen_t direct_range_minimum = 4096;

}  // namespace

CodeIndex::CodeIndex(CodeSpan codes) {
  int lowest = INT_MAX;
  int highest = INT_MIN;
  for (R_xlen_t j = 0; j < codes.size; ++j) {
    const int code = codes.data[j];
    if (code == NA_INTEGER) {
      if (na_position_ < 0) na_position_ = j;
      continue;
    }
    lowest = std::min(lowest, code);
    highest = std::max(highest, code);
  }
  if (lowest > highest) return;  // no code but NA
  const R_xlen_t range = static_cast<R_xlen_t>(highest) - lowest + 1;
  const bool direct =
      codes.size <= INT_MAX &&
      range <= std::max(direct_range_minimum, direct_range_factor * codes.size);
  if (direct) {
    lowest_ = lowest;
    direct_.assign(range, -1);
    // Backwards, so that the first position of a repeated code wins.
    for (R_xlen_t j = codes.size - 1; j >= 0; --j) {
      const int code = codes.data[j];
      if (code != NA_INTEGER) {
        direct_[static_cast<R_xlen_t>(code) - lowest] = static_cast<int>(j);
      }
    }
    return;
  }
  sorted_.reserve(codes.size);
  for (R_xlen_t j = 0; j < codes.size; ++j) {
    if (codes.data[j] != NA_INTEGER) sorted_.emplace_back(codes.data[j], j);
  }
  // Pairs sort by code, then by position: the first of equal codes is the
  // first position, which is the one find_code_row finds.
  std::sort(sorted_.begin(), sorted_.end());
  const auto end = std::unique(
      sorted_.begin(), sorted_.end(),
      [](const auto& a, const auto& b) { return a.first == b.first; });
  sorted_.erase(end, sorted_.end());
}

R_xlen_t CodeIndex::find_sorted(int code) const {
  const auto found = std::lower_bound(
      sorted_.begin(), sorted_.end(), code,
      [](const std::pair<int, R_xlen_t>& entry, int key) {
        return entry.first < key;
      });
  if (found == sorted_.end() || found->first != code) return -1;
  return found->second;
}

// ---- Matrix rows -------------------------------------------------------------

MatrixRows::MatrixRows(Rcpp::NumericMatrix transition_matrix,
                       Rcpp::IntegerVector from_codes,
                       Rcpp::IntegerVector to_codes)
    : MatrixRows(view_of(transition_matrix), span_of(from_codes),
                 span_of(to_codes),
                 std::make_shared<const CodeIndex>(span_of(from_codes)), true) {
  kept_matrix_ = transition_matrix;
  kept_from_codes_ = from_codes;
  kept_to_codes_ = to_codes;
}

MatrixRows::MatrixRows(MatrixView transition_matrix, CodeSpan from_codes,
                       CodeSpan to_codes,
                       std::shared_ptr<const CodeIndex> index, bool tabled)
    : matrix_(transition_matrix),
      from_codes_(from_codes),
      to_codes_(to_codes),
      index_(std::move(index)),
      slots_(tabled ? from_codes.size : 0),
      tabled_(tabled) {
  for (R_xlen_t j = 0; j < static_cast<R_xlen_t>(slots_.size()); ++j) {
    slots_[j].position = j;
  }
}

RowSampler MatrixRows::reading_sampler(R_xlen_t j) const {
  return RowSampler::reading(matrix_row(matrix_, j));
}

RowView MatrixRows::row_view(R_xlen_t j) const { return matrix_row(matrix_, j); }

const RowSampler& MatrixRows::build(RowSlot& slot) {
  slot.sampler = RowSampler::tabled(matrix_row(matrix_, slot.position));
  slot.ready = true;
  return slot.sampler;
}

Rcpp::List codes_without_row(Rcpp::IntegerVector start_codes, Rcpp::IntegerVector groups,
                             Rcpp::IntegerVector group_sets, Rcpp::List sets) {
  const R_xlen_t units = start_codes.size();
  if (groups.size() != 0 && groups.size() != units) {
    Rcpp::stop("`groups` must give one group for each unit.");
  }
  std::vector<CodeIndex> indexes;
  indexes.reserve(sets.size());
  for (R_xlen_t s = 0; s < sets.size(); ++s) {
    SEXP codes = sets[s];
    if (TYPEOF(codes) != INTSXP) Rcpp::stop("Every set of row codes must be integer codes.");
    indexes.emplace_back(CodeSpan{INTEGER(codes), XLENGTH(codes)});
  }
  const R_xlen_t group_count = group_sets.size();
  for (const int set : group_sets) {
    if (set == NA_INTEGER || set < 1 || set > sets.size()) {
      Rcpp::stop("Every group must name a set of row codes.");
    }
  }
  if (group_count == 0 && units > 0) Rcpp::stop("Every group must name a set of row codes.");
  for (const int g : groups) {
    if (g == NA_INTEGER || g < 1 || g > group_count) {
      Rcpp::stop("Every unit must be in a group.");
    }
  }
  const int* code_of = start_codes.begin();
  const int* group_of = groups.size() == 0 ? nullptr : groups.begin();
  double count = 0;
  std::vector<int> found;
  for (R_xlen_t i = 0; i < units; ++i) {
    const int code = code_of[i];
    if (code == -1) continue;
    const int group = group_of == nullptr ? 0 : group_of[i] - 1;
    if (indexes[group_sets[group] - 1].find(code) >= 0) continue;
    count += 1;
    // Units without a row are few, or share a few codes.
    if (found.empty() || found.back() != code) found.push_back(code);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // NA_INTEGER sorts first: it goes last.
  if (!found.empty() && found.front() == NA_INTEGER) {
    std::rotate(found.begin(), found.begin() + 1, found.end());
  }
  Rcpp::IntegerVector codes = allocate_codes(static_cast<R_xlen_t>(found.size()));
  std::copy(found.begin(), found.end(), codes.begin());
  Rcpp::NumericMatrix total = allocate_value_matrix(1, 1);
  total[0] = count;
  return named_list({{"count", total}, {"codes", codes}});
}

void draw_codes(const RowSampler& sampler, CodeSpan to_codes, int* out,
                R_xlen_t n, R_xlen_t stride) {
  int selected = 0;
  for (R_xlen_t k = 0; k < n; ++k) {
    selected = sampler.select(unif_rand(), selected);
    out[k * stride] = column_code(to_codes, selected);
  }
}

// ---- The two transition-matrix routines ------------------------------------

namespace {

// Below this many draws reading the row costs less than building the sums.
constexpr R_xlen_t table_draws_limit = 4;

}  // namespace

int transition_function_single(Rcpp::NumericVector values,
                               Rcpp::NumericMatrix transition_matrix,
                               Rcpp::IntegerVector from_codes,
                               Rcpp::IntegerVector to_codes) {
  const DoubleSpan unit = span_of(values);
  if (!find_trigger(unit)) return pass_through_code(unit);
  const R_xlen_t j = find_code_row(span_of(from_codes), second_value_code(unit));
  if (j < 0) return -1;
  const RowSampler sampler =
      RowSampler::reading(matrix_row(view_of(transition_matrix), j));
  return column_code(span_of(to_codes), sampler.select(unif_rand(), 0));
}

Rcpp::IntegerVector transition_function(Rcpp::NumericVector values,
                                        Rcpp::NumericMatrix transition_matrix,
                                        Rcpp::IntegerVector from_codes,
                                        Rcpp::IntegerVector to_codes, int n) {
  Rcpp::IntegerVector codes = allocate_codes(n);
  const DoubleSpan unit = span_of(values);
  if (!find_trigger(unit)) {
    fill_codes(codes, pass_through_code(unit));
    return codes;
  }
  const R_xlen_t j = find_code_row(span_of(from_codes), second_value_code(unit));
  if (j < 0) {
    fill_codes(codes, -1);
    return codes;
  }
  const RowView row = matrix_row(view_of(transition_matrix), j);
  if (n == 0) return codes;
  const RowSampler sampler = n < table_draws_limit ? RowSampler::reading(row)
                                                   : RowSampler::tabled(row);
  draw_codes(sampler, span_of(to_codes), codes.begin(), n, 1);
  return codes;
}

}  // namespace mervak
