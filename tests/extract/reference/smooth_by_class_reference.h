// The class-gated smoothing as first written: every pixel of a strip through OrientedMean.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract::reference {

void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode);

}  // namespace oru::extract::reference
