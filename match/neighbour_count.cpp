#include "match/neighbour_count.h"

#include <array>
#include <bit>

#include "match/turn_points.h"

namespace oru::match {

NeighbourCounts CountNeighbours(const MatchList& list) {
  NeighbourCounts counts{};
  const MinutiaColumns columns = ColumnsOf(list);
  std::array<int32_t, kColumnLength> distances;
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const uint64_t within = DistancesWithin(columns, list.count, centre.y, centre.x,
                                            kNeighbourRadiusSquared, distances) &
                            ~(uint64_t{1} << i);
    counts[i] = NeighbourCountOf(std::popcount(within));
  }
  return counts;
}

}  // namespace oru::match
