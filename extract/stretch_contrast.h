// Contrast normalisation around the local mean.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// Stretches every 2 x 2 block of the 6-bit packed image to 0..255 around its local mean, with the
// mean absolute deviation over a 121 x 121 block window as the half-width. In place.
void StretchContrast(std::span<uint8_t, kImageBytes> image,
                     std::span<const uint8_t, kHalfBytes> local_means);
// The same with the instructions of `isa`.
void StretchContrast(std::span<uint8_t, kImageBytes> image,
                     std::span<const uint8_t, kHalfBytes> local_means, Isa isa);

}  // namespace oru::extract
