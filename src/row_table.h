// A lookup table for many draws from one transition-matrix row.
//
// A draw selects the first column whose running sum of weights reaches the
// uniform number u. When the running sums never decrease (no negative or
// NaN weight pulls them down), the same column can be found without a scan
// from column 0: the guide table records, for each of m equal slices of
// (0, 1), the first column whose sum reaches the slice's lower end, and the
// search for u starts there. The sums are the same additions in the same
// order as the scan's, so the selected column is identical for every u.
#ifndef MERVAK_ROW_TABLE_H
#define MERVAK_ROW_TABLE_H

#include "mervak.h"

namespace mervak {

// One slice of (0, 1): the first column whose running sum reaches the
// slice's lower end, and that sum (-Inf when no column reaches it).
struct GuideEntry {
  double sum;
  int column;
};

struct RowTable {
  std::vector<double> sums;      // running sums, never decreasing
  std::vector<GuideEntry> guide; // one entry per slice
  double slice_width = 1.0;      // 1 / guide.size()
};

// The lower end of slice j. Build and search both use this one formula, so
// the guide is exact whatever the rounding of the product.
inline double slice_start(const RowTable& table, int j) {
  return j * table.slice_width;
}

// Fills `table` for the row; false when the row's running sums decrease
// somewhere or are NaN, and the row must be drawn from by the scan.
bool build_row_table(RowView row, RowTable& table);

inline int select_column_by_table(const RowTable& table, double u,
                                  int selected) {
  const int slices = static_cast<int>(table.guide.size());
  int j = static_cast<int>(u * slices);
  if (j >= slices) j = slices - 1;
  // u * slices can round up onto the next slice; its start then lies above u.
  if (slice_start(table, j) > u) --j;
  const GuideEntry* entry = table.guide.data() + j;
  // Most draws end here, having read one entry of the table.
  if (entry->sum >= u) return entry->column;
  // The column is further on. The next slice's entry, read from the same
  // part of memory, names the next column with its sum when that column
  // starts the next slice.
  int c = entry->column + 1;
  if (j + 1 < slices && entry[1].column == c && entry[1].sum >= u) return c;
  const int ncol = static_cast<int>(table.sums.size());
  const double* sums = table.sums.data();
  while (c < ncol && sums[c] < u) ++c;
  return c < ncol ? c : selected;
}

}  // namespace mervak

#endif
