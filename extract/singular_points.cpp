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

// OrientationVariation with radius 2 by half-plane positions: the five pixel columns x - 2 ..
// x + 2 fall on the three block columns around x / 2 with weights 2, 2, 1 for an even x and 1, 2,
// 2 for an odd one, and the rows likewise, so nine weighted differences give the same sum as the
// 25 pixels.
uint16_t VariationOverFive(std::span<const uint8_t, kHalfBytes> half_plane, int x, int y) {
  static_assert(kVariationRadius == 2);
  const int centre = OrientationAt(half_plane, x, y);
  const int column = x >> 1;
  const int row = y >> 1;
  const int column_weights[3] = {(x & 1) != 0 ? 1 : 2, 2, (x & 1) != 0 ? 2 : 1};
  const int row_weights[3] = {(y & 1) != 0 ? 1 : 2, 2, (y & 1) != 0 ? 2 : 1};
  unsigned sum = 0;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* blocks = half_plane.data() + (row - 1 + i) * kHalfWidth + column - 1;
    unsigned row_sum = 0;
    for (int j = 0; j < 3; ++j) {
      const int difference = std::abs((blocks[j] & kOrientationMask) - centre);
      row_sum += static_cast<unsigned>(column_weights[j] *
                                       (difference <= 64 ? difference : 128 - difference));
    }
    sum += static_cast<unsigned>(row_weights[i]) * row_sum;
  }
  return static_cast<uint16_t>(sum);
}

struct Best {
  uint16_t score = 0;
  int x = 0;
  int y = 0;

  // Later positions win ties.
  void Offer(std::span<const uint8_t, kHalfBytes> half_plane, int at_x, int at_y) {
    const uint16_t s = VariationOverFive(half_plane, at_x, at_y);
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

    Best coarse;
    for (int m = 0; m < member_count; ++m) {
      const SingularBlock& block = points[members[m]];
      for (int y = kBlockSide * block.block_row; y < kBlockSide * (block.block_row + 1); ++y) {
        for (int x = kBlockSide * block.block_column; x < kBlockSide * (block.block_column + 1);
             ++x) {
          coarse.Offer(half_plane, x, y);
        }
      }
    }
    Best fine;
    for (int y = coarse.y - kSearchRadius; y <= coarse.y + kSearchRadius; ++y) {
      for (int x = coarse.x - kSearchRadius; x <= coarse.x + kSearchRadius; ++x) {
        fine.Offer(half_plane, x, y);
      }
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
