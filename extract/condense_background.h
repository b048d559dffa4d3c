// The background flags of the half plane, condensed to two bits a block for minutia detection.
#pragma once

#include <cstdint>
#include <span>

#include "extract/working_store.h"

namespace oru::extract {

// CondenseBackground: byte i of the binary plane takes bit 7 of half-plane bytes 4i .. 4i + 3 at
// bits 6, 4, 2 and 0; the odd bits are 0.
void CondenseBackground(std::span<const uint8_t, kHalfBytes> half_plane,
                        std::span<uint8_t, kBinaryPlaneBytes> binary_plane);

}  // namespace oru::extract
