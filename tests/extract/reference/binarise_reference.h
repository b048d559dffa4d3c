// MovePackedRowsUp and Binarise as first written, kept to check the fast stages against.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::extract::reference {

void MovePackedRowsUp(std::span<uint8_t, kImageBytes> work);
void Binarise(std::span<uint8_t, kImageBytes> work,
              std::span<const uint8_t, kBinaryPlaneBytes> binary_plane);

}  // namespace oru::extract::reference
