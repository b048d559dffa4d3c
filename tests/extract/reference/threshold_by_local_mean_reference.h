// ThresholdByLocalMean as first written, with running column and window sums and one division
// per block, kept to check the fast stage against.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::extract::reference {

// `bits_per_pixel` (6 or 5) names the packing of the rows read; 5-bit rows are written.
void ThresholdByLocalMean(std::span<uint8_t, kImageBytes> work, int bits_per_pixel);

}  // namespace oru::extract::reference
