/*
 * Refines coarse singular blocks into pixel positions. Neighbouring blocks are gathered into
 * groups, and a group of cores, deltas or whorls alone yields a single point for that kind's list.
 * The point comes from two searches for the highest OrientationVariation, first over the pixels of
 * the group's blocks and then around the winner. The output lists are emptied first, so earlier
 * contents are lost.
 */
#include <algorithm>
#include <array>
#include <cstdlib>

#include "extract/reference/stage_references.h"
#include "extract/singular_points.h"

namespace oru::extract::reference {
namespace {

constexpr int kBlockSide = 16;
constexpr int kSearchRadius = 16;
constexpr int kVariationRadius = 2;

bool Adjacent(const SingularBlock& a, const SingularBlock& b) {
  const int dc = a.block_column - b.block_column;
  const int dr = a.block_row - b.block_row;
  // Admits offsets of at most one block each way: a diagonal neighbour gives 2, while two blocks
  // along a row give 4.
  return dc * dc + dr * dr < 4;
}

struct Best {
  uint16_t score = 0;
  int x = 0;
  int y = 0;

  // Later positions win ties.
  void Offer(std::span<const uint8_t, kHalfBytes> half_plane, int at_x, int at_y) {
    const uint16_t s = OrientationVariation(half_plane, at_x, at_y, kVariationRadius);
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
    // A single pass, so list order matters: for columns 0, 2, 1 of one block row, column 2 is
    // passed over before column 1 joins, and later forms its own group.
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
    // Rejected groups stay marked, so their blocks cannot start or join another group.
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
    // Starts again from score 0 over the 33x33 pixels centred on the coarse winner, an area that
    // can reach beyond the group's blocks.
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

}  // namespace oru::extract::reference
