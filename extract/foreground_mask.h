// The foreground mask in bit 7 of the half plane.
#pragma once

#include <cstdint>
#include <span>

#include "extract/working_store.h"

namespace oru::extract {

// Rebuilds every background flag by a majority over 17 x 17 positions, keeping foreground every
// position near a refined singular point.
void SmoothForegroundMask(std::span<uint8_t, kHalfBytes> half_plane,
                          const RefinedPointList& refined_points);

}  // namespace oru::extract
