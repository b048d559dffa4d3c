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

// The box and the corner cuts' diagonal minima of the minutiae.
struct RegionBounds {
  int x_min = 255, x_max = 0, y_min = 295, y_max = 0;
  int s1 = 295, s2 = 295, s3 = 295, s4 = 295;
};

RegionBounds BoundsOf(const MinutiaColumns& columns, int count) {
  RegionBounds bounds;
  for (int k = 0; k < count; ++k) {
    const int x = columns.x[k];
    const int y = columns.y[k];
    bounds.x_min = std::min(bounds.x_min, x);
    bounds.x_max = std::max(bounds.x_max, x);
    bounds.y_min = std::min(bounds.y_min, y);
    bounds.y_max = std::max(bounds.y_max, y);
    bounds.s1 = std::min(bounds.s1, x + y);
    bounds.s2 = std::min(bounds.s2, y - x + 255);
    bounds.s3 = std::min(bounds.s3, x - y + 295);
    bounds.s4 = std::min(bounds.s4, 550 - x - y);
  }
  return bounds;
}

// The same over every lane of the columns, those past `count` taking the starting values, so
// that the loop runs whole vector steps.
ORU_KERNEL_INLINE RegionBounds BoundsInSteps(const MinutiaColumns& columns, int count) {
  const RegionBounds start;
  int32_t x_min = start.x_min, x_max = start.x_max, y_min = start.y_min, y_max = start.y_max;
  int32_t s1 = start.s1, s2 = start.s2, s3 = start.s3, s4 = start.s4;
  for (int k = 0; k < kColumnLength; ++k) {
    const bool listed = k < count;
    const int32_t x = columns.x[k];
    const int32_t y = columns.y[k];
    // Values, not std::min's references, so that the loop vectorises.
    const int32_t x_low = listed ? x : start.x_min, x_high = listed ? x : start.x_max;
    const int32_t y_low = listed ? y : start.y_min, y_high = listed ? y : start.y_max;
    const int32_t d1 = listed ? x + y : start.s1, d2 = listed ? y - x + 255 : start.s2;
    const int32_t d3 = listed ? x - y + 295 : start.s3, d4 = listed ? 550 - x - y : start.s4;
    x_min = x_low < x_min ? x_low : x_min;
    x_max = x_high > x_max ? x_high : x_max;
    y_min = y_low < y_min ? y_low : y_min;
    y_max = y_high > y_max ? y_high : y_max;
    s1 = d1 < s1 ? d1 : s1;
    s2 = d2 < s2 ? d2 : s2;
    s3 = d3 < s3 ? d3 : s3;
    s4 = d4 < s4 ? d4 : s4;
  }
  return RegionBounds{x_min, x_max, y_min, y_max, s1, s2, s3, s4};
}

// The mask's rows: the box's rows, each keeping the one run of columns inside the corner cuts
// (diagonal half-planes).
struct RowLimits {
  int c0, c1, r0, r1, k1, k2, k3, k4;
};

RowLimits LimitsOf(const RegionBounds& bounds) {
  return RowLimits{
      .c0 = std::max(bounds.x_min / kMaskCellPixels - kBoxMargin, 0),
      .c1 = std::min(bounds.x_max / kMaskCellPixels + kBoxMargin, kMaskColumns - 1),
      .r0 = std::max(bounds.y_min / kMaskCellPixels - kBoxMargin, 0),
      .r1 = std::min(bounds.y_max / kMaskCellPixels + kBoxMargin, kMaskRows - 1),
      .k1 = CornerLimit(bounds.s1),
      .k2 = CornerLimit(bounds.s2),
      .k3 = CornerLimit(bounds.s3),
      .k4 = CornerLimit(bounds.s4),
  };
}

constexpr int kLastRow = kMaskRows - 1, kLastColumn = kMaskColumns - 1;

RegionMask RowsOf(const RowLimits& limits) {
  const auto [c0, c1, r0, r1, k1, k2, k3, k4] = limits;
  RegionMask mask{};
  for (int r = r0; r <= r1; ++r) {
    const int first = std::max({c0, k1 - 1 - r, k3 - 1 - (kLastRow - r)});
    const int last = std::min({c1, r + 32 - k2, kLastColumn - (k4 - 2 - (kLastRow - r)) - 1});
    if (first > last) continue;
    mask[r] = ColumnRun(first, last);
  }
  return mask;
}

// The same for every row at once, rows outside the box or without columns cleared, so that the
// loop vectorises; the run's ends are limited to the mask's columns so that every shift is
// defined, which changes no run that is kept.
ORU_KERNEL_INLINE RegionMask RowsInSteps(const RowLimits& limits) {
  const auto [c0, c1, r0, r1, k1, k2, k3, k4] = limits;
  RegionMask mask;
  for (int r = 0; r < kMaskRows; ++r) {
    int32_t first = c0;
    first = k1 - 1 - r > first ? k1 - 1 - r : first;
    first = k3 - 1 - (kLastRow - r) > first ? k3 - 1 - (kLastRow - r) : first;
    int32_t last = c1;
    last = r + 32 - k2 < last ? r + 32 - k2 : last;
    last = kLastColumn - (k4 - 2 - (kLastRow - r)) - 1 < last
               ? kLastColumn - (k4 - 2 - (kLastRow - r)) - 1
               : last;
    const bool kept = r >= r0 && r <= r1 && first <= last;
    const uint32_t from = static_cast<uint32_t>(first < 0 ? 0 : (first > 31 ? 31 : first));
    const uint32_t through = static_cast<uint32_t>(last < 0 ? 0 : (last > 31 ? 31 : last));
    // 2 << 31 wraps to 0 in 32 bits, so that a run through column 31 is all ones above `from`.
    const uint32_t run = ((uint32_t{2} << through) - 1) & ~((uint32_t{1} << from) - 1);
    mask[r] = kept ? run : 0;
  }
  return mask;
}

RegionMask BuildPlain(const MinutiaColumns& columns, int count) {
  return RowsOf(LimitsOf(BoundsOf(columns, count)));
}

#if ORU_X86_VARIANTS
ORU_TARGET_AVX2 RegionMask BuildAvx2(const MinutiaColumns& columns, int count) {
  return RowsInSteps(LimitsOf(BoundsInSteps(columns, count)));
}
#endif

}  // namespace

RegionMask BuildRegionMask(const MinutiaColumns& columns, int count, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return BuildAvx2(columns, count);
#endif
  (void)isa;
  return BuildPlain(columns, count);
}

RegionMask BuildRegionMask(const MinutiaColumns& columns, int count) {
  return BuildRegionMask(columns, count, ActiveIsa());
}

RegionMask BuildRegionMask(const MatchList& list) {
  return BuildRegionMask(ColumnsOf(list), list.count);
}

}  // namespace oru::match
