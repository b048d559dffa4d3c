#include "extract/reference/threshold_by_local_mean_reference.h"

#include <algorithm>
#include <array>

#include "extract/reference/packed_pixels_reference.h"
#include "extract/working_store.h"

namespace oru::extract::reference {
namespace {

constexpr int kRingRows = 18;
constexpr int kWindowBefore = 7;
constexpr int kWindowAfter = 8;
// The last row and column never enter a window.
constexpr int kLastWindowRow = kImageHeight - 2;
constexpr int kLastWindowColumn = kImageWidth - 2;

}  // namespace

void ThresholdByLocalMean(std::span<uint8_t, kImageBytes> work, int bits_per_pixel) {
  const bool six = bits_per_pixel == 6;
  const int stride = six ? kPackedStride6 : kPackedStride5;
  const auto unpack = six ? UnpackPixels6 : UnpackPixels5;
  std::array<std::array<uint8_t, kImageWidth>, kRingRows> ring;
  std::array<uint16_t, kImageWidth> column_sums{};
  std::array<std::array<uint8_t, kImageWidth>, 2> out;
  int next_row = 0;    // first row not yet unpacked
  int window_top = 0;  // rows window_top .. window_bottom are in the column sums
  int window_bottom = -1;
  for (int m = 0; m < kHalfHeight; ++m) {
    const int top = std::max(0, 2 * m - kWindowBefore);
    const int bottom = std::min(kLastWindowRow, 2 * m + kWindowAfter);
    // Rows leave the sums before new rows overwrite their ring slots.
    for (; window_top < top; ++window_top) {
      const auto& leaving = ring[window_top % kRingRows];
      for (int x = 0; x < kImageWidth; ++x) column_sums[x] -= leaving[x];
    }
    // Read two rows ahead of the window, so the block's own rows 2m, 2m + 1 are always present.
    const int last_needed = std::min(kImageHeight - 1, 2 * m + kWindowAfter + 1);
    for (; next_row <= last_needed; ++next_row) {
      unpack(work.data() + next_row * stride, ring[next_row % kRingRows].data(), kImageWidth);
    }
    for (; window_bottom < bottom; ++window_bottom) {
      const auto& entering = ring[(window_bottom + 1) % kRingRows];
      for (int x = 0; x < kImageWidth; ++x) column_sums[x] += entering[x];
    }
    const unsigned rows = bottom - top + 1;
    const auto& upper = ring[(2 * m) % kRingRows];
    const auto& lower = ring[(2 * m + 1) % kRingRows];
    unsigned sum = 0;
    int left = 0;
    int right = -1;
    for (int k = 0; k < kHalfWidth; ++k) {
      const int new_left = std::max(0, 2 * k - kWindowBefore);
      const int new_right = std::min(kLastWindowColumn, 2 * k + kWindowAfter);
      for (; right < new_right; ++right) sum += column_sums[right + 1];
      for (; left < new_left; ++left) sum -= column_sums[left];
      const unsigned mean = sum / (rows * (right - left + 1));
      for (int x = 2 * k; x < 2 * k + 2; ++x) {
        out[0][x] = upper[x] >= mean ? 255 : 0;
        out[1][x] = lower[x] >= mean ? 255 : 0;
      }
    }
    // Rows before 2m + 10 have all been read, in either input stride.
    PackPixels5(out[0].data(), work.data() + (2 * m) * kPackedStride5, kImageWidth);
    PackPixels5(out[1].data(), work.data() + (2 * m + 1) * kPackedStride5, kImageWidth);
  }
}

}  // namespace oru::extract::reference
