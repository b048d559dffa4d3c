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
  RegionMask mask{};
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) mask[r * kMaskColumns + c] = 1;
  }

  const int k1 = CornerLimit(s1), k2 = CornerLimit(s2), k3 = CornerLimit(s3), k4 = CornerLimit(s4);
  const int last_row = kMaskRows - 1, last_column = kMaskColumns - 1;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      const bool top_left = r + c <= k1 - 2;
      const bool top_right = c - r >= 33 - k2;
      const bool bottom_left = (last_row - r) + c <= k3 - 2;
      const bool bottom_right = (last_row - r) + (last_column - c) <= k4 - 2;
      if (top_left || top_right || bottom_left || bottom_right) mask[r * kMaskColumns + c] = 0;
    }
  }
  return mask;
}

}  // namespace oru::match
