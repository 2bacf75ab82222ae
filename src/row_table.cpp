#include "row_table.h"

namespace mervak {

bool build_row_table(RowView row, RowTable& table) {
  table.sums = running_sums(row);
  if (!sums_never_decrease(table.sums)) return false;
  const int slices = row.ncol > 0 ? row.ncol : 1;
  table.slice_start.resize(slices);
  table.guide.resize(slices);
  int c = 0;
  for (int j = 0; j < slices; ++j) {
    const double start = static_cast<double>(j) / slices;
    while (c < row.ncol && table.sums[c] < start) ++c;
    table.slice_start[j] = start;
    table.guide[j] = c;
  }
  return true;
}

}  // namespace mervak
