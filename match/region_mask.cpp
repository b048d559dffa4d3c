#include "match/region_mask.h"

#include <algorithm>

#include "base/int_math.h"

namespace oru::match {

namespace {

// Cells the box is widened by on each side, and the diagonal margin of the corner cuts.
constexpr int kBoxMargin = 4;
constexpr int kCornerMargin = 6;

int CornerLimit(int diagonal_minimum) {
  return std::max(static_cast<int>(TruncDiv(diagonal_minimum, kMaskCellPixels)) - kCornerMargin, 0);
}

// Bits first..last (0 <= first <= last <= 31).
uint32_t ColumnRun(int first, int last) {
  const uint64_t through_last = (uint64_t{2} << last) - 1;
  return static_cast<uint32_t>(through_last & ~((uint64_t{1} << first) - 1));
}

}  // namespace

RegionMask BuildRegionMask(const MatchList& list) {
  int x_min = 255, x_max = 0, y_min = 295, y_max = 0;
  int s1 = 295, s2 = 295, s3 = 295, s4 = 295;
  for (int k = 0; k < list.count; ++k) {
    const int x = list.minutiae[k].x;
    const int y = list.minutiae[k].y;
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
    s1 = std::min(s1, x + y);
    s2 = std::min(s2, y - x + 255);
    s3 = std::min(s3, x - y + 295);
    s4 = std::min(s4, 550 - x - y);
  }
  const int c0 = std::max(x_min / kMaskCellPixels - kBoxMargin, 0);
  const int c1 = std::min(x_max / kMaskCellPixels + kBoxMargin, kMaskColumns - 1);
  const int r0 = std::max(y_min / kMaskCellPixels - kBoxMargin, 0);
  const int r1 = std::min(y_max / kMaskCellPixels + kBoxMargin, kMaskRows - 1);
  // The corner cuts are diagonal half-planes, so each row keeps one run of columns.
  const int k1 = CornerLimit(s1), k2 = CornerLimit(s2), k3 = CornerLimit(s3), k4 = CornerLimit(s4);
  const int last_row = kMaskRows - 1, last_column = kMaskColumns - 1;
  RegionMask mask{};
  for (int r = r0; r <= r1; ++r) {
    const int first = std::max({c0, k1 - 1 - r, k3 - 1 - (last_row - r)});
    const int last = std::min({c1, r + 32 - k2, last_column - (k4 - 2 - (last_row - r)) - 1});
    if (first > last) continue;
    mask[r] = ColumnRun(first, last);
  }
  return mask;
}

}  // namespace oru::match
