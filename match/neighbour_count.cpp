#include "match/neighbour_count.h"

#include <algorithm>

namespace oru::match {

inline constexpr int kMaxNeighbourCount = 14;

NeighbourCounts CountNeighbours(const MatchList& list) {
  NeighbourCounts counts{};
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    int neighbours = 0;
    for (int j = 0; j < list.count; ++j) {
      if (j == i) continue;
      const int32_t dy = list.minutiae[j].y - centre.y;
      const int32_t dx = list.minutiae[j].x - centre.x;
      if (dy * dy + dx * dx <= kNeighbourRadiusSquared) ++neighbours;
    }
    counts[i] = static_cast<uint8_t>(std::min(neighbours, kMaxNeighbourCount));
  }
  return counts;
}

}  // namespace oru::match
