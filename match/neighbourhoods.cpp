#include "match/neighbourhoods.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "match/match_tables.h"

namespace oru::match {

namespace {

constexpr int kMaxCollected = 25;
constexpr int kWindowCentre = 99;
constexpr int kCellPixels = 5;
constexpr int kBinDegrees = 45;
constexpr int kBinTolerance = 13;

struct Neighbour {
  int index;
  int32_t distance_squared;  // 0 once dropped (or when at the centre's position)
};

struct NeighbourSet {
  std::array<Neighbour, kMaxCollected> entries;
  int count = 0;
};

enum class Form { kGrid, kCode };

// Whether thinning goes on with `remaining` neighbours after dropping one at squared distance f.
bool KeepThinning(Form form, int remaining, int32_t f) {
  if (form == Form::kGrid) return remaining > 12 && f > 3600 && (remaining > 15 || f > 6400);
  return remaining > 6 && (remaining > 8 || f > 6400);
}

// The first 25 other minutiae within 99 pixels, thinned from the farthest while the set is too
// crowded.
NeighbourSet CollectNeighbours(const MatchList& list, int centre, Form form) {
  NeighbourSet set;
  const MatchMinutia& c = list.minutiae[centre];
  for (int j = 0; j < list.count && set.count < kMaxCollected; ++j) {
    if (j == centre) continue;
    const int32_t dy = list.minutiae[j].y - c.y;
    const int32_t dx = list.minutiae[j].x - c.x;
    const int32_t distance_squared = dy * dy + dx * dx;
    if (distance_squared <= kNeighbourRadiusSquared) {
      set.entries[set.count++] = Neighbour{j, distance_squared};
    }
  }
  // Thinning drops the farthest remaining neighbour each time (the earlier in list order on
  // ties), so the drop order is the neighbours sorted by distance, farthest first.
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
  int remaining = set.count;
  int32_t f = kNeighbourRadiusSquared;
  for (int drops = 0; drops < set.count && KeepThinning(form, remaining, f); ++drops) {
    Neighbour& farthest = set.entries[drop_order[drops]];
    f = farthest.distance_squared;
    farthest.distance_squared = 0;
    --remaining;
  }
  return set;
}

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

TurnedNeighbour TurnNeighbour(const MatchMinutia& centre, const MatchMinutia& neighbour, int phi) {
  const auto [c9, s9] = Q9CosSin(phi);
  const int32_t dx = neighbour.x - centre.x;
  const int32_t dy = neighbour.y - centre.y;
  int r = neighbour.direction + phi;
  if (r >= 360) r -= 360;
  return TurnedNeighbour{
      .a = static_cast<int>(ShiftRightArith(c9 * dx - s9 * dy, 9)) + kWindowCentre,
      .b = static_cast<int>(ShiftRightArith(s9 * dx + c9 * dy, 9)) + kWindowCentre,
      .r = r,
  };
}

void MarkGrid(const TurnedNeighbour& turned, int32_t distance_squared, NeighbourhoodGrid& grid) {
  const int tolerance = IntegerRoot(static_cast<uint32_t>(distance_squared)) / 9 + 5;
  const int a_first = std::max(static_cast<int>(TruncDiv(turned.a - tolerance, kCellPixels)), 0);
  const int a_last =
      std::min(static_cast<int>(TruncDiv(turned.a + tolerance, kCellPixels)), kGridCells - 1);
  const int b_first = std::max(static_cast<int>(TruncDiv(turned.b - tolerance, kCellPixels)), 0);
  const int b_last =
      std::min(static_cast<int>(TruncDiv(turned.b + tolerance, kCellPixels)), kGridCells - 1);
  const int bin_first = static_cast<int>(FloorDiv(turned.r - kBinTolerance, kBinDegrees));
  const int bin_last = static_cast<int>(FloorDiv(turned.r + kBinTolerance, kBinDegrees));
  for (int b = b_first; b <= b_last; ++b) {
    for (int a = a_first; a <= a_last; ++a) {
      for (int bin = bin_first; bin <= bin_last; ++bin) {
        grid[b * kGridRowStride + a * kGridBins + FloorMod(bin, kGridBins)] = 1;
      }
    }
  }
}

uint16_t CodeOf(const TurnedNeighbour& turned) {
  return static_cast<uint16_t>(TruncDiv(turned.r, kBinDegrees) +
                               kGridBins * TruncDiv(turned.a, kCellPixels) +
                               kGridRowStride * TruncDiv(turned.b, kCellPixels));
}

}  // namespace

void BuildNeighbourhoods(const MatchList& list, GridScratch& grids) {
  constexpr std::array<int, 3> kTurnOffsets{-2, 0, 2};
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const NeighbourSet set = CollectNeighbours(list, i, Form::kGrid);
    NeighbourhoodGrid& grid = grids[i];
    grid.fill(0);
    for (int k = 0; k < set.count; ++k) {
      const Neighbour& neighbour = set.entries[k];
      if (neighbour.distance_squared == 0) continue;
      for (int offset : kTurnOffsets) {
        const TurnedNeighbour turned = TurnNeighbour(centre, list.minutiae[neighbour.index],
                                                     TurnAngle(centre.direction, offset));
        MarkGrid(turned, neighbour.distance_squared, grid);
      }
    }
  }
}

void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes) {
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const NeighbourSet set = CollectNeighbours(list, i, Form::kCode);
    MinutiaCodes& slots = codes[i];
    slots.fill(kNoCode);
    int filled = 0;
    for (int k = 0; k < set.count; ++k) {
      const Neighbour& neighbour = set.entries[k];
      if (neighbour.distance_squared == 0) continue;
      const TurnedNeighbour turned =
          TurnNeighbour(centre, list.minutiae[neighbour.index], TurnAngle(centre.direction, 0));
      slots[filled++] = CodeOf(turned);
    }
  }
}

}  // namespace oru::match
