/*
 * Writes the mean of the pixels around each 2x2 block into the half plane, leaving the image
 * unchanged. Column sums gain and lose block rows as k advances, and a second sliding sum crosses
 * them. The divisor counts only pixels inside the clipped window, so borders are not darkened.
 */
#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/packed_pixels.h"
#include "extract/reference/stage_references.h"

namespace oru::extract::reference {
namespace {

constexpr int kMaxRadius = 4;
constexpr int kRingRows = kMaxRadius + 1;

}  // namespace

void LocalMean(std::span<const uint8_t, kImageBytes> image,
               std::span<uint8_t, kHalfBytes> half_plane, int radius) {
  // The ring holds at most kRingRows block rows; a wider radius is treated as the widest one.
  const int half = std::min<int>(WrapU16(radius), kMaxRadius) / 2;
  // Radius 0 or 1 gives a window of 1 block row, 2 or 3 gives 3, and 4 gives 5, the ring's size.
  const int window_rows = 2 * half + 1;
  std::array<std::array<uint16_t, kImageWidth>, kRingRows> ring{};
  std::array<uint32_t, kHalfWidth> column_sums{};
  std::array<uint8_t, 2 * kImageWidth> pixels{};
  uint16_t count = 0;

  for (int k = 0; k < kHalfHeight + half; ++k) {
    std::array<uint16_t, kImageWidth>& slot = ring[k % window_rows];
    if (k >= window_rows) {
      for (int j = 0; j < kHalfWidth; ++j) column_sums[j] -= slot[2 * j] + slot[2 * j + 1];
      count = static_cast<uint16_t>(count - 4);
    }
    if (k < kHalfHeight) {
      // Unpacking two image rows in one call relies on packed rows following each other without a
      // gap.
      UnpackPixels6(image.data() + k * 2 * kPackedStride6, pixels.data(), 2 * kImageWidth);
      for (int x = 0; x < kImageWidth; ++x) {
        slot[x] = static_cast<uint16_t>(pixels[x] + pixels[kImageWidth + x]);
      }
      for (int j = 0; j < kHalfWidth; ++j) column_sums[j] += slot[2 * j] + slot[2 * j + 1];
      count = static_cast<uint16_t>(count + 4);
    }
    if (k >= half) {
      uint8_t* out = half_plane.data() + (k - half) * kHalfWidth;
      uint32_t sum = 0;
      // With half = 1 on the top row, count is 8: the divisor starts at 8, is 16 at u = 0, 24 from
      // u = 1 and 16 again at the last block.
      uint32_t divisor = static_cast<uint32_t>(half) * count;
      for (int j = 0; j < half; ++j) sum += column_sums[j];
      for (int u = 0; u < kHalfWidth; ++u) {
        if (u + half < kHalfWidth) {
          sum += column_sums[u + half];
          if (u <= half) divisor += count;
        }
        if (u - half - 1 >= 0) {
          sum -= column_sums[u - half - 1];
          if (u + half >= kHalfWidth) divisor -= count;
        }
        out[u] = static_cast<uint8_t>(sum / divisor);
      }
    }
  }
}

}  // namespace oru::extract::reference
