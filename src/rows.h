// Transition-matrix rows: finding the row of a code, reading a row, the code
// of a drawn column, and the per-matrix set of row samplers that every
// routine drawing from a matrix shares.
#ifndef MERVAK_ROWS_H
#define MERVAK_ROWS_H

#include <Rcpp.h>

#include <memory>
#include <utility>
#include <vector>

#include "sampler.h"
#include "values.h"

namespace mervak {

// NA after the bounds warning, for a column past the end of to_codes.
int missing_column_code(CodeSpan to_codes, int selected);

// to_codes[selected], or NA after the bounds warning.
inline int column_code(CodeSpan to_codes, int selected) {
  if (selected >= to_codes.size) return missing_column_code(to_codes, selected);
  return to_codes.data[selected];
}

// The first position of every distinct code of a vector, found as
// find_code_row finds it: in a direct table when the codes lie within a
// compact range, else by binary search.
class CodeIndex {
 public:
  explicit CodeIndex(CodeSpan codes);

  // The first position of `code`, or -1.
  inline R_xlen_t find(int code) const;

 private:
  R_xlen_t find_sorted(int code) const;

  int lowest_ = 0;
  std::vector<int> direct_;  // position by code - lowest, -1 for none
  std::vector<std::pair<int, R_xlen_t>> sorted_;  // (code, first position)
  R_xlen_t na_position_ = -1;
};

inline R_xlen_t CodeIndex::find(int code) const {
  if (code == NA_INTEGER) return na_position_;
  if (!direct_.empty()) {
    const R_xlen_t slot = static_cast<R_xlen_t>(code) - lowest_;
    if (slot < 0 || slot >= static_cast<R_xlen_t>(direct_.size())) return -1;
    return direct_[slot];
  }
  return find_sorted(code);
}

// A row position of a matrix and its sampler, built at the first draw.
struct RowSlot {
  RowSampler sampler;
  R_xlen_t position = 0;
  bool ready = false;
};

// A column-major matrix of weights, read in place.
struct MatrixView {
  const double* data;
  int nrow;
  int ncol;
};

// One transition matrix with its row and column codes, and a sampler for
// each row position that the row codes can name, built when first drawn
// from: with running sums and a guide table for rows drawn from often, or
// reading the row in place for matrices drawn from a few times only (both
// select the same columns).
class MatrixRows {
 public:
  // Keeps the R objects alive; rows drawn from often.
  MatrixRows(Rcpp::NumericMatrix transition_matrix,
             Rcpp::IntegerVector from_codes, Rcpp::IntegerVector to_codes);
  // Views of R objects that the caller keeps alive, with `index`, the index
  // of `from_codes` (shared by the matrices with the same row codes).
  // `tabled` false reads every row in place at each draw.
  MatrixRows(MatrixView transition_matrix, CodeSpan from_codes,
             CodeSpan to_codes, std::shared_ptr<const CodeIndex> index,
             bool tabled);

  // The slot of the first row named `code`, or nullptr; for rows that are
  // not read in place.
  RowSlot* slot_of_code(int code) {
    const R_xlen_t j = index_->find(code);
    return j < 0 ? nullptr : &slots_[j];
  }

  // The first row position of `code`, or -1.
  R_xlen_t position_of(int code) const { return index_->find(code); }

  // True when rows are read in place at each draw: such rows have no
  // slots, and are drawn from through reading_sampler().
  bool reads_in_place() const { return !tabled_; }

  // A sampler that reads row position `j` (which position_of() gave) in
  // place; the row-index error when it is past the matrix's last row.
  RowSampler reading_sampler(R_xlen_t j) const;

  // The slot of row position `j`, a position that position_of() gave, of
  // rows that are not read in place.
  RowSlot* slot_at(R_xlen_t j) { return &slots_[j]; }
  // The slots by row position; nullptr when rows are read in place.
  RowSlot* slots() { return slots_.empty() ? nullptr : slots_.data(); }
  // Row position `j` read in place; the row-index error past the last row.
  RowView row_view(R_xlen_t j) const;

  // The slot's sampler; the row-index error when the row code's position is
  // past the matrix's last row.
  const RowSampler& sampler(RowSlot& slot) {
    return slot.ready ? slot.sampler : build(slot);
  }

  CodeSpan from_codes() const { return from_codes_; }
  MatrixView matrix() const { return matrix_; }
  int row_count() const { return matrix_.nrow; }
  int column_count() const { return matrix_.ncol; }
  CodeSpan to_codes() const { return to_codes_; }

 private:
  const RowSampler& build(RowSlot& slot);

  // The R objects of the views, when the rows keep them alive themselves.
  Rcpp::RObject kept_matrix_;
  Rcpp::RObject kept_from_codes_;
  Rcpp::RObject kept_to_codes_;
  MatrixView matrix_;
  CodeSpan from_codes_;
  CodeSpan to_codes_;
  std::shared_ptr<const CodeIndex> index_;
  std::vector<RowSlot> slots_;  // by row position; none when read in place
  bool tabled_ = true;
};

// One draw for a unit whose scan fired and whose second value gave `code`:
// -1 without a row, else the code of the drawn column.
inline int draw_next_code(MatrixRows& rows, int code) {
  RowSlot* slot = rows.slot_of_code(code);
  if (slot == nullptr) return -1;
  const RowSampler& sampler = rows.sampler(*slot);
  return column_code(rows.to_codes(), sampler.select(unif_rand(), 0));
}

// n successive draws from one row, the selected column carried over.
void draw_codes(const RowSampler& sampler, CodeSpan to_codes, int* out,
                R_xlen_t n, R_xlen_t stride);

// The start codes that name no row of the matrix their unit first draws
// from: unit i reads the row codes sets[group_sets[groups[i] - 1] - 1]
// (every unit the first group's when `groups` is empty); -1 (a unit that
// has left) is never counted. list(count = the number of such units,
// codes = their distinct codes, increasing, NA last).
Rcpp::List codes_without_row(Rcpp::IntegerVector start_codes, Rcpp::IntegerVector groups,
                             Rcpp::IntegerVector group_sets, Rcpp::List sets);

// ---- The two transition-matrix routines ------------------------------------

int transition_function_single(Rcpp::NumericVector values,
                               Rcpp::NumericMatrix transition_matrix,
                               Rcpp::IntegerVector from_codes,
                               Rcpp::IntegerVector to_codes);

Rcpp::IntegerVector transition_function(Rcpp::NumericVector values,
                                        Rcpp::NumericMatrix transition_matrix,
                                        Rcpp::IntegerVector from_codes,
                                        Rcpp::IntegerVector to_codes, int n);

}  // namespace mervak

#endif
