// MaskBackground as first written, block by block, kept to check the fast stage against.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract::reference {

void MaskBackground(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane);

}  // namespace oru::extract::reference
