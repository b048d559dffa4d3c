// Local brightness at half resolution.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// Each half-plane byte becomes the truncated mean of the pixels of the 2 x 2 blocks within
// radius / 2 blocks of its own (radius even, 0..4), read from 6-bit packed rows.
void LocalMean(Packed6Plane image, std::span<uint8_t, kHalfBytes> local_means, int radius);
// The same with the instructions of `isa`.
void LocalMean(Packed6Plane image, std::span<uint8_t, kHalfBytes> local_means, int radius, Isa isa);

}  // namespace oru::extract
