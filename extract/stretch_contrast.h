// Contrast normalisation around the local mean.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// Stretches every 2 x 2 block of the 6-bit packed image to 0..255 around its local mean, with the
// mean absolute deviation over a 121 x 121 block window as the half-width. In place.
Packed6Plane StretchContrast(Packed6Plane image, std::span<const uint8_t, kHalfBytes> local_means);
// The same with the instructions of `isa`.
Packed6Plane StretchContrast(Packed6Plane image, std::span<const uint8_t, kHalfBytes> local_means,
                             Isa isa);

}  // namespace oru::extract
