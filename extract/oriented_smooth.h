// Oriented smoothing: every pixel replaced by its oriented mean along its block's orientation.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// OrientedSmooth: in place on packed rows of the current mode. Pixels of background blocks
// (half-plane bit 7) become 255, every other pixel the oriented mean of the image as it was before
// the stage, with its block's orientation; results are stored with the mode's packer.
void OrientedSmooth(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane, const PackingMode& mode);

}  // namespace oru::extract
