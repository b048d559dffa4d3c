#include "extract/mask_background.h"

#include <array>

#include "base/byte_order.h"
#include "base/int_math.h"
#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

constexpr int kGroupBytes = 6;
constexpr int kBlocksPerGroup = 4;
constexpr int kGroups = kImageWidth / packing::kGroupPixels;

// The stored bits of pixels 2j and 2j + 1 of a 6-bit group, read little-endian as 48 bits. In the
// group, pixels 0..3 sit at bits 8..31, pixel 7 at bits 2..7 and the top two bits of pixel 6 at
// bits 0..1; bits 32..47 hold pixel 4 at 32..37, pixel 5 at 38..43 and the low four bits of pixel
// 6 at 44..47.
constexpr std::array<uint64_t, kBlocksPerGroup> kPairMasks = {
    0x0000000FFF00ull,
    0x0000FFF00000ull,
    0x0FFF00000000ull,
    0xF000000000FFull,
};

// The mask of every combination of flagged blocks in a group, block j at bit j.
constexpr std::array<uint64_t, 1 << kBlocksPerGroup> BuildGroupMasks() {
  std::array<uint64_t, 1 << kBlocksPerGroup> masks{};
  for (int flags = 0; flags < (1 << kBlocksPerGroup); ++flags) {
    for (int block = 0; block < kBlocksPerGroup; ++block) {
      if ((flags & (1 << block)) != 0) masks[flags] |= kPairMasks[block];
    }
  }
  return masks;
}
constexpr std::array<uint64_t, 1 << kBlocksPerGroup> kGroupMasks = BuildGroupMasks();

}  // namespace

Packed6Plane MaskBackground(Packed6Plane work, std::span<const uint8_t, kHalfBytes> foreground) {
  const std::span<uint8_t, kImageBytes> bytes = work.bytes();
  for (int v = 0; v < kHalfHeight; ++v) {
    const uint8_t* blocks = foreground.data() + v * kHalfWidth;
    uint8_t* upper = bytes.data() + 2 * v * kPackedStride6;
    uint8_t* lower = upper + kPackedStride6;
    for (int group = 0; group < kGroups; ++group) {
      // Bit 7 of the four bytes, gathered by one multiply into bits 24..27.
      const uint32_t flags = (LoadLe32(blocks + group * kBlocksPerGroup) >> 7) & 0x01010101u;
      const uint32_t index = MulWrapU32(flags, 0x01020408u) >> 24;
      if (index == 0) continue;
      const uint64_t mask = kGroupMasks[index];
      for (uint8_t* row : {upper, lower}) {
        uint8_t* bytes = row + group * kGroupBytes;
        packing::StoreGroup<kGroupBytes>(bytes, packing::LoadGroup<kGroupBytes>(bytes) | mask);
      }
    }
  }
  return work;
}

}  // namespace oru::extract
