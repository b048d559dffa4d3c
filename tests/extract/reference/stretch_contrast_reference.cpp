#include <array>
#include <cstdlib>

#include "extract/packed_pixels.h"
#include "extract/reference/stage_references.h"

namespace oru::extract::reference {
namespace {

constexpr int kWindowHalf = 60;
constexpr int kWindow = 2 * kWindowHalf + 1;
constexpr int kPairBytes = 2 * kPackedStride6;

uint8_t Stretch(uint8_t pixel, int low, int high) {
  if (low >= high) return pixel;
  if (pixel <= low) return 0;
  if (pixel >= high) return 255;
  return static_cast<uint8_t>(((pixel - low) * 255) / (high - low));
}

}  // namespace

void StretchContrast(std::span<uint8_t, kImageBytes> image,
                     std::span<const uint8_t, kHalfBytes> local_means) {
  std::array<std::array<uint8_t, kHalfWidth>, kWindow> deviations{};
  std::array<uint32_t, kHalfWidth> column_sums{};
  std::array<uint8_t, 2 * kImageWidth> pixels{};
  uint16_t rows_in_window = 0;
  const uint8_t* top = pixels.data();
  const uint8_t* bottom = pixels.data() + kImageWidth;

  for (int k = 0; k < kHalfHeight + kWindowHalf; ++k) {
    std::array<uint8_t, kHalfWidth>& slot = deviations[k % kWindow];
    if (k >= kWindow) {
      for (int u = 0; u < kHalfWidth; ++u) column_sums[u] -= slot[u];
      --rows_in_window;
    }
    if (k < kHalfHeight) {
      UnpackPixels6(image.data() + k * kPairBytes, pixels.data(), 2 * kImageWidth);
      const uint8_t* mean_row = local_means.data() + k * kHalfWidth;
      for (int u = 0; u < kHalfWidth; ++u) {
        const int m = mean_row[u];
        const int x = 2 * u;
        slot[u] = static_cast<uint8_t>((std::abs(top[x] - m) + std::abs(top[x + 1] - m) +
                                        std::abs(bottom[x] - m) + std::abs(bottom[x + 1] - m)) >>
                                       2);
        column_sums[u] += slot[u];
      }
      ++rows_in_window;
    }
    if (k >= kWindowHalf) {
      const int v = k - kWindowHalf;
      uint8_t* packed_pair = image.data() + v * kPairBytes;
      UnpackPixels6(packed_pair, pixels.data(), 2 * kImageWidth);
      const uint8_t* means = local_means.data() + v * kHalfWidth;
      uint32_t sum = 0;
      for (int u = 0; u < kWindowHalf; ++u) sum += column_sums[u];
      int columns = kWindowHalf;
      for (int u = 0; u < kHalfWidth; ++u) {
        if (u + kWindowHalf < kHalfWidth) {
          sum += column_sums[u + kWindowHalf];
          ++columns;
        }
        if (u - kWindowHalf - 1 >= 0) {
          sum -= column_sums[u - kWindowHalf - 1];
          --columns;
        }
        const uint16_t divisor = static_cast<uint16_t>(rows_in_window * columns);
        const int spread = static_cast<int>(sum / divisor);
        const int m = means[u];
        const int low = m >= spread ? m - spread : 0;
        const int high = m <= 255 - spread ? m + spread : 255;
        for (uint8_t* pixel : {&pixels[2 * u], &pixels[2 * u + 1], &pixels[kImageWidth + 2 * u],
                               &pixels[kImageWidth + 2 * u + 1]}) {
          *pixel = Stretch(*pixel, low, high);
        }
      }
      PackPixels6(pixels.data(), packed_pair, 2 * kImageWidth);
    }
  }
}

}  // namespace oru::extract::reference
