// Whitening of the background blocks before the first oriented smoothing.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// MaskBackground: sets all six stored bits of the four pixels of every 2 x 2 block whose
// half-plane byte has bit 7 set, so they unpack as 252. Works on 6-bit packed rows directly; every
// other stored bit is kept.
Packed6Plane MaskBackground(Packed6Plane work, std::span<const uint8_t, kHalfBytes> foreground);

}  // namespace oru::extract
