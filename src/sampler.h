// The row sampler: one categorical draw from a transition-matrix row.
//
// A draw selects the first column whose running sum of weights, added from
// column 0 in double arithmetic, reaches the uniform number u; when no sum
// reaches u, the column selected before (`selected`) is kept. Every draw of
// the package goes through RowSampler, in one of three ways that select the
// same column for every u:
//   - reading the row in place, adding as it goes (a few draws: nothing to
//     build);
//   - searching a guide table over the running sums, when the sums never
//     decrease: for each of m equal slices of (0, 1) the table holds the
//     first column whose sum reaches the slice's lower end, and the search
//     for u starts there. With several slices per column most draws end at
//     the first column tried. The slices are a power of two in number, so
//     that finding u's slice is one exact product. Narrow rows keep each
//     column's sum in its guide entry, so that a draw reads one entry; wide
//     rows keep only the column, in two bytes, so that the guides of many
//     rows stay in the processor's caches;
//   - scanning the stored running sums, when they decrease somewhere or are
//     NaN (negative or NaN weights), where no search can be trusted.
// The stored sums are the additions of the in-place reading, in the same
// order, so the three agree exactly.
#ifndef MERVAK_SAMPLER_H
#define MERVAK_SAMPLER_H

#include <Rcpp.h>

#include <cstdint>
#include <vector>

namespace mervak {

// One row of a column-major matrix: weight c is first[c * stride].
struct RowView {
  const double* first;
  R_xlen_t stride;
  int ncol;
};

// One slice of (0, 1): the first column whose running sum reaches the
// slice's lower end, and that sum (-Inf when no column reaches it).
struct GuideEntry {
  double sum;
  int column;
};

class RowSampler {
 public:
  // Reads the row in place at every draw; the row must outlive the sampler.
  static RowSampler reading(RowView row);
  // Builds the running sums, and the guide table when they never decrease.
  static RowSampler tabled(RowView row);

  // The first column whose running sum reaches u, or `selected`.
  inline int select(double u, int selected) const;
  // The same draw from a row read in place, with no sampler made.
  static int select_in_place(RowView row, double u, int selected);

  // The running sums of a row drawn through a guide table of its sums
  // (nullptr for rows drawn otherwise), one per column: the draw selects
  // the first column whose sum reaches u, and these sums never decrease.
  const double* guided_sums() const {
    return mode_ == Mode::guided ? sums_.data() : nullptr;
  }
  int columns() const { return ncol_; }

 private:
  enum class Mode { reading, guided, indexed, scanning };

  int select_by_reading(double u, int selected) const;
  int select_further(int column, double u, int selected) const;
  int select_by_scanning(double u, int selected) const;
  inline int select_by_guide(double u, int selected) const;
  inline int select_by_index(double u, int selected) const;
  inline int slice_of(double u) const;
  void build_guide();
  void build_index();
  void set_slices(int slices);

  Mode mode_ = Mode::reading;
  RowView row_{nullptr, 1, 0};
  int ncol_ = 0;
  std::vector<double> sums_;
  std::vector<GuideEntry> guide_;             // guided
  std::vector<std::uint16_t> first_columns_;  // indexed
  int slices_ = 1;
  double slice_width_ = 1.0;
};

[[gnu::always_inline]] inline int RowSampler::select(double u, int selected) const {
  if (mode_ == Mode::guided) return select_by_guide(u, selected);
  if (mode_ == Mode::indexed) return select_by_index(u, selected);
  if (mode_ == Mode::reading) return select_by_reading(u, selected);
  return select_by_scanning(u, selected);
}

// The slice of (0, 1) that u lies in. The number of slices is a power of
// two, so that u * slices is exact: no product rounds onto the next slice.
[[gnu::always_inline]] inline int RowSampler::slice_of(double u) const {
  const int slices = slices_;
  const int j = static_cast<int>(u * slices);
  return j < slices ? j : slices - 1;
}

[[gnu::always_inline]] inline int RowSampler::select_by_guide(double u, int selected) const {
  const int j = slice_of(u);
  const GuideEntry* entry = guide_.data() + j;
  // Every column before the entry's has a sum below the slice's start,
  // which is at most u. Most draws end here, having read one entry.
  if (entry->sum >= u) return entry->column;
  // The column is further on. The next slice's entry, read from the same
  // part of memory, names the next column with its sum when that column
  // starts the next slice.
  const int c = entry->column + 1;
  if (j + 1 < slices_ && entry[1].column == c &&
      entry[1].sum >= u) {
    return c;
  }
  return select_further(c, u, selected);
}

[[gnu::always_inline]] inline int RowSampler::select_by_index(double u, int selected) const {
  // As above, every column before the slice's first has a sum below u.
  const double* sums = sums_.data();
  int c = first_columns_[slice_of(u)];
  while (c < ncol_ && sums[c] < u) ++c;
  return c < ncol_ ? c : selected;
}

}  // namespace mervak

#endif
