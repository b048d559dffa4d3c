// Whitening of the background blocks before the first oriented smoothing.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// MaskBackground: sets all six stored bits of the four pixels of every 2 x 2 block whose
// half-plane byte has bit 7 set, so they unpack as 252. Works on 6-bit packed rows directly; every
// other stored bit is kept.
void MaskBackground(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane);

}  // namespace oru::extract
