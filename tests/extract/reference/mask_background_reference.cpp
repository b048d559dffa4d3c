/*
 * Sets every stored bit of the four pixels under each background block, straight in the 6-bit
 * packed image. Such a pixel unpacks to 63 << 2 = 252, and repeating the call changes nothing
 * more.
 */
#include "extract/reference/mask_background_reference.h"

#include <array>

namespace oru::extract::reference {
namespace {

constexpr int kGroupBytes = 6;
constexpr int kBlocksPerGroup = 4;

// The stored bits of pixels 2j and 2j + 1 of a 6-bit group, as the group's six bytes.
constexpr std::array<std::array<uint8_t, kGroupBytes>, kBlocksPerGroup> kPairMasks = {{
    {0x00, 0xFF, 0x0F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0xF0, 0xFF, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x0F},
    {0xFF, 0x00, 0x00, 0x00, 0x00, 0xF0},
}};

}  // namespace

void MaskBackground(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane) {
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      if ((half_plane[v * kHalfWidth + u] & kBackgroundFlag) == 0) continue;
      // Block u = 5 covers pixels 10 and 11, so it uses mask 1 in the second group; the OR below
      // leaves the group's other pixels alone.
      const auto& mask = kPairMasks[u % kBlocksPerGroup];
      for (int row = 2 * v; row < 2 * v + 2; ++row) {
        uint8_t* group = work.data() + row * kPackedStride6 + (u / kBlocksPerGroup) * kGroupBytes;
        for (int byte = 0; byte < kGroupBytes; ++byte) group[byte] |= mask[byte];
      }
    }
  }
}

}  // namespace oru::extract::reference
