/*
 * Turns a packed grey image into 0 and 255 by comparing each pixel with the mean of a window of up
 * to 16 x 16 pixels around its 2 x 2 block, all in one buffer. A ring of unpacked rows feeds
 * running column sums, which are added up in pairs, then per block, and divided. The block's two
 * rows are compared with the result and packed back at once. The order of these steps matters,
 * because ring slots and input rows are overwritten as the blocks move down.
 */
#include "extract/threshold_by_local_mean.h"

#include <algorithm>
#include <array>

#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

// At most 17 rows are live at once, 2m - 7 to 2m + 9, so no two of them share a slot.
constexpr int kRingRows = 18;
constexpr int kWindowBefore = 7;
constexpr int kWindowAfter = 8;
// The last row and column never enter a window.
constexpr int kLastWindowRow = kImageHeight - 2;
constexpr int kLastWindowColumn = kImageWidth - 2;
constexpr int kGroups = kImageWidth / packing::kGroupPixels;

// Block k's window holds column pairs (2j - 1, 2j) for j = k - 3 .. k + 4, pair 0 being column 0
// alone; pairs outside 0..127 are zero. Padding puts pair j at index j + kPairsBefore.
constexpr int kPairsBefore = 3;
constexpr int kPairsAfter = 4;
constexpr int kPaddedPairs = kHalfWidth + kPairsBefore + kPairsAfter;

constexpr std::array<uint32_t, kMaxWindowPixels + 1> BuildReciprocals() {
  std::array<uint32_t, kMaxWindowPixels + 1> table{};
  // Starts at 2 because the value for 1 would be 2^32 + 1, which does not fit 32 bits. Entries 0
  // and 1 stay zero; no window is that small.
  for (int divisor = 2; divisor <= kMaxWindowPixels; ++divisor) {
    table[divisor] = MeanReciprocal(divisor);
  }
  return table;
}
constexpr std::array<uint32_t, kMaxWindowPixels + 1> kReciprocals = BuildReciprocals();

// Columns in block k's window.
constexpr std::array<uint8_t, kHalfWidth> BuildWindowColumns() {
  std::array<uint8_t, kHalfWidth> columns{};
  for (int k = 0; k < kHalfWidth; ++k) {
    // Block 0 covers columns 0 to 8, nine of them; block 127 covers 247 to 254, eight.
    const int left = std::max(0, 2 * k - kWindowBefore);
    const int right = std::min(kLastWindowColumn, 2 * k + kWindowAfter);
    columns[k] = static_cast<uint8_t>(right - left + 1);
  }
  return columns;
}
constexpr std::array<uint8_t, kHalfWidth> kWindowColumns = BuildWindowColumns();

constexpr int kFullWindow = kWindowBefore + kWindowAfter + 1;
constexpr int kFullWindowShift = 8;
static_assert(kFullWindow * kFullWindow == 1 << kFullWindowShift);
// Block 4 covers columns 1 to 16 and block 123 covers 239 to 254. The asserts tie both bounds to
// the table, since a cut window divided by 256 would give too low a mean.
constexpr int kFirstFullColumn = 4;
constexpr int kLastFullColumn = kHalfWidth - 5;
static_assert(kWindowColumns[kFirstFullColumn] == kFullWindow &&
              kWindowColumns[kFirstFullColumn - 1] != kFullWindow);
static_assert(kWindowColumns[kLastFullColumn] == kFullWindow &&
              kWindowColumns[kLastFullColumn + 1] != kFullWindow);

template <int Bits, Isa Target>
ORU_KERNEL_INLINE void Threshold(std::span<uint8_t, kImageBytes> work) {
  // Only reading uses this stride; writing is at 160, so with 6-bit input the output falls further
  // behind the input with every row.
  constexpr int stride = Bits == 6 ? kPackedStride6 : kPackedStride5;
  alignas(32) std::array<std::array<uint8_t, kImageWidth>, kRingRows> ring;
  alignas(32) std::array<uint16_t, kImageWidth> column_sums{};
  // The padding entries are never written again, so their zeros let windows cut at the left or
  // right be summed like full ones.
  alignas(32) std::array<uint16_t, kPaddedPairs> pairs{};
  alignas(32) std::array<uint32_t, kHalfWidth> multipliers;
  alignas(32) std::array<uint16_t, kHalfWidth> sums;
  alignas(32) std::array<uint8_t, kImageWidth> means;
  alignas(32) std::array<std::array<uint8_t, kImageWidth>, 2> out;
  int next_row = 0;    // first row not yet unpacked
  int window_top = 0;  // rows window_top .. window_bottom are in the column sums
  // An empty window: the first block then adds rows 0 to 8.
  int window_bottom = -1;
  int multiplier_rows = 0;
  for (int m = 0; m < kHalfHeight; ++m) {
    const int top = std::max(0, 2 * m - kWindowBefore);
    const int bottom = std::min(kLastWindowRow, 2 * m + kWindowAfter);
    // Rows leave the sums before new rows overwrite their ring slots.
    for (; window_top < top; ++window_top) {
      // At block 10, rows 11 and 12 leave before rows 28 and 29 are unpacked, as row 29 takes slot
      // 11.
      const auto& leaving = ring[window_top % kRingRows];
      for (int x = 0; x < kImageWidth; ++x) column_sums[x] -= leaving[x];
    }
    // Read two rows ahead of the window, so the block's own rows 2m, 2m + 1 are always present.
    const int last_needed = std::min(kImageHeight - 1, 2 * m + kWindowAfter + 1);
    for (; next_row <= last_needed; ++next_row) {
      packing::UnpackRow<Bits, Target>(work.data() + next_row * stride,
                                       ring[next_row % kRingRows].data(), kGroups);
    }
    for (; window_bottom < bottom; ++window_bottom) {
      const auto& entering = ring[(window_bottom + 1) % kRingRows];
      for (int x = 0; x < kImageWidth; ++x) column_sums[x] += entering[x];
    }
    const int rows = bottom - top + 1;
    // The count runs 9, 11, 13, 15, then stays 16 for blocks 4 to 143, so the multipliers change
    // only near the top and bottom.
    if (rows != multiplier_rows) {
      multiplier_rows = rows;
      for (int k = 0; k < kHalfWidth; ++k) multipliers[k] = kReciprocals[rows * kWindowColumns[k]];
    }
    // At most 16 x 16 values of 255: every partial sum fits 16 bits.
    pairs[kPairsBefore] = column_sums[0];
    for (int j = 1; j < kHalfWidth; ++j) {
      pairs[kPairsBefore + j] = static_cast<uint16_t>(column_sums[2 * j - 1] + column_sums[2 * j]);
    }
    // Block 4 adds entries 4 to 11, which are pairs 1 to 8, or columns 1 to 16.
    for (int k = 0; k < kHalfWidth; ++k) {
      uint16_t sum = 0;
      for (int j = 0; j < kPairsBefore + kPairsAfter + 1; ++j) {
        sum = static_cast<uint16_t>(sum + pairs[k + j]);
      }
      sums[k] = sum;
    }
    const auto divide = [&](int first, int last) {
      for (int k = first; k <= last; ++k) {
        // The product needs 64 bits. For 81 pixels summing to 8100 the multiplier is 53024288 and
        // the mean 100; a multiplier one lower would give 99.
        const auto mean = static_cast<uint8_t>((uint64_t{sums[k]} * multipliers[k]) >> 32);
        means[2 * k] = mean;
        means[2 * k + 1] = mean;
      }
    };
    // Full 16 x 16 windows divide by a shift; only the cut windows need the reciprocal.
    if (rows == kFullWindow) {
      divide(0, kFirstFullColumn - 1);
      for (int k = kFirstFullColumn; k <= kLastFullColumn; ++k) {
        const auto mean = static_cast<uint8_t>(sums[k] >> kFullWindowShift);
        means[2 * k] = mean;
        means[2 * k + 1] = mean;
      }
      divide(kLastFullColumn + 1, kHalfWidth - 1);
    } else {
      divide(0, kHalfWidth - 1);
    }
    const auto& upper = ring[(2 * m) % kRingRows];
    const auto& lower = ring[(2 * m + 1) % kRingRows];
    // Equality counts as 255, so a flat area becomes all 255. A mean of 100.9 is cut to 100, and a
    // pixel of 100 passes.
    for (int x = 0; x < kImageWidth; ++x) {
      out[0][x] = upper[x] >= means[x] ? 255 : 0;
      out[1][x] = lower[x] >= means[x] ? 255 : 0;
    }
    // Rows before 2m + 10 have all been read, in either input stride.
    packing::PackRow<5, Target>(out[0].data(), work.data() + (2 * m) * kPackedStride5, kGroups);
    packing::PackRow<5, Target>(out[1].data(), work.data() + (2 * m + 1) * kPackedStride5, kGroups);
  }
}

template <int Bits>
void ThresholdPortable(std::span<uint8_t, kImageBytes> work) {
  Threshold<Bits, Isa::kPortable>(work);
}

#if ORU_X86_VARIANTS
template <int Bits>
ORU_TARGET_SSE2 void ThresholdSse2(std::span<uint8_t, kImageBytes> work) {
  Threshold<Bits, Isa::kSse2>(work);
}

template <int Bits>
ORU_TARGET_AVX2 void ThresholdAvx2(std::span<uint8_t, kImageBytes> work) {
  Threshold<Bits, Isa::kAvx2>(work);
}
#endif

// Without the x86 variants, every `isa` ends in the portable version.
template <int Bits>
void ThresholdWith(std::span<uint8_t, kImageBytes> work, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return ThresholdAvx2<Bits>(work);
  if (isa == Isa::kSse2) return ThresholdSse2<Bits>(work);
#endif
  ThresholdPortable<Bits>(work);
}

}  // namespace

Packed5Plane ThresholdByLocalMean(Packed6Plane work) {
  return ThresholdByLocalMean(work, ActiveIsa());
}

Packed5Plane ThresholdByLocalMean(Packed5Plane work) {
  return ThresholdByLocalMean(work, ActiveIsa());
}

Packed5Plane ThresholdByLocalMean(Packed6Plane work, Isa isa) {
  ThresholdWith<6>(work.bytes(), isa);
  return planes::After<Packed5Plane>(work);
}

// The input already has the output's type, so the plane is returned as it is.
Packed5Plane ThresholdByLocalMean(Packed5Plane work, Isa isa) {
  ThresholdWith<5>(work.bytes(), isa);
  return work;
}

}  // namespace oru::extract
