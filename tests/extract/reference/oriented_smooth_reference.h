// OrientedSmooth as first written, pixel by pixel over an unpacked band, kept to check the fast
// stage against.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract::reference {

// `bits_per_pixel` (6 or 5) names the packing of the rows read and written.
void OrientedSmooth(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane, int bits_per_pixel);

}  // namespace oru::extract::reference
