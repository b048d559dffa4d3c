// Oriented smoothing: every pixel replaced by its oriented mean along its block's orientation.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// OrientedSmooth: in place on 6-bit or 5-bit packed rows. Pixels of background blocks
// (half-plane bit 7) become 255, every other pixel the oriented mean of the image as it was before
// the stage, with its block's orientation; results are stored at the same width.
Packed6Plane OrientedSmooth(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation);
Packed5Plane OrientedSmooth(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation);
// The same with the given instruction set, which the processor must support.
Packed6Plane OrientedSmooth(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                            Isa isa);
Packed5Plane OrientedSmooth(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                            Isa isa);

// An oriented mean divides a sum of at most 11 values of 255 by its weight, 1..11: the quotient
// is (2 sum * OrientedMeanMultiplier(weight)) >> 16, which 16-bit lanes compute.
constexpr uint16_t OrientedMeanMultiplier(int weight) {
  return static_cast<uint16_t>((32768 + weight - 1) / weight);
}

}  // namespace oru::extract
