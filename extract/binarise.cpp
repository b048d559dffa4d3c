#include "extract/binarise.h"

#include <array>
#include <cstring>

#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

constexpr int kRingRows = 3;  // the rows of one 3 x 3 neighbourhood
constexpr int kGroups = kImageWidth / packing::kGroupPixels;
constexpr int kBlocksPerFlagByte = 4;
// (7 f) >> 13 is 0 exactly for f <= 1170.
constexpr uint16_t kMaxRidgeSum = 1170;
static_assert((7 * kMaxRidgeSum) >> 13 == 0 && (7 * (kMaxRidgeSum + 1)) >> 13 != 0);

// Eight pixels' whitening bytes from one binary-plane byte: 0xFF for both pixels of each flagged
// block (flags at bits 7/6, 5/4, 3/2, 1/0 from the left), first pixel in the lowest byte.
constexpr std::array<uint64_t, 256> BuildWhiteMasks() {
  std::array<uint64_t, 256> masks{};
  for (int flags = 0; flags < 256; ++flags) {
    for (int block = 0; block < kBlocksPerFlagByte; ++block) {
      if (FlagsBackground(static_cast<uint8_t>(flags), 2 * block)) {
        masks[flags] |= uint64_t{0xFFFF} << (16 * block);
      }
    }
  }
  return masks;
}
constexpr std::array<uint64_t, 256> kWhiteMasks = BuildWhiteMasks();

ORU_KERNEL_INLINE void WhitenBackground(std::span<const uint8_t, kBinaryPlaneBytes> binary_plane,
                                        int y, std::array<uint8_t, kImageWidth>& row) {
  const uint8_t* flags = binary_plane.data() + (y / 2) * kBinaryPlaneRowBytes;
  for (int byte = 0; byte < kBinaryPlaneRowBytes; ++byte) {
    uint8_t* pixels = row.data() + byte * packing::kGroupPixels;
    packing::StoreGroup<8>(pixels, packing::LoadGroup<8>(pixels) | kWhiteMasks[flags[byte]]);
  }
}

template <Isa Target>
ORU_KERNEL_INLINE void BinariseRows(std::span<uint8_t, kImageBytes> work,
                                    std::span<const uint8_t, kBinaryPlaneBytes> binary_plane) {
  // Rows not yet read count as zero.
  alignas(32) std::array<std::array<uint8_t, kImageWidth>, kRingRows> ring{};
  // Column x's sum over the ring at x + 1, between two zero columns.
  alignas(32) std::array<uint16_t, kImageWidth + 2> padded_sums{};
  uint16_t* column_sums = padded_sums.data() + 1;
  std::memset(work.data(), 0, kImageWidth);
  for (int y = 0; y < kImageHeight; ++y) {
    auto& row = ring[y % kRingRows];
    packing::UnpackRow<5, Target>(work.data() + kMovedRowsOffset + y * kPackedStride5, row.data(),
                                  kGroups);
    if (y >= 1) WhitenBackground(binary_plane, y, row);
    if (y < 2) continue;
    for (int x = 0; x < kImageWidth; ++x) {
      column_sums[x] = static_cast<uint16_t>(ring[0][x] + ring[1][x] + ring[2][x]);
    }
    // Output row y - 1 ends before the first packed row not yet read, 28,416 + 160 (y + 1).
    uint8_t* out = work.data() + (y - 1) * kImageWidth;
    // Nine values of at most 255 fit 16 bits; the frame columns are cleared after.
    for (int x = 0; x < kImageWidth; ++x) {
      const auto sum =
          static_cast<uint16_t>(column_sums[x - 1] + column_sums[x] + column_sums[x + 1]);
      out[x] = sum <= kMaxRidgeSum ? 1 : 0;
    }
    out[0] = 0;
    out[kImageWidth - 1] = 0;
  }
  std::memset(work.data() + (kImageHeight - 1) * kImageWidth, 0, kImageWidth);
}

void BinarisePortable(std::span<uint8_t, kImageBytes> work,
                      std::span<const uint8_t, kBinaryPlaneBytes> binary_plane) {
  BinariseRows<Isa::kPortable>(work, binary_plane);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void BinariseSse2(std::span<uint8_t, kImageBytes> work,
                                  std::span<const uint8_t, kBinaryPlaneBytes> binary_plane) {
  BinariseRows<Isa::kSse2>(work, binary_plane);
}

ORU_TARGET_AVX2 void BinariseAvx2(std::span<uint8_t, kImageBytes> work,
                                  std::span<const uint8_t, kBinaryPlaneBytes> binary_plane) {
  BinariseRows<Isa::kAvx2>(work, binary_plane);
}
#endif

}  // namespace

RaisedPacked5Plane MovePackedRowsUp(Packed5Plane work) {
  std::memmove(work.bytes().data() + kMovedRowsOffset, work.bytes().data(), kPacked5Bytes);
  return planes::After<RaisedPacked5Plane>(work);
}

RidgeMap Binarise(RaisedPacked5Plane work, std::span<const uint8_t, kBinaryPlaneBytes> background) {
  return Binarise(work, background, ActiveIsa());
}

RidgeMap Binarise(RaisedPacked5Plane work, std::span<const uint8_t, kBinaryPlaneBytes> background,
                  Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) {
    BinariseAvx2(work.bytes(), background);
  } else if (isa == Isa::kSse2) {
    BinariseSse2(work.bytes(), background);
  } else {
    BinarisePortable(work.bytes(), background);
  }
#else
  BinarisePortable(work.bytes(), background);
#endif
  return planes::After<RidgeMap>(work);
}

}  // namespace oru::extract
