// The coarse finger region of a template: the minutiae's bounding box widened by four cells,
// with the four corners cut along the diagonals.
#pragma once

#include "base/cpu_dispatch.h"
#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

// Builds the mask of `list`; an empty list gives an empty mask. Coordinates beyond the image
// only narrow the box (rows and columns are limited to the mask), so nothing outside is touched.
RegionMask BuildRegionMask(const MatchList& list);

// The same from the list's columns (`columns` = ColumnsOf(list), `count` = list.count).
RegionMask BuildRegionMask(const MinutiaColumns& columns, int count);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
RegionMask BuildRegionMask(const MinutiaColumns& columns, int count, Isa isa);

// Whether cell (row, column) of `mask` lies inside the region; both within the mask.
constexpr bool MaskCell(const RegionMask& mask, int row, int column) {
  return ((mask[row] >> column) & 1u) != 0;
}

// Whether the pixel (y, x) lies inside `mask`. Rows 280..295 lie below the mask's rows and count
// as outside, as does every position beyond the image.
constexpr bool InsideRegion(const RegionMask& mask, int32_t y, int32_t x) {
  if (x < 0 || x >= kMaskColumns * kMaskCellPixels || y < 0 || y >= kMaskRows * kMaskCellPixels) {
    return false;
  }
  return MaskCell(mask, y / kMaskCellPixels, x / kMaskCellPixels);
}

}  // namespace oru::match
