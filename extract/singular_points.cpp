#include "extract/singular_points.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace oru::extract {
namespace {

constexpr int kBlockSide = 16;
constexpr int kSearchRadius = 16;
constexpr int kVariationRadius = 2;

int OrientationAt(std::span<const uint8_t, kHalfBytes> half_plane, int x, int y) {
  return half_plane[(y >> 1) * kHalfWidth + (x >> 1)] & kOrientationMask;
}

bool Adjacent(const SingularBlock& a, const SingularBlock& b) {
  const int dc = a.block_column - b.block_column;
  const int dr = a.block_row - b.block_row;
  return dc * dc + dr * dr < 4;
}

// OrientationVariation with radius 2 for every pixel of a rectangle of half-plane cells: the five
// pixel columns x - 2 .. x + 2 fall on the three block columns around x / 2 with weights 2, 2, 1
// for an even x and 1, 2, 2 for an odd one, and the rows likewise, so nine weighted differences
// give the same sum as the 25 pixels; the four pixels of a cell share those nine differences.
class CellVariations {
  static_assert(kVariationRadius == 2, "the nine differences cover a radius of two pixels");

 public:
  static constexpr int kMostCells = kSearchRadius + 2;

  // Cells (first_column .. first_column + columns - 1) x (first_row .. first_row + rows - 1).
  CellVariations(std::span<const uint8_t, kHalfBytes> half_plane, int first_column, int first_row,
                 int columns, int rows)
      : first_column_(first_column), first_row_(first_row), columns_(columns) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) Fill(half_plane, first_column + c, first_row + r);
    }
  }

  // OrientationVariation(half_plane, x, y, 2) for pixel (x, y) of the rectangle.
  uint16_t At(int x, int y) const {
    const int cell = ((y >> 1) - first_row_) * columns_ + ((x >> 1) - first_column_);
    return values_[cell * 4 + (y & 1) * 2 + (x & 1)];
  }

 private:
  void Fill(std::span<const uint8_t, kHalfBytes> half_plane, int column, int row) {
    const int centre = half_plane[row * kHalfWidth + column] & kOrientationMask;
    // Row sums with the column weights of an even pixel (2, 2, 1) and an odd one (1, 2, 2).
    std::array<unsigned, 3> even{}, odd{};
    for (int i = 0; i < 3; ++i) {
      const uint8_t* blocks = half_plane.data() + (row - 1 + i) * kHalfWidth + column - 1;
      std::array<unsigned, 3> folded;
      for (int j = 0; j < 3; ++j) {
        const int difference = std::abs((blocks[j] & kOrientationMask) - centre);
        folded[j] = static_cast<unsigned>(difference <= 64 ? difference : 128 - difference);
      }
      even[i] = 2 * folded[0] + 2 * folded[1] + folded[2];
      odd[i] = folded[0] + 2 * folded[1] + 2 * folded[2];
    }
    const auto rows = [](const std::array<unsigned, 3>& sums, bool odd_row) {
      return static_cast<uint16_t>(odd_row ? sums[0] + 2 * sums[1] + 2 * sums[2]
                                           : 2 * sums[0] + 2 * sums[1] + sums[2]);
    };
    uint16_t* cell = &values_[((row - first_row_) * columns_ + (column - first_column_)) * 4];
    cell[0] = rows(even, false);
    cell[1] = rows(odd, false);
    cell[2] = rows(even, true);
    cell[3] = rows(odd, true);
  }

  int first_column_, first_row_, columns_;
  std::array<uint16_t, kMostCells * kMostCells * 4> values_;
};

struct Best {
  uint16_t score = 0;
  int x = 0;
  int y = 0;

  // Later positions win ties.
  void Offer(const CellVariations& variations, int at_x, int at_y) {
    const uint16_t s = variations.At(at_x, at_y);
    if (s >= score) {
      score = s;
      x = at_x;
      y = at_y;
    }
  }
};

void Append(PixelPointList& list, int x, int y) {
  if (list.count >= kMaxSingularPoints) return;
  list.entries[list.count++] = PixelPoint{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
}

}  // namespace

uint16_t OrientationVariation(std::span<const uint8_t, kHalfBytes> half_plane, int x, int y,
                              int radius) {
  const int centre = OrientationAt(half_plane, x, y);
  unsigned sum = 0;
  for (int i = y - radius; i <= y + radius; ++i) {
    for (int j = x - radius; j <= x + radius; ++j) {
      const int difference = std::abs(OrientationAt(half_plane, j, i) - centre);
      sum += static_cast<unsigned>(difference <= 64 ? difference : 128 - difference);
    }
  }
  return static_cast<uint16_t>(sum);
}

void RefineSingularPoints(std::span<const uint8_t, kHalfBytes> half_plane,
                          const SingularPointList& singular_points, PixelPointList& core_list,
                          PixelPointList& delta_list, PixelPointList& other_point_list) {
  core_list.count = 0;
  delta_list.count = 0;
  other_point_list.count = 0;
  const int count = std::min<int>(singular_points.count, kMaxSingularPoints);
  const auto& points = singular_points.entries;
  std::array<bool, kMaxSingularPoints> grouped{};
  std::array<int, kMaxSingularPoints> members{};

  for (int start = 0; start < count; ++start) {
    if (grouped[start]) continue;
    int member_count = 0;
    members[member_count++] = start;
    grouped[start] = true;
    for (int i = start + 1; i < count; ++i) {
      if (grouped[i]) continue;
      const bool joins =
          std::any_of(members.begin(), members.begin() + member_count,
                      [&](int member) { return Adjacent(points[i], points[member]); });
      if (!joins) continue;
      members[member_count++] = i;
      grouped[i] = true;
    }

    const uint16_t kind = points[start].kind;
    const bool mixed = std::any_of(members.begin(), members.begin() + member_count,
                                   [&](int member) { return points[member].kind != kind; });
    if (kind == 0 || mixed) continue;

    constexpr int kBlockCells = kBlockSide / 2;
    Best coarse;
    for (int m = 0; m < member_count; ++m) {
      const SingularBlock& block = points[members[m]];
      const CellVariations variations(half_plane, kBlockCells * block.block_column,
                                      kBlockCells * block.block_row, kBlockCells, kBlockCells);
      for (int y = kBlockSide * block.block_row; y < kBlockSide * (block.block_row + 1); ++y) {
        for (int x = kBlockSide * block.block_column; x < kBlockSide * (block.block_column + 1);
             ++x) {
          coarse.Offer(variations, x, y);
        }
      }
    }
    Best fine;
    const int first_x = coarse.x - kSearchRadius, first_y = coarse.y - kSearchRadius;
    const int last_x = coarse.x + kSearchRadius, last_y = coarse.y + kSearchRadius;
    const CellVariations variations(half_plane, first_x >> 1, first_y >> 1,
                                    (last_x >> 1) - (first_x >> 1) + 1,
                                    (last_y >> 1) - (first_y >> 1) + 1);
    for (int y = first_y; y <= last_y; ++y) {
      for (int x = first_x; x <= last_x; ++x) fine.Offer(variations, x, y);
    }
    if (kind == kCore) Append(core_list, fine.x, fine.y);
    if (kind == kDelta) Append(delta_list, fine.x, fine.y);
    if (kind == kWhorl) Append(other_point_list, fine.x, fine.y);
  }
}

void MergeSingularPoints(RefinedPointList& refined_points, const PixelPointList& core_list,
                         const PixelPointList& delta_list, const PixelPointList& other_point_list) {
  refined_points.count = 0;
  for (const PixelPointList* list : {&core_list, &delta_list, &other_point_list}) {
    const int count = std::min<int>(list->count, kMaxSingularPoints);
    for (int i = 0; i < count && refined_points.count < kMaxRefinedPoints; ++i) {
      refined_points.columns[refined_points.count] = list->entries[i].column;
      refined_points.rows[refined_points.count] = list->entries[i].row;
      ++refined_points.count;
    }
  }
}

}  // namespace oru::extract
