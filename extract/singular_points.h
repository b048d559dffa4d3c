// Refinement of the coarse singular points to full-resolution pixels.
#pragma once

#include <cstdint>
#include <span>

#include "extract/working_store.h"

namespace oru::extract {

// Groups neighbouring coarse points of one kind and places each group where the orientation field
// varies most, listing the results by kind. The coarse points lie on block rows 2..15 and block
// columns 2..13, as FindSingularBlocks lists them, so every search stays inside the plane.
void RefineSingularPoints(std::span<const uint8_t, kHalfBytes> half_plane,
                          const SingularPointList& singular_points, PixelPointList& core_list,
                          PixelPointList& delta_list, PixelPointList& other_point_list);

// Keeps at most eight refined points: cores, then deltas, then the others.
void MergeSingularPoints(RefinedPointList& refined_points, const PixelPointList& core_list,
                         const PixelPointList& delta_list, const PixelPointList& other_point_list);

// Sum of the folded orientation differences to the centre over the pixels within `radius` of
// column x, row y.
uint16_t OrientationVariation(std::span<const uint8_t, kHalfBytes> half_plane, int x, int y,
                              int radius);

}  // namespace oru::extract
