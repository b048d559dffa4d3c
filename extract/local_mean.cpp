#include "extract/local_mean.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/exact_division.h"
#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

constexpr int kMaxRadius = 4;
constexpr int kRingRows = kMaxRadius + 1;
constexpr int kMaxWindowBlocks = kRingRows * kRingRows;

// Reciprocals of every pixel count 4 r c (r, c <= 5 blocks), indexed by the count: the numerator
// is at most 255 times it.
constexpr std::array<Reciprocal<uint32_t>, 4 * kMaxWindowBlocks + 1> MakeCountReciprocals() {
  std::array<Reciprocal<uint32_t>, 4 * kMaxWindowBlocks + 1> table{};
  for (uint32_t count = 1; count < table.size(); ++count) {
    table[count] = MakeReciprocal<uint32_t>(count, 255 * count);
  }
  return table;
}
constexpr auto kCountReciprocals = MakeCountReciprocals();

// One instance per half-width, so that the window loops have fixed bounds and vectorise.
template <int half>
ORU_KERNEL_INLINE void LocalMeanKernel(std::span<const uint8_t, kImageBytes> image,
                                       std::span<uint8_t, kHalfBytes> half_plane) {
  // Block sums of 2 x 2 pixels (at most 1,020) by block row in a ring, and their sums over the
  // window's rows; a window of at most 5 x 5 blocks sums to at most 25,500.
  std::array<std::array<uint16_t, kHalfWidth>, kRingRows> ring;
  std::array<uint16_t, kHalfWidth> column_sums{};
  std::array<uint8_t, 2 * kImageWidth> pixels;
  constexpr int window_rows = 2 * half + 1;
  for (int v = 0; v < kHalfHeight; ++v) {
    // The leaving row's slot is the one the entering row takes, so it leaves first.
    if (v > half) {
      const std::array<uint16_t, kHalfWidth>& leaving = ring[(v - half - 1) % window_rows];
      for (int j = 0; j < kHalfWidth; ++j) {
        column_sums[j] = static_cast<uint16_t>(column_sums[j] - leaving[j]);
      }
    }
    for (int k = v == 0 ? 0 : v + half; k <= v + half && k < kHalfHeight; ++k) {
      UnpackPixels6(image.data() + k * 2 * kPackedStride6, pixels.data(), 2 * kImageWidth);
      std::array<uint16_t, kHalfWidth>& slot = ring[k % window_rows];
      for (int j = 0; j < kHalfWidth; ++j) {
        slot[j] =
            static_cast<uint16_t>(pixels[2 * j] + pixels[2 * j + 1] + pixels[kImageWidth + 2 * j] +
                                  pixels[kImageWidth + 2 * j + 1]);
        column_sums[j] = static_cast<uint16_t>(column_sums[j] + slot[j]);
      }
    }
    const int top = std::max(0, v - half);
    const int bottom = std::min(kHalfHeight - 1, v + half);
    const int rows = bottom - top + 1;
    uint8_t* out = half_plane.data() + v * kHalfWidth;
    const auto clipped = [&](int u) {
      const int left = std::max(0, u - half);
      const int right = std::min(kHalfWidth - 1, u + half);
      uint32_t sum = 0;
      for (int j = left; j <= right; ++j) sum += column_sums[j];
      out[u] = static_cast<uint8_t>(sum / static_cast<uint32_t>(4 * rows * (right - left + 1)));
    };
    for (int u = 0; u < half; ++u) clipped(u);
    const Reciprocal<uint32_t> inner = kCountReciprocals[4 * rows * window_rows];
    const uint32_t multiplier = inner.multiplier;
    const int shift = inner.shift;
    for (int u = half; u < kHalfWidth - half; ++u) {
      uint32_t sum = 0;
      for (int j = -half; j <= half; ++j) sum += column_sums[u + j];
      out[u] = static_cast<uint8_t>((sum * multiplier) >> shift);
    }
    for (int u = kHalfWidth - half; u < kHalfWidth; ++u) clipped(u);
  }
}

ORU_KERNEL_INLINE void LocalMeanOfHalf(std::span<const uint8_t, kImageBytes> image,
                                       std::span<uint8_t, kHalfBytes> half_plane, int half) {
  if (half == 0) return LocalMeanKernel<0>(image, half_plane);
  if (half == 1) return LocalMeanKernel<1>(image, half_plane);
  LocalMeanKernel<2>(image, half_plane);
}

void LocalMeanPortable(std::span<const uint8_t, kImageBytes> image,
                       std::span<uint8_t, kHalfBytes> half_plane, int half) {
  LocalMeanOfHalf(image, half_plane, half);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void LocalMeanSse2(std::span<const uint8_t, kImageBytes> image,
                                   std::span<uint8_t, kHalfBytes> half_plane, int half) {
  LocalMeanOfHalf(image, half_plane, half);
}

ORU_TARGET_AVX2 void LocalMeanAvx2(std::span<const uint8_t, kImageBytes> image,
                                   std::span<uint8_t, kHalfBytes> half_plane, int half) {
  LocalMeanOfHalf(image, half_plane, half);
}
#endif

}  // namespace

void LocalMean(Packed6Plane image, std::span<uint8_t, kHalfBytes> local_means, int radius) {
  LocalMean(image, local_means, radius, ActiveIsa());
}

void LocalMean(Packed6Plane image, std::span<uint8_t, kHalfBytes> local_means, int radius,
               Isa isa) {
  const std::span<const uint8_t, kImageBytes> bytes = image.bytes();
  // The ring holds at most kRingRows block rows; a wider radius is treated as the widest one.
  const int half = std::min<int>(WrapU16(radius), kMaxRadius) / 2;
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return LocalMeanAvx2(bytes, local_means, half);
  if (isa == Isa::kSse2) return LocalMeanSse2(bytes, local_means, half);
#endif
  (void)isa;
  LocalMeanPortable(bytes, local_means, half);
}

}  // namespace oru::extract
