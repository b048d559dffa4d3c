#include "extract/block_orientation.h"

#include <array>
#include <cstdlib>

#include "base/int_math.h"
#include "extract/packed_pixels.h"
#include "extract/ridge_gradient.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::extract {
namespace {

constexpr int kStrongBlock = 60;
constexpr int kFewStrongBlocks = 4;
constexpr int kMomentScale = 2304;
constexpr int kStrengthScale = 36;
constexpr int kMinimumEnergy = 4900;
constexpr int kMaxBlockRows = 20;

// First image row or column of a block and one past its last; the outer blocks are clipped so
// that the gradient never reads outside the image.
constexpr int BlockRowStart(int k) { return k == 0 ? 4 : 16 * k; }
constexpr int BlockRowEnd(int k) { return k == kBlockRows - 1 ? 292 : 16 * k + 16; }
constexpr int BlockColumnStart(int c) { return c == 0 ? 4 : 16 * c; }
constexpr int BlockColumnEnd(int c) { return c == kBlockColumns - 1 ? 252 : 16 * c + 16; }
static_assert(BlockRowEnd(kBlockRows - 1) - BlockRowStart(kBlockRows - 1) == kMaxBlockRows);

// Moment sums wrap at 32 bits; they are kept unsigned and read as signed.
struct Moments {
  uint32_t xx = 0;
  uint32_t yy = 0;
  uint32_t xy = 0;

  void Add(const Moments& other) {
    xx += other.xx;
    yy += other.yy;
    xy += other.xy;
  }
  void Subtract(const Moments& other) {
    xx -= other.xx;
    yy -= other.yy;
    xy -= other.xy;
  }
};

}  // namespace

int32_t ScaleMoment(int32_t sum) {
  return static_cast<int32_t>(TruncDiv(Wrap32(int64_t{sum} + kMomentScale / 2), kMomentScale));
}

uint8_t CoherenceStrength(int32_t moment_xx, int32_t moment_yy, int32_t moment_xy) {
  const int32_t scaled_xx = moment_xx / kStrengthScale;
  const int32_t scaled_yy = moment_yy / kStrengthScale;
  const int32_t half_xy = static_cast<int32_t>(ShiftRightArith(moment_xy / kStrengthScale, 1));
  const int32_t energy = Wrap32(int64_t{scaled_xx} + scaled_yy);
  const int32_t quarter_xx = static_cast<int32_t>(ShiftRightArith(scaled_xx, 2));
  const int32_t quarter_yy = static_cast<int32_t>(ShiftRightArith(scaled_yy, 2));
  const int32_t total = Wrap32(int64_t{quarter_xx} + quarter_yy);
  const int32_t squared = static_cast<int32_t>(ShiftRightArith(Wrap32(int64_t{total} * total), 8));
  const int32_t denominator =
      static_cast<int32_t>(ShiftRightArith(Wrap32(int64_t{squared} * 129), 15));
  if (energy < kMinimumEnergy || denominator == 0) return 0;
  const int32_t difference = Wrap32(int64_t{quarter_xx} - quarter_yy);
  const int32_t numerator = Wrap32(int64_t{Wrap32(int64_t{difference} * difference)} +
                                   Wrap32(int64_t{half_xy} * half_xy));
  const int32_t ratio = static_cast<int32_t>(TruncDiv(numerator, denominator));
  if (ratio < 0) return 0;
  if (ratio >= 65536) return 255;
  return StrengthRoot(ratio);
}

uint8_t StrengthRoot(int32_t value) {
  if (value <= 0) return 0;
  // Floor of the root by bisection, then one step up when value lies above the midpoint square.
  // The bisection keeps low^2 <= value < high^2; values below 2^16, all that CoherenceStrength
  // passes, start from the smaller bound.
  int32_t low = 0;
  int32_t high = value < 65536 ? 256 : 46341;
  while (high - low > 1) {
    const int32_t middle = (low + high) / 2;
    if (int64_t{middle} * middle <= value) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const int32_t root = int64_t{low} * low + low < value ? low + 1 : low;
  return static_cast<uint8_t>(root > 255 ? 255 : root);
}

namespace {

// The moment sums of a block row are kept per pair of pixel columns (blocks start at even
// columns): pair i adds the products of columns 2i and 2i + 1 of one row, each at most 1,530^2.
constexpr int kColumnPairs = kImageWidth / 2;

using PairSums = std::array<uint32_t, kColumnPairs>;

ORU_KERNEL_INLINE void AddProductPairs(const int16_t* gx, const int16_t* gy, PairSums& xx,
                                       PairSums& yy, PairSums& xy) {
  for (int i = 0; i < kColumnPairs; ++i) {
    const int32_t x0 = gx[2 * i];
    const int32_t x1 = gx[2 * i + 1];
    const int32_t y0 = gy[2 * i];
    const int32_t y1 = gy[2 * i + 1];
    xx[i] += static_cast<uint32_t>(x0 * x0 + x1 * x1);
    yy[i] += static_cast<uint32_t>(y0 * y0 + y1 * y1);
    xy[i] += static_cast<uint32_t>(x0 * y0 + x1 * y1);
  }
}

#if ORU_X86_VARIANTS
// The same with one multiply-add instruction per pair of products.
ORU_TARGET_SSE2 ORU_KERNEL_INLINE void AddToSums(uint32_t* sums, __m128i products) {
  auto* sum = reinterpret_cast<__m128i*>(sums);
  _mm_storeu_si128(sum, _mm_add_epi32(_mm_loadu_si128(sum), products));
}

ORU_TARGET_SSE2 void AddProductPairsSse2(const int16_t* gx, const int16_t* gy, PairSums& xx,
                                         PairSums& yy, PairSums& xy) {
  for (int i = 0; i < kColumnPairs; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gx + 2 * i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gy + 2 * i));
    AddToSums(xx.data() + i, _mm_madd_epi16(x, x));
    AddToSums(yy.data() + i, _mm_madd_epi16(y, y));
    AddToSums(xy.data() + i, _mm_madd_epi16(x, y));
  }
}

ORU_TARGET_AVX2 ORU_KERNEL_INLINE void AddToSumsAvx2(uint32_t* sums, __m256i products) {
  auto* sum = reinterpret_cast<__m256i*>(sums);
  _mm256_storeu_si256(sum, _mm256_add_epi32(_mm256_loadu_si256(sum), products));
}

ORU_TARGET_AVX2 void AddProductPairsAvx2(const int16_t* gx, const int16_t* gy, PairSums& xx,
                                         PairSums& yy, PairSums& xy) {
  for (int i = 0; i < kColumnPairs; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gx + 2 * i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gy + 2 * i));
    AddToSumsAvx2(xx.data() + i, _mm256_madd_epi16(x, x));
    AddToSumsAvx2(yy.data() + i, _mm256_madd_epi16(y, y));
    AddToSumsAvx2(xy.data() + i, _mm256_madd_epi16(x, y));
  }
}
#endif

void AddProductPairsPortable(const int16_t* gx, const int16_t* gy, PairSums& xx, PairSums& yy,
                             PairSums& xy) {
  AddProductPairs(gx, gy, xx, yy, xy);
}

template <void (*kAddProducts)(const int16_t*, const int16_t*, PairSums&, PairSums&, PairSums&)>
ORU_KERNEL_INLINE void CoarseOrientationKernel(std::span<const uint8_t, kImageBytes> image,
                                               std::span<uint8_t, kBlockBytes> block_orientation,
                                               std::span<uint8_t, kBlockBytes> block_strength) {
  // Image rows in a ring of three, each unpacked once; the moments of a block row are summed per
  // pixel column over its rows first (at most 20 * 1,530^2 each), then per block.
  std::array<std::array<uint8_t, kImageWidth>, 3> rows;
  // Columns outside the blocks stay zero.
  std::array<int16_t, kImageWidth> gradient_x{};
  std::array<int16_t, kImageWidth> gradient_y{};
  PairSums pair_xx;
  PairSums pair_yy;
  PairSums pair_xy;
  std::array<std::array<Moments, kBlockColumns>, 3> ring{};
  std::array<Moments, kBlockColumns> column_sums{};
  constexpr int kFirstColumn = BlockColumnStart(0);
  constexpr int kEndColumn = BlockColumnEnd(kBlockColumns - 1);
  int next_row = BlockRowStart(0) - 1;

  for (int k = 0; k <= kBlockRows; ++k) {
    std::array<Moments, kBlockColumns>& slot = ring[k % 3];
    if (k >= 3) {
      for (int c = 0; c < kBlockColumns; ++c) column_sums[c].Subtract(slot[c]);
    }
    if (k < kBlockRows) {
      pair_xx.fill(0);
      pair_yy.fill(0);
      pair_xy.fill(0);
      for (int y = BlockRowStart(k); y < BlockRowEnd(k); ++y) {
        for (; next_row <= y + 1; ++next_row) {
          UnpackPixels6(image.data() + next_row * kPackedStride6, rows[next_row % 3].data(),
                        kImageWidth);
        }
        const uint8_t* above = rows[(y - 1) % 3].data();
        const uint8_t* row = rows[y % 3].data();
        const uint8_t* below = rows[(y + 1) % 3].data();
        // The gradient in 16 bits (|gx|, |gy| <= 1,530), then its products in 32.
        for (int x = kFirstColumn; x < kEndColumn; ++x) {
          const Gradient g = RidgeGradient(above, row, below, x);
          gradient_x[x] = static_cast<int16_t>(g.gx);
          gradient_y[x] = static_cast<int16_t>(g.gy);
        }
        kAddProducts(gradient_x.data(), gradient_y.data(), pair_xx, pair_yy, pair_xy);
      }
      for (int c = 0; c < kBlockColumns; ++c) {
        Moments moments;
        for (int i = BlockColumnStart(c) / 2; i < BlockColumnEnd(c) / 2; ++i) {
          moments.xx += pair_xx[i];
          moments.yy += pair_yy[i];
          moments.xy += pair_xy[i];
        }
        slot[c] = moments;
        column_sums[c].Add(moments);
      }
    }
    if (k >= 1) {
      const int block_row = k - 1;
      for (int c = 0; c < kBlockColumns; ++c) {
        Moments window = column_sums[c];
        if (c > 0) window.Add(column_sums[c - 1]);
        if (c + 1 < kBlockColumns) window.Add(column_sums[c + 1]);
        const int32_t moment_xx = ScaleMoment(Wrap32(window.xx));
        const int32_t moment_yy = ScaleMoment(Wrap32(window.yy));
        const int32_t moment_xy = ScaleMoment(Wrap32(window.xy));
        const int index = block_row * kBlockColumns + c;
        block_orientation[index] =
            RidgeOrientation(Wrap32(int64_t{moment_xx} - moment_yy), moment_xy);
        block_strength[index] = CoherenceStrength(moment_xx, moment_yy, moment_xy);
      }
    }
  }
}

void CoarseOrientationPortable(std::span<const uint8_t, kImageBytes> image,
                               std::span<uint8_t, kBlockBytes> block_orientation,
                               std::span<uint8_t, kBlockBytes> block_strength) {
  CoarseOrientationKernel<AddProductPairsPortable>(image, block_orientation, block_strength);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void CoarseOrientationSse2(std::span<const uint8_t, kImageBytes> image,
                                           std::span<uint8_t, kBlockBytes> block_orientation,
                                           std::span<uint8_t, kBlockBytes> block_strength) {
  CoarseOrientationKernel<AddProductPairsSse2>(image, block_orientation, block_strength);
}

ORU_TARGET_AVX2 void CoarseOrientationAvx2(std::span<const uint8_t, kImageBytes> image,
                                           std::span<uint8_t, kBlockBytes> block_orientation,
                                           std::span<uint8_t, kBlockBytes> block_strength) {
  CoarseOrientationKernel<AddProductPairsAvx2>(image, block_orientation, block_strength);
}
#endif

}  // namespace

void CoarseOrientation(Packed6Plane image, std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength) {
  CoarseOrientation(image, block_orientation, block_strength, ActiveIsa());
}

void CoarseOrientation(Packed6Plane image, std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength, Isa isa) {
  const std::span<const uint8_t, kImageBytes> bytes = image.bytes();
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return CoarseOrientationAvx2(bytes, block_orientation, block_strength);
  if (isa == Isa::kSse2) return CoarseOrientationSse2(bytes, block_orientation, block_strength);
#endif
  (void)isa;
  CoarseOrientationPortable(bytes, block_orientation, block_strength);
}

void MaskWeakBlocks(std::span<uint8_t, kBlockBytes> block_orientation,
                    std::span<const uint8_t, kBlockBytes> block_strength) {
  for (int k = 0; k < kBlockRows; ++k) {
    for (int c = 0; c < kBlockColumns; ++c) {
      int strong = 0;
      for (int dk = -1; dk <= 1; ++dk) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int row = k + dk;
          const int column = c + dc;
          if (row < 0 || row >= kBlockRows || column < 0 || column >= kBlockColumns) continue;
          if (block_strength[row * kBlockColumns + column] > kStrongBlock) ++strong;
        }
      }
      if (strong <= kFewStrongBlocks) block_orientation[k * kBlockColumns + c] |= kBackgroundFlag;
    }
  }
}

int16_t PoincareIndex(std::span<const uint8_t> ring) {
  if (ring.empty()) return 0;
  const auto fold = [](int e) { return e > 128 ? 256 - e : e; };
  int previous = ring.back();
  int turn = 0;
  for (const uint8_t orientation : ring) {
    const int e1 = fold(std::abs(orientation - previous));
    const int e2 = fold(std::abs(orientation - previous + 128));
    if (e1 == e2) return 0;
    const int direction = e2 < e1 ? orientation + 128 : orientation;
    int step = direction - previous;
    if (step < -128) step += 256;
    if (step > 128) step -= 256;
    turn = Wrap16(turn + step);
    previous = direction;
  }
  return static_cast<int16_t>(turn / 128);
}

void FindSingularBlocks(std::span<const uint8_t, kBlockBytes> block_orientation,
                        SingularPointList& singular_points) {
  struct Offset {
    int row;
    int column;
  };
  static constexpr std::array<Offset, 8> kInnerRing = {
      {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}}};
  static constexpr std::array<Offset, 12> kOuterRing = {{{-2, -1},
                                                         {-2, 0},
                                                         {-2, 1},
                                                         {-1, 2},
                                                         {0, 2},
                                                         {1, 2},
                                                         {2, 1},
                                                         {2, 0},
                                                         {2, -1},
                                                         {1, -2},
                                                         {0, -2},
                                                         {-1, -2}}};
  singular_points.count = 0;
  for (int k = 2; k <= kBlockRows - 3; ++k) {
    for (int c = 2; c <= kBlockColumns - 3; ++c) {
      const auto at = [&](Offset offset) {
        return block_orientation[(k + offset.row) * kBlockColumns + c + offset.column];
      };
      std::array<uint8_t, kInnerRing.size()> inner{};
      std::array<uint8_t, kOuterRing.size()> outer{};
      bool background = false;
      for (std::size_t i = 0; i < inner.size(); ++i) {
        background |= (at(kInnerRing[i]) & kBackgroundFlag) != 0;
        inner[i] = at(kInnerRing[i]) & kOrientationMask;
      }
      for (std::size_t i = 0; i < outer.size(); ++i) {
        background |= (at(kOuterRing[i]) & kBackgroundFlag) != 0;
        outer[i] = at(kOuterRing[i]) & kOrientationMask;
      }
      if (background) continue;
      const int16_t inner_index = PoincareIndex(inner);
      const int16_t outer_index = PoincareIndex(outer);
      if (Wrap16(inner_index * outer_index) <= 0 || singular_points.count >= kMaxSingularPoints) {
        continue;
      }
      uint16_t kind = 0;
      if (outer_index == 1) kind = kCore;
      if (outer_index == 2) kind = kWhorl;
      if (outer_index == -1) kind = kDelta;
      singular_points.entries[singular_points.count++] =
          SingularBlock{static_cast<uint16_t>(c), static_cast<uint16_t>(k), kind};
    }
  }
}

}  // namespace oru::extract
