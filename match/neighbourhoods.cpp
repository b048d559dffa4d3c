#include "match/neighbourhoods.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/int_math.h"
#include "match/match_tables.h"
#include "match/turn_points.h"

namespace oru::match {

namespace {

constexpr int kMaxCollected = 25;
constexpr int kWindowCentre = 99;
constexpr int kCellPixels = 5;
constexpr int kBinDegrees = 45;
constexpr int kBinTolerance = 13;

struct Neighbour {
  int index;
  int32_t distance_squared;  // 0 once dropped by ThinForGrid (or when at the centre's position)
};

struct NeighbourSet {
  std::array<Neighbour, kMaxCollected> entries;
  int count = 0;
};

// The first 25 other minutiae within 99 pixels, in list order.
NeighbourSet CollectNeighbours(const MatchList& list, const MinutiaColumns& columns, int centre) {
  NeighbourSet set;
  const MatchMinutia& c = list.minutiae[centre];
  std::array<int32_t, kColumnLength> distances;
  uint64_t within =
      DistancesWithin(columns, list.count, c.y, c.x, kNeighbourRadiusSquared, distances) &
      ~(uint64_t{1} << centre);
  for (; within != 0 && set.count < kMaxCollected; within &= within - 1) {
    const int j = std::countr_zero(within);
    set.entries[set.count++] = Neighbour{j, distances[j]};
  }
  return set;
}

// Grid form: drops the farthest neighbour (the earlier in list order on ties) while more than 12
// remain and the last one dropped lay beyond 60 pixels (beyond 80 once 15 or fewer remain); a
// dropped neighbour's distance becomes 0. The drop order is the neighbours sorted by distance,
// farthest first.
void ThinForGrid(NeighbourSet& set) {
  std::array<int, kMaxCollected> drop_order;
  for (int k = 0; k < set.count; ++k) {
    int position = k;
    while (position > 0 && set.entries[drop_order[position - 1]].distance_squared <
                               set.entries[k].distance_squared) {
      drop_order[position] = drop_order[position - 1];
      --position;
    }
    drop_order[position] = k;
  }
  const auto keep_thinning = [](int remaining, int32_t f) {
    return remaining > 12 && f > 3600 && (remaining > 15 || f > 6400);
  };
  int remaining = set.count;
  int32_t f = kNeighbourRadiusSquared;
  for (int drops = 0; drops < set.count && keep_thinning(remaining, f); ++drops) {
    Neighbour& farthest = set.entries[drop_order[drops]];
    f = farthest.distance_squared;
    farthest.distance_squared = 0;
    --remaining;
  }
}

// Code form: the same thinning with its own rule (drop while more than 8 remain, or more than 6
// and the last one dropped lay beyond 80 pixels). It keeps at most eight and only looks at the
// nine nearest, so those are found by insertion instead of ordering every neighbour. Returns the
// set of entries kept.
uint32_t KeptForCodes(const NeighbourSet& set) {
  constexpr int kNearest = 9;
  constexpr int kKeptWhenCrowded = 8;
  constexpr int kFewest = 6;
  constexpr int32_t kFarSquared = 6400;
  const int count = set.count;
  if (count <= kFewest) return (uint32_t{1} << count) - 1;
  const auto distance = [&set](int k) { return set.entries[k].distance_squared; };
  // Entries of the nearest, by distance; of equal distances the later one first, as the thinning
  // drops the earlier one first.
  std::array<int, kNearest> nearest;
  int nearest_count = 0;
  for (int k = 0; k < count; ++k) {
    int position = std::min(nearest_count, kNearest - 1);
    if (nearest_count == kNearest && distance(nearest[position]) < distance(k)) continue;
    while (position > 0 && distance(nearest[position - 1]) >= distance(k)) {
      nearest[position] = nearest[position - 1];
      --position;
    }
    nearest[position] = k;
    nearest_count = std::min(nearest_count + 1, kNearest);
  }
  int remaining = count;
  int32_t last_dropped = kNeighbourRadiusSquared;
  if (count > kKeptWhenCrowded) {
    remaining = kKeptWhenCrowded;
    last_dropped = distance(nearest[kKeptWhenCrowded]);
  }
  while (remaining > kFewest && last_dropped > kFarSquared) {
    --remaining;
    last_dropped = distance(nearest[remaining]);
  }
  uint32_t kept = 0;
  for (int k = 0; k < remaining; ++k) kept |= uint32_t{1} << nearest[k];
  return kept;
}

// Cosine and sine of every whole turn 0..359, the only turns neighbourhoods use.
constexpr std::array<Q9Turn, 360> MakeTurnTable() {
  std::array<Q9Turn, 360> table{};
  for (int phi = 0; phi < 360; ++phi) table[phi] = Q9CosSin(phi);
  return table;
}
constexpr std::array<Q9Turn, 360> kTurnTable = MakeTurnTable();

// The position tolerance of a neighbour at each squared distance within the radius.
constexpr std::array<uint8_t, kNeighbourRadiusSquared + 1> MakeToleranceTable() {
  std::array<uint8_t, kNeighbourRadiusSquared + 1> table{};
  for (uint32_t d = 0; d <= kNeighbourRadiusSquared; ++d) {
    table[d] = static_cast<uint8_t>(IntegerRoot(d) / 9 + 5);
  }
  return table;
}
constexpr std::array<uint8_t, kNeighbourRadiusSquared + 1> kToleranceTable = MakeToleranceTable();

// The turn that brings direction `theta` onto the x axis, plus `offset` degrees, in 0..359.
int TurnAngle(int theta, int offset) {
  int phi = Wrap16(-theta);
  if (phi < 0) phi = Wrap16(phi + 360);
  phi = Wrap16(phi + offset);
  if (phi < 0) phi = Wrap16(phi + 360);
  if (phi >= 360) phi = Wrap16(phi - 360);
  return phi;
}

// A neighbour in the centre's turned frame: window coordinates a, b (-1..198) and the relative
// direction r.
struct TurnedNeighbour {
  int a;
  int b;
  int r;
};

inline TurnedNeighbour TurnNeighbour(const MatchMinutia& centre, const MatchMinutia& neighbour,
                                     int phi) {
  const auto [c9, s9] = phi >= 0 && phi < 360 ? kTurnTable[phi] : Q9CosSin(phi);
  const int32_t dx = neighbour.x - centre.x;
  const int32_t dy = neighbour.y - centre.y;
  int r = neighbour.direction + phi;
  if (r >= 360) r -= 360;
  return TurnedNeighbour{
      .a = ShiftRightArith32(c9 * dx - s9 * dy, 9) + kWindowCentre,
      .b = ShiftRightArith32(s9 * dx + c9 * dy, 9) + kWindowCentre,
      .r = r,
  };
}

// One minutia's tolerant grid while it is built: for each bin and grid row, the cells marked in
// that row as bits, and the rows marked in any bin.
struct GridRows {
  std::array<std::array<uint64_t, kGridCells>, kGridBins> cells{};
  uint64_t rows = 0;
};

// Cells first..last of a row (0 <= first <= last < 64), as bits.
uint64_t CellRun(int first, int last) {
  const uint64_t through_last = last == 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1;
  return through_last & ~((uint64_t{1} << first) - 1);
}

// Marks every cell and bin of the turned neighbour's tolerance box: cells within a tolerance
// growing with distance, bins within 13 degrees (wrapping around the 8 bins of the cell).
void MarkGrid(const TurnedNeighbour& turned, int32_t distance_squared, GridRows& grid) {
  const int tolerance = kToleranceTable[distance_squared];
  const int a_first = std::max(TruncDiv32(turned.a - tolerance, kCellPixels), 0);
  const int a_last = std::min(TruncDiv32(turned.a + tolerance, kCellPixels), kGridCells - 1);
  const int b_first = std::max(TruncDiv32(turned.b - tolerance, kCellPixels), 0);
  const int b_last = std::min(TruncDiv32(turned.b + tolerance, kCellPixels), kGridCells - 1);
  if (a_first > a_last || b_first > b_last) return;
  const uint64_t cells = CellRun(a_first, a_last);
  grid.rows |= CellRun(b_first, b_last);
  const int bin_first = FloorDiv32(turned.r - kBinTolerance, kBinDegrees);
  const int bin_last = FloorDiv32(turned.r + kBinTolerance, kBinDegrees);
  for (int bin = bin_first; bin <= bin_last; ++bin) {
    std::array<uint64_t, kGridCells>& rows = grid.cells[FloorMod32(bin, kGridBins)];
    for (int b = b_first; b <= b_last; ++b) rows[b] |= cells;
  }
}

// Moves a built grid into the index as minutia `voter`, and clears it for the next minutia.
void AddToIndex(GridRows& grid, ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  for (int bin = 0; bin < kGridBins; ++bin) {
    ReferenceMinutiaSet* bin_slots = &index[IndexSlot(bin)];
    for (uint64_t rows = grid.rows; rows != 0; rows &= rows - 1) {
      const int b = std::countr_zero(rows);
      ReferenceMinutiaSet* row = bin_slots + b * kGridCells;
      for (uint64_t cells = grid.cells[bin][b]; cells != 0; cells &= cells - 1) {
        row[std::countr_zero(cells)] |= voter;
      }
      grid.cells[bin][b] = 0;
    }
  }
  grid.rows = 0;
}

uint16_t CodeOf(const TurnedNeighbour& turned) {
  return static_cast<uint16_t>(TruncDiv32(turned.r, kBinDegrees) +
                               kGridBins * TruncDiv32(turned.a, kCellPixels) +
                               kGridRowStride * TruncDiv32(turned.b, kCellPixels));
}

}  // namespace

void BuildNeighbourhoods(const MatchList& list, NeighbourhoodIndex& index) {
  constexpr std::array<int, 3> kTurnOffsets{-2, 0, 2};
  index.fill(0);
  GridRows grid{};
  const MinutiaColumns columns = ColumnsOf(list);
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const ReferenceMinutiaSet voter = ReferenceMinutiaSet{1} << i;
    NeighbourSet set = CollectNeighbours(list, columns, i);
    ThinForGrid(set);
    for (int k = 0; k < set.count; ++k) {
      const Neighbour& neighbour = set.entries[k];
      if (neighbour.distance_squared == 0) continue;
      for (int offset : kTurnOffsets) {
        const TurnedNeighbour turned = TurnNeighbour(centre, list.minutiae[neighbour.index],
                                                     TurnAngle(centre.direction, offset));
        MarkGrid(turned, neighbour.distance_squared, grid);
      }
    }
    AddToIndex(grid, voter, index);
  }
}

void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes) {
  const MinutiaColumns columns = ColumnsOf(list);
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const NeighbourSet set = CollectNeighbours(list, columns, i);
    const uint32_t kept = KeptForCodes(set);
    MinutiaCodes& slots = codes[i];
    slots.fill(kNoCode);
    int filled = 0;
    const int phi = TurnAngle(centre.direction, 0);
    for (int k = 0; k < set.count; ++k) {
      const Neighbour& neighbour = set.entries[k];
      if ((kept >> k & 1u) == 0 || neighbour.distance_squared == 0) continue;
      slots[filled++] = CodeOf(TurnNeighbour(centre, list.minutiae[neighbour.index], phi));
    }
  }
}

}  // namespace oru::match
