// Sizes of the gray frame shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru {

inline constexpr int kImageWidth = 256;
inline constexpr int kImageHeight = 296;
inline constexpr std::size_t kImageBytes = 75'776;
static_assert(kImageBytes == static_cast<std::size_t>(kImageWidth) * kImageHeight);

// The condensed background map: one flag per 2 x 2 pixel block, four flags a byte, 32 bytes a row.
inline constexpr std::size_t kBinaryPlaneBytes = 4'736;
inline constexpr int kBinaryPlaneRowBytes = 32;
static_assert(kBinaryPlaneBytes ==
              static_cast<std::size_t>(kBinaryPlaneRowBytes) * (kImageHeight / 2));

// The background-map byte holding the flag of pixel (x, y).
constexpr std::size_t BackgroundMapIndex(int x, int y) {
  return static_cast<std::size_t>(y / 2) * kBinaryPlaneRowBytes + static_cast<std::size_t>(x / 8);
}

// Whether a background-map byte flags the block holding column x: the byte's four blocks take two
// bits each, the leftmost the highest.
constexpr bool FlagsBackground(uint8_t map_byte, int x) {
  return (map_byte & (0xC0 >> (x & 6))) != 0;
}

}  // namespace oru
