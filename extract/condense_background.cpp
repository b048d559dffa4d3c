#include "extract/condense_background.h"

namespace oru::extract {

void CondenseBackground(std::span<const uint8_t, kHalfBytes> half_plane,
                        std::span<uint8_t, kBinaryPlaneBytes> binary_plane) {
  for (std::size_t i = 0; i < kBinaryPlaneBytes; ++i) {
    const uint8_t* blocks = half_plane.data() + 4 * i;
    binary_plane[i] = static_cast<uint8_t>(((blocks[0] >> 7) << 6) | ((blocks[1] >> 7) << 4) |
                                           ((blocks[2] >> 7) << 2) | (blocks[3] >> 7));
  }
}

}  // namespace oru::extract
