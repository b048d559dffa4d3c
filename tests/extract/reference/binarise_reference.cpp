#include "extract/reference/binarise_reference.h"

#include <array>
#include <cstring>

#include "extract/binarise.h"
#include "extract/reference/packed_pixels_reference.h"
#include "extract/working_store.h"

namespace oru::extract::reference {
namespace {

constexpr std::size_t kMoveBlockBytes = 1'280;
static_assert(kPacked5Bytes % kMoveBlockBytes == 0);

constexpr int kRingRows = 3;

void WhitenBackground(std::span<const uint8_t, kBinaryPlaneBytes> binary_plane, int y,
                      std::array<uint8_t, kImageWidth>& row) {
  const uint8_t* flags = binary_plane.data() + (y / 2) * kBinaryPlaneRowBytes;
  for (int x = 0; x < kImageWidth; x += 2) {
    if ((flags[x / 8] & (0xC0 >> (x & 6))) != 0) {
      row[x] = 255;
      row[x + 1] = 255;
    }
  }
}

}  // namespace

void MovePackedRowsUp(std::span<uint8_t, kImageBytes> work) {
  for (std::size_t block = kPacked5Bytes / kMoveBlockBytes; block-- > 0;) {
    std::memmove(work.data() + kMovedRowsOffset + block * kMoveBlockBytes,
                 work.data() + block * kMoveBlockBytes, kMoveBlockBytes);
  }
}

void Binarise(std::span<uint8_t, kImageBytes> work,
              std::span<const uint8_t, kBinaryPlaneBytes> binary_plane) {
  std::array<std::array<uint8_t, kImageWidth>, kRingRows> ring;
  std::array<uint16_t, kImageWidth> column_sums{};
  std::memset(work.data(), 0, kImageWidth);
  for (int y = 0; y < kImageHeight; ++y) {
    auto& row = ring[y % kRingRows];
    if (y >= kRingRows) {
      for (int x = 0; x < kImageWidth; ++x) column_sums[x] -= row[x];
    }
    UnpackPixels5(work.data() + kMovedRowsOffset + y * kPackedStride5, row.data(), kImageWidth);
    if (y >= 1) WhitenBackground(binary_plane, y, row);
    for (int x = 0; x < kImageWidth; ++x) column_sums[x] += row[x];
    if (y < 2) continue;
    // Output row y - 1 ends before the first packed row not yet read, 28,416 + 160 (y + 1).
    uint8_t* out = work.data() + (y - 1) * kImageWidth;
    out[0] = 0;
    out[kImageWidth - 1] = 0;
    unsigned sum = column_sums[0] + column_sums[1];
    for (int x = 1; x < kImageWidth - 1; ++x) {
      sum += column_sums[x + 1];
      out[x] = ((7 * sum) >> 13) == 0 ? 1 : 0;
      sum -= column_sums[x - 1];
    }
  }
  std::memset(work.data() + (kImageHeight - 1) * kImageWidth, 0, kImageWidth);
}

}  // namespace oru::extract::reference
