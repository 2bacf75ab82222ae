#include "sampler.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>

namespace mervak {

namespace {

// Rows up to this wide keep each column's sum in its guide entry.
constexpr int narrow_columns = 64;
// The widest row whose columns (and the end, ncol) fit in two bytes.
constexpr int max_indexed_columns = 65535;

// Written so that a NaN anywhere makes the answer false.
bool sums_never_decrease(const std::vector<double>& sums) {
  if (!sums.empty() && std::isnan(sums[0])) return false;
  for (std::size_t c = 1; c < sums.size(); ++c) {
    if (!(sums[c] >= sums[c - 1])) return false;
  }
  return true;
}

}  // namespace

RowSampler RowSampler::reading(RowView row) {
  RowSampler sampler;
  sampler.row_ = row;
  return sampler;
}

RowSampler RowSampler::tabled(RowView row) {
  RowSampler sampler;
  sampler.row_ = row;
  sampler.ncol_ = row.ncol;
  sampler.sums_.resize(row.ncol);
  double sum = 0.0;
  const double* weight = row.first;
  for (int c = 0; c < row.ncol; ++c, weight += row.stride) {
    sum += *weight;
    sampler.sums_[c] = sum;
  }
  if (sums_never_decrease(sampler.sums_)) {
    if (sampler.ncol_ > narrow_columns && sampler.ncol_ <= max_indexed_columns) {
      sampler.build_index();
      sampler.mode_ = Mode::indexed;
    } else {
      sampler.build_guide();
      sampler.mode_ = Mode::guided;
    }
  } else {
    sampler.mode_ = Mode::scanning;
  }
  return sampler;
}

// At least `slices` slices, rounded up to a power of two (see slice_of()).
void RowSampler::set_slices(int slices) {
  slices_ = 1;
  while (slices_ < slices && slices_ < (1 << 30)) slices_ *= 2;
  slice_width_ = 1.0 / slices_;
}

void RowSampler::build_guide() {
  // Slices many times narrower than the average column let most draws end
  // at their slice's entry, with no mispredicted branch. Rows too wide for
  // two-byte columns get one slice per column.
  set_slices(ncol_ > narrow_columns ? ncol_ : std::max(16 * ncol_, 64));
  guide_.resize(slices_);
  int c = 0;
  for (int j = 0; j < slices_; ++j) {
    // A slice's start, j / slices: exact, as slices is a power of two.
    while (c < ncol_ && sums_[c] < j * slice_width_) ++c;
    guide_[j] = {c < ncol_ ? sums_[c] : R_NegInf, c};
  }
}

void RowSampler::build_index() {
  // Most draws end at the slice's first column or the next. At two bytes a
  // slice, eight slices per column take twice the room of the running
  // sums, four for rows over 384 columns: a square matrix of 500 states
  // then keeps 4 MB of tables in place of 6 MB, and its draws, which
  // mostly miss the caches, run faster with the smaller tables. (The
  // count is rounded up to a power of two: 2048 slices for 500 columns.)
  set_slices((ncol_ > 384 ? 4 : 8) * ncol_);
  first_columns_.resize(slices_);
  int c = 0;
  for (int j = 0; j < slices_; ++j) {
    while (c < ncol_ && sums_[c] < j * slice_width_) ++c;
    first_columns_[j] = static_cast<std::uint16_t>(c);
  }
}

int RowSampler::select_further(int column, double u, int selected) const {
  int c = column;
  while (c < ncol_ && sums_[c] < u) ++c;
  return c < ncol_ ? c : selected;
}

int RowSampler::select_by_reading(double u, int selected) const {
  return select_in_place(row_, u, selected);
}

int RowSampler::select_in_place(RowView row, double u, int selected) {
  double sum = 0.0;
  const double* weight = row.first;
  for (int c = 0; c < row.ncol; ++c, weight += row.stride) {
    sum += *weight;
    if (sum >= u) return c;
  }
  return selected;
}

int RowSampler::select_by_scanning(double u, int selected) const {
  for (int c = 0; c < ncol_; ++c) {
    if (sums_[c] >= u) return c;
  }
  return selected;
}

}  // namespace mervak
