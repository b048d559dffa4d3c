#include "extract/stretch_contrast.h"

#include <array>

#include "extract/exact_division.h"
#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

constexpr int kWindowHalf = 60;
constexpr int kWindow = 2 * kWindowHalf + 1;
constexpr int kPairBytes = 2 * kPackedStride6;

// The mean deviation over a window of R x C blocks is the window sum (at most 255 R C) divided
// by R, then by C; the stretch divides (pixel - low) * 255, at most 255 (high - low), by
// high - low. Each table shares one shift, so the divisions vectorise.
constexpr int kRowsShift = 29;
constexpr int kColumnsShift = 22;
constexpr int kRangeShift = 24;

template <typename Product, int kSize>
constexpr std::array<Product, kSize> MakeMultipliers(uint32_t max_per_unit, int shift) {
  std::array<Product, kSize> table{};
  for (uint32_t divisor = 1; divisor < kSize; ++divisor) {
    const Reciprocal<Product> reciprocal =
        MakeReciprocal<Product>(divisor, max_per_unit * divisor, shift);
    table[divisor] = reciprocal.shift == shift ? reciprocal.multiplier : 0;
  }
  return table;
}

template <typename Product, std::size_t kSize>
constexpr bool AllSet(const std::array<Product, kSize>& table) {
  for (std::size_t i = 1; i < kSize; ++i) {
    if (table[i] == 0) return false;
  }
  return true;
}

constexpr auto kRowsMultipliers = MakeMultipliers<uint64_t, kWindow + 1>(255 * kWindow, kRowsShift);
constexpr auto kColumnsMultipliers = MakeMultipliers<uint32_t, kWindow + 1>(255, kColumnsShift);
constexpr auto kRangeMultipliers = MakeMultipliers<uint32_t, 256>(255, kRangeShift);
static_assert(AllSet(kRowsMultipliers) && AllSet(kColumnsMultipliers) && AllSet(kRangeMultipliers));

// Block columns inside the window of block column u.
constexpr std::array<uint32_t, kHalfWidth> MakeWindowColumns() {
  std::array<uint32_t, kHalfWidth> columns{};
  for (int u = 0; u < kHalfWidth; ++u) {
    const int left = u - kWindowHalf < 0 ? 0 : u - kWindowHalf;
    const int right = u + kWindowHalf > kHalfWidth - 1 ? kHalfWidth - 1 : u + kWindowHalf;
    columns[u] = kColumnsMultipliers[right - left + 1];
  }
  return columns;
}
constexpr std::array<uint32_t, kHalfWidth> kWindowColumnsMultipliers = MakeWindowColumns();

struct StretchRow {
  // Per pixel column: the low end of the range and its width, and the width's multiplier.
  std::array<int32_t, kImageWidth> low;
  std::array<int32_t, kImageWidth> range;
  std::array<uint32_t, kImageWidth> multiplier;
};

// Stretch of one pixel row: (pixel - low) * 255 / range with the difference clamped to
// 0..range, which gives 0 at or below low and 255 at or above high; a zero range keeps the pixel.
ORU_KERNEL_INLINE void StretchPixels(const StretchRow& stretch, uint8_t* pixels) {
  for (int x = 0; x < kImageWidth; ++x) {
    const int32_t pixel = pixels[x];
    int32_t difference = pixel - stretch.low[x];
    difference = difference < 0 ? 0 : difference;
    difference = difference > stretch.range[x] ? stretch.range[x] : difference;
    const uint32_t stretched =
        (static_cast<uint32_t>(difference) * 255 * stretch.multiplier[x]) >> kRangeShift;
    pixels[x] =
        static_cast<uint8_t>(stretch.range[x] == 0 ? pixel : static_cast<int32_t>(stretched));
  }
}

ORU_KERNEL_INLINE void StretchContrastKernel(std::span<uint8_t, kImageBytes> image,
                                             std::span<const uint8_t, kHalfBytes> local_means) {
  // Deviations by block row in a ring of the window's height, and their column sums (at most
  // 121 * 255); every pair of rows is read twice, for its deviations and for its stretch.
  std::array<std::array<uint8_t, kHalfWidth>, kWindow> deviations;
  std::array<uint16_t, kHalfWidth> column_sums{};
  std::array<uint32_t, kHalfWidth + 1> prefix;
  std::array<uint32_t, kHalfWidth> spreads;
  std::array<uint8_t, 2 * kImageWidth> pixels;
  StretchRow stretch;
  const uint8_t* top = pixels.data();
  const uint8_t* bottom = pixels.data() + kImageWidth;

  for (int k = 0; k < kHalfHeight + kWindowHalf; ++k) {
    std::array<uint8_t, kHalfWidth>& slot = deviations[k % kWindow];
    if (k >= kWindow) {
      for (int u = 0; u < kHalfWidth; ++u)
        column_sums[u] = static_cast<uint16_t>(column_sums[u] - slot[u]);
    }
    if (k < kHalfHeight) {
      UnpackPixels6(image.data() + k * kPairBytes, pixels.data(), 2 * kImageWidth);
      const uint8_t* mean_row = local_means.data() + k * kHalfWidth;
      for (int u = 0; u < kHalfWidth; ++u) {
        const int m = mean_row[u];
        const int x = 2 * u;
        const auto distance = [m](int pixel) { return pixel < m ? m - pixel : pixel - m; };
        slot[u] = static_cast<uint8_t>((distance(top[x]) + distance(top[x + 1]) +
                                        distance(bottom[x]) + distance(bottom[x + 1])) >>
                                       2);
        column_sums[u] = static_cast<uint16_t>(column_sums[u] + slot[u]);
      }
    }
    if (k < kWindowHalf) continue;
    const int v = k - kWindowHalf;
    const int first_row = v - kWindowHalf < 0 ? 0 : v - kWindowHalf;
    const int last_row = k < kHalfHeight ? k : kHalfHeight - 1;
    const uint64_t rows_multiplier = kRowsMultipliers[last_row - first_row + 1];
    prefix[0] = 0;
    for (int u = 0; u < kHalfWidth; ++u) prefix[u + 1] = prefix[u] + column_sums[u];
    // Window sums: the window meets the left edge up to column 60 and the right one from 67.
    constexpr int kLeftEdge = kWindowHalf + 1;
    constexpr int kRightEdge = kHalfWidth - kWindowHalf - 1;
    std::array<uint32_t, kHalfWidth> sums;
    for (int u = 0; u < kLeftEdge; ++u) sums[u] = prefix[u + kWindowHalf + 1];
    for (int u = kLeftEdge; u < kRightEdge; ++u) {
      sums[u] = prefix[u + kWindowHalf + 1] - prefix[u - kWindowHalf];
    }
    for (int u = kRightEdge; u < kHalfWidth; ++u)
      sums[u] = prefix[kHalfWidth] - prefix[u - kWindowHalf];
    for (int u = 0; u < kHalfWidth; ++u) {
      const auto by_rows =
          static_cast<uint32_t>((uint64_t{sums[u]} * rows_multiplier) >> kRowsShift);
      spreads[u] = (by_rows * kWindowColumnsMultipliers[u]) >> kColumnsShift;
    }
    const uint8_t* means = local_means.data() + v * kHalfWidth;
    std::array<int32_t, kHalfWidth> lows;
    std::array<int32_t, kHalfWidth> ranges;
    for (int u = 0; u < kHalfWidth; ++u) {
      const int32_t spread = static_cast<int32_t>(spreads[u]);
      const int32_t m = means[u];
      const int32_t low = m >= spread ? m - spread : 0;
      const int32_t high = m <= 255 - spread ? m + spread : 255;
      lows[u] = low;
      ranges[u] = high - low;
    }
    std::array<uint32_t, kHalfWidth> multipliers;
    for (int u = 0; u < kHalfWidth; ++u) multipliers[u] = kRangeMultipliers[ranges[u]];
    for (int u = 0; u < kHalfWidth; ++u) {
      stretch.low[2 * u] = lows[u];
      stretch.low[2 * u + 1] = lows[u];
      stretch.range[2 * u] = ranges[u];
      stretch.range[2 * u + 1] = ranges[u];
      stretch.multiplier[2 * u] = multipliers[u];
      stretch.multiplier[2 * u + 1] = multipliers[u];
    }
    uint8_t* packed_pair = image.data() + v * kPairBytes;
    UnpackPixels6(packed_pair, pixels.data(), 2 * kImageWidth);
    StretchPixels(stretch, pixels.data());
    StretchPixels(stretch, pixels.data() + kImageWidth);
    PackPixels6(pixels.data(), packed_pair, 2 * kImageWidth);
  }
}

void StretchContrastPortable(std::span<uint8_t, kImageBytes> image,
                             std::span<const uint8_t, kHalfBytes> local_means) {
  StretchContrastKernel(image, local_means);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void StretchContrastSse2(std::span<uint8_t, kImageBytes> image,
                                         std::span<const uint8_t, kHalfBytes> local_means) {
  StretchContrastKernel(image, local_means);
}

ORU_TARGET_AVX2 void StretchContrastAvx2(std::span<uint8_t, kImageBytes> image,
                                         std::span<const uint8_t, kHalfBytes> local_means) {
  StretchContrastKernel(image, local_means);
}
#endif

void StretchContrastWith(std::span<uint8_t, kImageBytes> image,
                         std::span<const uint8_t, kHalfBytes> local_means, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return StretchContrastAvx2(image, local_means);
  if (isa == Isa::kSse2) return StretchContrastSse2(image, local_means);
#endif
  (void)isa;
  StretchContrastPortable(image, local_means);
}

}  // namespace

Packed6Plane StretchContrast(Packed6Plane image, std::span<const uint8_t, kHalfBytes> local_means) {
  return StretchContrast(image, local_means, ActiveIsa());
}

Packed6Plane StretchContrast(Packed6Plane image, std::span<const uint8_t, kHalfBytes> local_means,
                             Isa isa) {
  StretchContrastWith(image.bytes(), local_means, isa);
  return image;
}

}  // namespace oru::extract
