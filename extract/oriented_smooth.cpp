#include "extract/oriented_smooth.h"

#include <array>
#include <cstring>

#include "extract/oriented_taps.h"
#include "extract/packed_pixels.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::extract {
namespace {

// Each 2 x 2 block shares one orientation, so the stage works on quads: the dword at (y, x) holds
// pixels (y, x), (y + 1, x), (y, x + 1), (y + 1, x + 1) in its four bytes, and one load fetches a
// tap for all four pixels of a block. Quad rows live in a ring whose first rows are repeated
// after its end, so the eleven rows a block row reaches are always consecutive.
constexpr int kGroups = kImageWidth / packing::kGroupPixels;
constexpr int kReach = 5;  // farthest tap, in rows or columns
constexpr int kMargin = 8;
constexpr int kQuadStride = kImageWidth + 2 * kMargin;
constexpr int kWindowRows = 2 * kReach + 1;
constexpr int kRingRows = 16;
constexpr int kRingSlots = kRingRows + kWindowRows - 1;
constexpr int kPixelRowBytes = kQuadStride + 16;
constexpr int kTapSlots = 2 * kMaxTaps + 1;
constexpr int kLanes = 4;
constexpr int kBlockLanes = kLanes * kHalfWidth;

// Slot 0 is the pixel, slots 1..5 taps 1..5 ahead, 6..10 the same behind; tap 5 of a four-tap
// row is masked off. The vector kernels read the first four offsets ahead and their negations
// behind as one word each: their loop is limited by loads and address arithmetic.
struct QuadTaps {
  std::array<int16_t, kMaxTaps> offsets;
  uint64_t multipliers;  // the same in all four lanes
  uint32_t last_mask;
  std::array<int16_t, kMaxTaps - 1> behind;
};

constexpr std::array<QuadTaps, kOrientations> BuildQuadTaps() {
  std::array<QuadTaps, kOrientations> table{};
  for (int d = 0; d < kOrientations; ++d) {
    const TapRow& row = kOrientedTaps[d];
    for (int k = 0; k < row.count; ++k) {
      table[d].offsets[k] = static_cast<int16_t>(row.taps[k].dy * kQuadStride + row.taps[k].dx);
      if (k < kMaxTaps - 1) table[d].behind[k] = static_cast<int16_t>(-table[d].offsets[k]);
    }
    table[d].multipliers = 0x0001000100010001ull * OrientedMeanMultiplier(2 * row.count + 1);
    table[d].last_mask = row.count == kMaxTaps ? 0xFFFFFFFFu : 0u;
  }
  return table;
}
constexpr std::array<QuadTaps, kOrientations> kQuadTaps = BuildQuadTaps();

// Near the frame the weight counts only taps inside the image. Blocks 0..2 and the last three of
// a row or column reach past the frame, every other block never does; classes 0..2 and 4..6 are
// those blocks, class 3 all the others.
constexpr int kEdgeBlocks = 3;
constexpr int kClasses = 2 * kEdgeBlocks + 1;

constexpr int ClassOf(int block, int blocks) {
  if (block < kEdgeBlocks) return block;
  if (block >= blocks - kEdgeBlocks) return block - (blocks - kEdgeBlocks) + kEdgeBlocks + 1;
  return kEdgeBlocks;
}

constexpr int BlockOfClass(int block_class, int blocks) {
  if (block_class < kEdgeBlocks) return block_class;
  if (block_class > kEdgeBlocks) return blocks - kClasses + block_class;
  return blocks / 2;
}

constexpr bool Inside(int y, int x) {
  return y >= 0 && y < kImageHeight && x >= 0 && x < kImageWidth;
}

// Weights of a block's four pixels in quad order, one a byte.
constexpr std::array<uint32_t, kOrientations * kClasses * kClasses> BuildEdgeWeights() {
  std::array<uint32_t, kOrientations * kClasses * kClasses> table{};
  for (int d = 0; d < kOrientations; ++d) {
    const TapRow& row = kOrientedTaps[d];
    for (int row_class = 0; row_class < kClasses; ++row_class) {
      for (int column_class = 0; column_class < kClasses; ++column_class) {
        const int v = BlockOfClass(row_class, kHalfHeight);
        const int u = BlockOfClass(column_class, kHalfWidth);
        uint32_t weights = 0;
        for (int lane = 0; lane < kLanes; ++lane) {
          const int y = 2 * v + lane % 2;
          const int x = 2 * u + lane / 2;
          uint32_t weight = 1;
          for (int k = 0; k < row.count; ++k) {
            weight += Inside(y + row.taps[k].dy, x + row.taps[k].dx) ? 1 : 0;
            weight += Inside(y - row.taps[k].dy, x - row.taps[k].dx) ? 1 : 0;
          }
          weights |= weight << (8 * lane);
        }
        table[(d * kClasses + row_class) * kClasses + column_class] = weights;
      }
    }
  }
  return table;
}
constexpr std::array<uint32_t, kOrientations* kClasses* kClasses> kEdgeWeights = BuildEdgeWeights();

constexpr std::array<uint16_t, kTapSlots + 1> BuildMultipliers() {
  std::array<uint16_t, kTapSlots + 1> table{};
  for (int weight = 1; weight <= kTapSlots; ++weight)
    table[weight] = OrientedMeanMultiplier(weight);
  return table;
}
constexpr std::array<uint16_t, kTapSlots + 1> kMultipliers = BuildMultipliers();

// A block's four 16-bit lanes.
ORU_KERNEL_INLINE void StoreLanes(std::array<uint16_t, kBlockLanes>& lanes, int u, uint64_t value) {
  std::memcpy(lanes.data() + kLanes * u, &value, sizeof(value));
}

struct Scratch {
  std::array<std::array<uint8_t, kPixelRowBytes>, 2> pixels{};
  std::array<uint32_t, kRingSlots * kQuadStride> quads;
  std::array<std::array<uint32_t, kHalfWidth>, kTapSlots> taps{};
  std::array<uint16_t, kBlockLanes> sums;
  std::array<uint16_t, kBlockLanes> multipliers;
  std::array<uint8_t, kBlockLanes> means;
  std::array<std::array<uint8_t, kImageWidth>, 2> rows;
};

// Quad row y from pixel rows y and y + 1 (all zero outside the image, as are the margins).
template <int Bits, Isa Target>
ORU_KERNEL_INLINE void BuildQuadRow(std::span<const uint8_t, kImageBytes> work, int y,
                                    Scratch& scratch) {
  constexpr int stride = Bits == 6 ? kPackedStride6 : kPackedStride5;
  const std::array<uint8_t, kPixelRowBytes>& upper = scratch.pixels[y & 1];
  std::array<uint8_t, kPixelRowBytes>& lower = scratch.pixels[(y + 1) & 1];
  if (y + 1 >= 0 && y + 1 < kImageHeight) {
    packing::UnpackRow<Bits, Target>(work.data() + (y + 1) * stride, lower.data() + kMargin,
                                     kGroups);
  } else {
    std::memset(lower.data() + kMargin, 0, kImageWidth);
  }
  std::array<uint16_t, kQuadStride + 1> columns;
  for (int i = 0; i <= kQuadStride; ++i) {
    columns[i] = static_cast<uint16_t>(upper[i] | (lower[i] << 8));
  }
  const int slot = (y + 2 * kRingRows) % kRingRows;
  uint32_t* quad = scratch.quads.data() + slot * kQuadStride;
  if (slot < kWindowRows - 1) {
    uint32_t* repeat = quad + kRingRows * kQuadStride;
    for (int i = 0; i < kQuadStride; ++i) {
      quad[i] = uint32_t{columns[i]} | (uint32_t{columns[i + 1]} << 16);
      repeat[i] = quad[i];
    }
  } else {
    for (int i = 0; i < kQuadStride; ++i) {
      quad[i] = uint32_t{columns[i]} | (uint32_t{columns[i + 1]} << 16);
    }
  }
}

template <bool Edge, bool StoreTaps>
ORU_KERNEL_INLINE void GatherBlock(const uint32_t* window, const uint8_t* blocks, int v, int u,
                                   Scratch& scratch) {
  const uint8_t block = blocks[u];
  // A zero multiplier marks a background block; its taps are left as they are.
  if ((block & kBackgroundFlag) != 0) {
    StoreLanes(scratch.multipliers, u, 0);
    return;
  }
  const QuadTaps& taps = kQuadTaps[block & kOrientationMask];
  const uint32_t* centre = window + kReach * kQuadStride + kMargin + 2 * u;
  if constexpr (StoreTaps) {
    scratch.taps[0][u] = centre[0];
    for (int k = 0; k < kMaxTaps - 1; ++k) {
      scratch.taps[1 + k][u] = centre[taps.offsets[k]];
      scratch.taps[1 + kMaxTaps + k][u] = centre[-taps.offsets[k]];
    }
    scratch.taps[kMaxTaps][u] = centre[taps.offsets[kMaxTaps - 1]] & taps.last_mask;
    scratch.taps[2 * kMaxTaps][u] = centre[-taps.offsets[kMaxTaps - 1]] & taps.last_mask;
  }
  if constexpr (Edge) {
    const uint32_t weights =
        kEdgeWeights[((block & kOrientationMask) * kClasses + ClassOf(v, kHalfHeight)) * kClasses +
                     ClassOf(u, kHalfWidth)];
    uint64_t multipliers = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      multipliers |= uint64_t{kMultipliers[(weights >> (8 * lane)) & 0xFF]} << (16 * lane);
    }
    StoreLanes(scratch.multipliers, u, multipliers);
  } else {
    StoreLanes(scratch.multipliers, u, taps.multipliers);
  }
}

#if ORU_X86_VARIANTS
typedef uint16_t QuadLanes __attribute__((vector_size(16)));

// A block's quad widened to 16-bit lanes, and the next quad, which is not used. Under AVX2 the
// load and the unpack become one widening load.
ORU_TARGET_SSE2 ORU_KERNEL_INLINE QuadLanes WidenQuad(const uint32_t* quad) {
  return reinterpret_cast<QuadLanes>(_mm_unpacklo_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(quad)), _mm_setzero_si128()));
}

// Each block's eleven quads widened to 16-bit lanes and added in a register; background blocks
// are skipped, their multiplier is zero.
ORU_TARGET_SSE2 ORU_KERNEL_INLINE void SumRowBody(const uint32_t* window, const uint8_t* blocks,
                                                  Scratch& scratch) {
  for (int u = 0; u < kHalfWidth; ++u) {
    if ((blocks[u] & kBackgroundFlag) != 0) {
      StoreLanes(scratch.multipliers, u, 0);
      continue;
    }
    const QuadTaps& taps = kQuadTaps[blocks[u] & kOrientationMask];
    StoreLanes(scratch.multipliers, u, taps.multipliers);
    const uint32_t* centre = window + kReach * kQuadStride + kMargin + 2 * u;
    // The first four offsets each way in one load, taken apart in registers.
    uint64_t offsets;
    std::memcpy(&offsets, taps.offsets.data(), sizeof(offsets));
    uint64_t behind;
    std::memcpy(&behind, taps.behind.data(), sizeof(behind));
    QuadLanes sum = WidenQuad(centre);
    for (int k = 0; k < kMaxTaps - 1; ++k) {
      const auto offset = static_cast<int16_t>(offsets >> (16 * k));
      const auto behind_offset = static_cast<int16_t>(behind >> (16 * k));
      sum += WidenQuad(centre + offset) + WidenQuad(centre + behind_offset);
    }
    const __m128i last_mask = _mm_set1_epi32(static_cast<int>(taps.last_mask));
    sum += (WidenQuad(centre + taps.offsets[kMaxTaps - 1]) +
            WidenQuad(centre - taps.offsets[kMaxTaps - 1])) &
           reinterpret_cast<QuadLanes>(last_mask);
    std::memcpy(scratch.sums.data() + kLanes * u, &sum, kLanes * sizeof(uint16_t));
  }
}

ORU_TARGET_SSE2 void SumRowSse2(const uint32_t* window, const uint8_t* blocks, Scratch& scratch) {
  SumRowBody(window, blocks, scratch);
}

ORU_TARGET_AVX2 void SumRowAvx2(const uint32_t* window, const uint8_t* blocks, Scratch& scratch) {
  SumRowBody(window, blocks, scratch);
}
#endif

template <Isa Target>
ORU_KERNEL_INLINE void SumTaps([[maybe_unused]] const uint32_t* window,
                               [[maybe_unused]] const uint8_t* blocks,
                               [[maybe_unused]] Scratch& scratch) {
#if ORU_X86_VARIANTS
  if constexpr (Target == Isa::kAvx2) {
    SumRowAvx2(window, blocks, scratch);
  } else {
    SumRowSse2(window, blocks, scratch);
  }
#endif
}

template <int Bits, Isa Target>
ORU_KERNEL_INLINE void Smooth(std::span<uint8_t, kImageBytes> work,
                              std::span<const uint8_t, kHalfBytes> half_plane) {
  constexpr int stride = Bits == 6 ? kPackedStride6 : kPackedStride5;
  // The vector kernels add each block's taps in registers instead of going through the tap table.
  constexpr bool kStoreTaps = Target == Isa::kPortable || !ORU_X86_VARIANTS;
  alignas(32) Scratch scratch;
  int next_quad_row = -kReach;
  for (int v = 0; v < kHalfHeight; ++v) {
    const int y = 2 * v;
    // Quad rows up to y + 5 read pixel rows up to y + 6; rows y, y + 1 may then be overwritten.
    for (; next_quad_row <= y + kReach; ++next_quad_row) {
      BuildQuadRow<Bits, Target>(work, next_quad_row, scratch);
    }
    const uint32_t* window =
        scratch.quads.data() + ((y - kReach + 2 * kRingRows) % kRingRows) * kQuadStride;
    const uint8_t* blocks = half_plane.data() + v * kHalfWidth;
    // The vector kernels sum every block and set interior multipliers; edge blocks then get the
    // weights of the taps inside the image.
    if constexpr (!kStoreTaps) SumTaps<Target>(window, blocks, scratch);
    if (v < kEdgeBlocks || v >= kHalfHeight - kEdgeBlocks) {
      for (int u = 0; u < kHalfWidth; ++u) {
        GatherBlock<true, kStoreTaps>(window, blocks, v, u, scratch);
      }
    } else {
      for (int u = 0; u < kEdgeBlocks; ++u) {
        GatherBlock<true, kStoreTaps>(window, blocks, v, u, scratch);
      }
      if constexpr (kStoreTaps) {
        for (int u = kEdgeBlocks; u < kHalfWidth - kEdgeBlocks; ++u) {
          GatherBlock<false, kStoreTaps>(window, blocks, v, u, scratch);
        }
      }
      for (int u = kHalfWidth - kEdgeBlocks; u < kHalfWidth; ++u) {
        GatherBlock<true, kStoreTaps>(window, blocks, v, u, scratch);
      }
    }
    if constexpr (kStoreTaps) {
      const auto* taps = reinterpret_cast<const uint8_t(*)[kBlockLanes]>(scratch.taps.data());
      for (int i = 0; i < kBlockLanes; ++i) {
        uint16_t sum = 0;
        for (int slot = 0; slot < kTapSlots; ++slot) {
          sum = static_cast<uint16_t>(sum + taps[slot][i]);
        }
        scratch.sums[i] = sum;
      }
    }
    // Eleven values of at most 255, doubled, stay below 2^16.
    for (int i = 0; i < kBlockLanes; ++i) {
      const uint16_t sum = scratch.sums[i];
      const uint16_t multiplier = scratch.multipliers[i];
      const auto mean =
          static_cast<uint16_t>((uint32_t{static_cast<uint16_t>(2 * sum)} * multiplier) >> 16);
      scratch.means[i] = static_cast<uint8_t>(multiplier == 0 ? 255 : mean);
    }
    for (int x = 0; x < kImageWidth; ++x) {
      scratch.rows[0][x] = scratch.means[2 * x];
      scratch.rows[1][x] = scratch.means[2 * x + 1];
    }
    packing::PackRow<Bits, Target>(scratch.rows[0].data(), work.data() + y * stride, kGroups);
    packing::PackRow<Bits, Target>(scratch.rows[1].data(), work.data() + (y + 1) * stride, kGroups);
  }
}

template <int Bits>
void SmoothPortable(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane) {
  Smooth<Bits, Isa::kPortable>(work, half_plane);
}

#if ORU_X86_VARIANTS
template <int Bits>
ORU_TARGET_SSE2 void SmoothSse2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane) {
  Smooth<Bits, Isa::kSse2>(work, half_plane);
}

template <int Bits>
ORU_TARGET_AVX2 void SmoothAvx2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane) {
  Smooth<Bits, Isa::kAvx2>(work, half_plane);
}
#endif

template <int Bits>
void SmoothWith(std::span<uint8_t, kImageBytes> work,
                std::span<const uint8_t, kHalfBytes> half_plane, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return SmoothAvx2<Bits>(work, half_plane);
  if (isa == Isa::kSse2) return SmoothSse2<Bits>(work, half_plane);
#endif
  SmoothPortable<Bits>(work, half_plane);
}

}  // namespace

Packed6Plane OrientedSmooth(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation) {
  return OrientedSmooth(work, orientation, ActiveIsa());
}

Packed5Plane OrientedSmooth(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation) {
  return OrientedSmooth(work, orientation, ActiveIsa());
}

Packed6Plane OrientedSmooth(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                            Isa isa) {
  SmoothWith<6>(work.bytes(), orientation, isa);
  return work;
}

Packed5Plane OrientedSmooth(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                            Isa isa) {
  SmoothWith<5>(work.bytes(), orientation, isa);
  return work;
}

}  // namespace oru::extract
