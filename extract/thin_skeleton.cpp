#include "extract/thin_skeleton.h"

#include <bit>
#include <cstring>

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::extract {
namespace {

static_assert(std::endian::native == std::endian::little, "rows load as little-endian words");

constexpr int kWords = kImageWidth / 64;
constexpr int kGroups = 8;  // eight-pixel groups a word

// One bit a pixel, stored by 64-pixel columns so that a pass is one plain loop down each column:
// pixel 64k + i of row y is bit i of column k's word y + 1. Words 0 and kImageHeight + 1 of each
// column stay zero, and so does kZeroColumn beside the outer columns, so every neighbour of an
// image pixel can be read.
constexpr int kColumnWords = kImageHeight + 2;
using BitColumn = std::array<uint64_t, kColumnWords>;
using BitPlane = std::array<BitColumn, kWords>;
constexpr BitColumn kZeroColumn{};

// The eight bits of a byte spread to all-ones or all-zero bytes.
constexpr std::array<uint64_t, 256> kByteMasks = [] {
  std::array<uint64_t, 256> masks{};
  for (int bits = 0; bits < 256; ++bits) {
    for (int i = 0; i < 8; ++i) {
      if (((bits >> i) & 1) != 0) masks[bits] |= uint64_t{0xFF} << (8 * i);
    }
  }
  return masks;
}();

// Bit i set where byte i of the eight-pixel group is non-zero.
ORU_KERNEL_INLINE uint64_t NonZeroBits(const uint8_t* pixels) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // Gathers bit 0 of every byte into the top byte, byte i landing at bit 56 + i.
  constexpr uint64_t kGather = 0x0102040810204080;
  uint64_t group;
  std::memcpy(&group, pixels, sizeof group);
  const uint64_t high = (((group & kLow7) + kLow7) | group) & kHigh;
  return ((high >> 7) * kGather) >> 56;
}

// The conversions to and from bits run as compiled for the baseline: widened by the AVX2 compile,
// their 64-bit multiplies and table look-ups only get slower.
[[gnu::noinline]] void LoadBits(std::span<const uint8_t, kImageBytes> work, BitPlane& plane) {
  for (BitColumn& column : plane) {
    column.front() = 0;
    column.back() = 0;
  }
  for (int y = 0; y < kImageHeight; ++y) {
    const uint8_t* pixels = work.data() + y * kImageWidth;
    for (int k = 0; k < kWords; ++k) {
      uint64_t word = 0;
      for (int group = 0; group < kGroups; ++group) {
        word |= NonZeroBits(pixels + 64 * k + 8 * group) << (8 * group);
      }
      plane[k][y + 1] = word;
    }
  }
}

#if ORU_X86_VARIANTS
// LoadBits by byte compares and one move of their masks per 32 pixels.
ORU_TARGET_AVX2 void LoadBitsAvx2(std::span<const uint8_t, kImageBytes> work, BitPlane& plane) {
  for (BitColumn& column : plane) {
    column.front() = 0;
    column.back() = 0;
  }
  const __m256i zero = _mm256_setzero_si256();
  for (int y = 0; y < kImageHeight; ++y) {
    const uint8_t* pixels = work.data() + y * kImageWidth;
    for (int k = 0; k < kWords; ++k) {
      uint64_t word = 0;
      for (int half = 0; half < 2; ++half) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 64 * k + 32 * half));
        const auto zeros =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)));
        word |= uint64_t{~zeros} << (32 * half);
      }
      plane[k][y + 1] = word;
    }
  }
}
#endif

// Clears the pixels whose bits were cleared; the others keep their values.
[[gnu::noinline]] void StoreBits(const BitPlane& plane, std::span<uint8_t, kImageBytes> work) {
  for (int y = 0; y < kImageHeight; ++y) {
    uint8_t* pixels = work.data() + y * kImageWidth;
    for (int k = 0; k < kWords; ++k) {
      const uint64_t word = plane[k][y + 1];
      for (int group = 0; group < kGroups; ++group) {
        uint8_t* at = pixels + 64 * k + 8 * group;
        uint64_t values;
        std::memcpy(&values, at, sizeof values);
        values &= kByteMasks[(word >> (8 * group)) & 0xFF];
        std::memcpy(at, &values, sizeof values);
      }
    }
  }
}

// One parallel pass from `source` into `target`; returns the union of the deleted bits. The odd
// table is the even one with every neighbour replaced by its opposite.
template <bool kOdd>
ORU_KERNEL_INLINE uint64_t ThinPass(const BitPlane& source, BitPlane& target) {
  uint64_t deleted = 0;
  for (int k = 0; k < kWords; ++k) {
    const uint64_t* left = k > 0 ? source[k - 1].data() : kZeroColumn.data();
    const uint64_t* centre = source[k].data();
    const uint64_t* right = k + 1 < kWords ? source[k + 1].data() : kZeroColumn.data();
    uint64_t* out = target[k].data();
    for (int y = 1; y <= kImageHeight; ++y) {
      const uint64_t n = centre[y - 1];
      const uint64_t ne = (centre[y - 1] >> 1) | (right[y - 1] << 63);
      const uint64_t e = (centre[y] >> 1) | (right[y] << 63);
      const uint64_t se = (centre[y + 1] >> 1) | (right[y + 1] << 63);
      const uint64_t s = centre[y + 1];
      const uint64_t sw = (centre[y + 1] << 1) | (left[y + 1] >> 63);
      const uint64_t w = (centre[y] << 1) | (left[y] >> 63);
      const uint64_t nw = (centre[y - 1] << 1) | (left[y - 1] >> 63);
      const uint64_t rule = kOdd ? detail::DeletedOnEvenPassBits(s, sw, w, nw, n, ne, e, se)
                                 : detail::DeletedOnEvenPassBits(n, ne, e, se, s, sw, w, nw);
      const uint64_t removed = centre[y] & rule;
      out[y] = centre[y] & ~removed;
      deleted |= removed;
    }
  }
  return deleted;
}

template <void (*kLoadBits)(std::span<const uint8_t, kImageBytes>, BitPlane&)>
ORU_KERNEL_INLINE int Thin(std::span<uint8_t, kImageBytes> work) {
  static_assert(2 * sizeof(BitPlane) <= 20 * 1024, "both bit planes live on the stack");
  std::array<BitPlane, 2> planes;
  kLoadBits(work, planes[0]);
  for (BitColumn& column : planes[1]) {
    column.front() = 0;
    column.back() = 0;
  }
  int pass = 0;
  while (pass < kMaxThinPasses) {
    const bool odd = (pass & 1) != 0;
    const BitPlane& source = planes[pass & 1];
    BitPlane& target = planes[(pass + 1) & 1];
    const uint64_t deleted = odd ? ThinPass<true>(source, target) : ThinPass<false>(source, target);
    ++pass;
    if (odd && deleted == 0) break;
  }
  StoreBits(planes[pass & 1], work);
  return pass;
}

int ThinPortable(std::span<uint8_t, kImageBytes> work) { return Thin<LoadBits>(work); }

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 int ThinSse2(std::span<uint8_t, kImageBytes> work) { return Thin<LoadBits>(work); }
ORU_TARGET_AVX2 int ThinAvx2(std::span<uint8_t, kImageBytes> work) {
  return Thin<LoadBitsAvx2>(work);
}
#endif

int ThinWith(std::span<uint8_t, kImageBytes> work, [[maybe_unused]] Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return ThinAvx2(work);
  if (isa == Isa::kSse2) return ThinSse2(work);
#endif
  return ThinPortable(work);
}

}  // namespace

Skeleton ThinSkeleton(RidgeMap ridge_map, int* passes) {
  return ThinSkeleton(ridge_map, ActiveIsa(), passes);
}

Skeleton ThinSkeleton(RidgeMap ridge_map, Isa isa, int* passes) {
  const int passes_run = ThinWith(ridge_map.bytes(), isa);
  if (passes != nullptr) *passes = passes_run;
  return planes::After<Skeleton>(ridge_map);
}

}  // namespace oru::extract
