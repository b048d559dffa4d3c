#include "extract/box_smooth.h"

#include <array>
#include <cstring>

#include "extract/exact_division.h"
#include "extract/packed_pixels.h"
#include "extract/working_store.h"

namespace oru::extract {
namespace {

using Row = std::array<uint8_t, kImageWidth>;

// Means of 2 x 2, 2 x 3, 3 x 2 and 3 x 3 pixels: numerators up to 255 times the count. With a
// shift of 16 and 16-bit multipliers each quotient is the high half of a 16-bit product.
constexpr int kMeanShift = 16;
constexpr Reciprocal<uint32_t> kByFour = MakeReciprocal<uint32_t>(4, 4 * 255, kMeanShift);
constexpr Reciprocal<uint32_t> kBySix = MakeReciprocal<uint32_t>(6, 6 * 255, kMeanShift);
constexpr Reciprocal<uint32_t> kByNine = MakeReciprocal<uint32_t>(9, 9 * 255, kMeanShift);
static_assert(kByFour.shift == kMeanShift && kBySix.shift == kMeanShift &&
              kByNine.shift == kMeanShift);
static_assert(kByFour.multiplier <= UINT16_MAX && kBySix.multiplier <= UINT16_MAX &&
              kByNine.multiplier <= UINT16_MAX);

ORU_KERNEL_INLINE uint8_t HighHalf(uint16_t numerator, uint16_t multiplier) {
  return static_cast<uint8_t>((uint32_t{numerator} * multiplier) >> kMeanShift);
}

// One output row from the column sums of two or three input rows: whole-row passes, the inner
// columns by one vectorised loop.
template <uint32_t kEdge, uint32_t kInner>
ORU_KERNEL_INLINE void MeanRow(const std::array<uint16_t, kImageWidth>& column_sums, Row& output) {
  constexpr auto kEdgeMultiplier = static_cast<uint16_t>(kEdge);
  constexpr auto kInnerMultiplier = static_cast<uint16_t>(kInner);
  output[0] = HighHalf(static_cast<uint16_t>(column_sums[0] + column_sums[1]), kEdgeMultiplier);
  for (int x = 1; x < kImageWidth - 1; ++x) {
    const auto sum =
        static_cast<uint16_t>(column_sums[x - 1] + column_sums[x] + column_sums[x + 1]);
    output[x] = HighHalf(sum, kInnerMultiplier);
  }
  output[kImageWidth - 1] =
      HighHalf(static_cast<uint16_t>(column_sums[kImageWidth - 2] + column_sums[kImageWidth - 1]),
               kEdgeMultiplier);
}

ORU_KERNEL_INLINE void BoxSmoothKernel(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  // Input rows in a ring of three, each read once; output row y is packed over the input only
  // after row y + 2 has been read, and packed rows are shorter than 8-bit ones, so in place the
  // pass never reads a row it wrote. The means of a row are taken one row after its column sums,
  // whose stores have then left the store buffer: reading them back at neighbouring columns
  // right away would wait for them.
  std::array<Row, 3> ring;
  std::array<std::array<uint16_t, kImageWidth>, 2> column_sums;
  Row output;
  const int input_stride = packed_input ? kPackedStride6 : kImageWidth;
  const auto read_row = [&](int y) {
    const uint8_t* source = image.data() + y * input_stride;
    if (packed_input) {
      UnpackPixels6(source, ring[y % 3].data(), kImageWidth);
    } else {
      std::memcpy(ring[y % 3].data(), source, kImageWidth);
    }
  };
  const auto write_row = [&](int y) {
    if (y == 0 || y == kImageHeight - 1) {
      MeanRow<kByFour.multiplier, kBySix.multiplier>(column_sums[y % 2], output);
    } else {
      MeanRow<kBySix.multiplier, kByNine.multiplier>(column_sums[y % 2], output);
    }
    PackPixels6(output.data(), image.data() + y * kPackedStride6, kImageWidth);
  };
  read_row(0);
  for (int y = 0; y < kImageHeight; ++y) {
    if (y + 1 < kImageHeight) read_row(y + 1);
    const Row& middle = ring[y % 3];
    std::array<uint16_t, kImageWidth>& sums = column_sums[y % 2];
    if (y == 0 || y == kImageHeight - 1) {
      const Row& other = ring[(y == 0 ? 1 : y - 1) % 3];
      for (int x = 0; x < kImageWidth; ++x) {
        sums[x] = static_cast<uint16_t>(middle[x] + other[x]);
      }
    } else {
      const Row& above = ring[(y - 1) % 3];
      const Row& below = ring[(y + 1) % 3];
      for (int x = 0; x < kImageWidth; ++x) {
        sums[x] = static_cast<uint16_t>(above[x] + middle[x] + below[x]);
      }
    }
    if (y > 0) write_row(y - 1);
  }
  write_row(kImageHeight - 1);
}

void BoxSmoothPortable(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  BoxSmoothKernel(image, packed_input);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void BoxSmoothSse2(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  BoxSmoothKernel(image, packed_input);
}

ORU_TARGET_AVX2 void BoxSmoothAvx2(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  BoxSmoothKernel(image, packed_input);
}
#endif

void BoxSmoothWith(std::span<uint8_t, kImageBytes> image, bool packed_input, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return BoxSmoothAvx2(image, packed_input);
  if (isa == Isa::kSse2) return BoxSmoothSse2(image, packed_input);
#endif
  (void)isa;
  BoxSmoothPortable(image, packed_input);
}

}  // namespace

Packed6Plane BoxSmooth(Gray8Plane image) { return BoxSmooth(image, ActiveIsa()); }

Packed6Plane BoxSmooth(Packed6Plane image) { return BoxSmooth(image, ActiveIsa()); }

Packed6Plane BoxSmooth(Gray8Plane image, Isa isa) {
  BoxSmoothWith(image.bytes(), false, isa);
  return planes::After<Packed6Plane>(image);
}

Packed6Plane BoxSmooth(Packed6Plane image, Isa isa) {
  BoxSmoothWith(image.bytes(), true, isa);
  return image;
}

}  // namespace oru::extract
