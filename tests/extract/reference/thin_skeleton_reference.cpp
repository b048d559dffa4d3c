#include "extract/reference/thin_skeleton_reference.h"

#include <array>
#include <cstring>

#include "extract/thin_skeleton.h"

namespace oru::extract::reference {
namespace {

// A row copy with one zero pixel on each side.
using BorderedRow = std::array<uint8_t, kImageWidth + 2>;

void CopyRow(std::span<const uint8_t, kImageBytes> work, int y, BorderedRow& row) {
  if (y < 0 || y >= kImageHeight) {
    row.fill(0);
    return;
  }
  row[0] = 0;
  row[kImageWidth + 1] = 0;
  std::memcpy(row.data() + 1, work.data() + y * kImageWidth, kImageWidth);
}

// Any non-zero byte counts as a ridge neighbour, so the index stays within the table.
constexpr int NeighbourhoodIndex(const uint8_t* above, const uint8_t* row, const uint8_t* below) {
  const auto bit = [](uint8_t pixel, int position) { return (pixel != 0 ? 1 : 0) << position; };
  return bit(above[0], kNorth) | bit(above[1], kNorthEast) | bit(row[1], kEast) |
         bit(below[1], kSouthEast) | bit(below[0], kSouth) | bit(below[-1], kSouthWest) |
         bit(row[-1], kWest) | bit(above[-1], kNorthWest);
}

// One parallel pass; returns the number of pixels deleted.
int ThinPass(std::span<uint8_t, kImageBytes> work, const std::array<uint8_t, 256>& table) {
  std::array<BorderedRow, 3> ring;
  CopyRow(work, -1, ring[0]);
  CopyRow(work, 0, ring[1]);
  int deleted = 0;
  for (int y = 0; y < kImageHeight; ++y) {
    const BorderedRow& above = ring[y % 3];
    const BorderedRow& row = ring[(y + 1) % 3];
    BorderedRow& below = ring[(y + 2) % 3];
    CopyRow(work, y + 1, below);
    uint8_t* out = work.data() + y * kImageWidth;
    for (int x = 0; x < kImageWidth; ++x) {
      if (row[x + 1] == 0) continue;
      const int index =
          NeighbourhoodIndex(above.data() + 1 + x, row.data() + 1 + x, below.data() + 1 + x);
      if (table[index] != 0) {
        out[x] = 0;
        ++deleted;
      }
    }
  }
  return deleted;
}

}  // namespace

int ThinSkeleton(std::span<uint8_t, kImageBytes> work) {
  int pass = 0;
  while (pass < kMaxThinPasses) {
    const bool odd = (pass & 1) != 0;
    const int deleted = ThinPass(work, odd ? kThinTableB : kThinTableA);
    ++pass;
    if (odd && deleted == 0) break;
  }
  return pass;
}

}  // namespace oru::extract::reference
