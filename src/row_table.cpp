#include "row_table.h"

#include <algorithm>

namespace mervak {

bool build_row_table(RowView row, RowTable& table) {
  table.sums = running_sums(row);
  if (!sums_never_decrease(table.sums)) return false;
  // With several slices per column most draws find their column in the
  // guide entry itself: one read, and no mispredicted branch. Wide rows get
  // one slice per column, so that the tables of many rows still fit in the
  // processor's caches; the next entry then settles most of the other draws.
  const int slices = row.ncol > 64 ? row.ncol : std::max(4 * row.ncol, 64);
  table.guide.resize(slices);
  table.slice_width = 1.0 / slices;
  int c = 0;
  for (int j = 0; j < slices; ++j) {
    while (c < row.ncol && table.sums[c] < slice_start(table, j)) ++c;
    table.guide[j] = {c < row.ncol ? table.sums[c] : R_NegInf, c};
  }
  return true;
}

}  // namespace mervak
