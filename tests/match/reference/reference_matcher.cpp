// Plain model of the matcher as first written: byte grids per reference minutia, a byte per
// region cell, every candidate pair voted by direct look-ups. The library's matcher must give
// exactly its scores; only the tests use it.
#include "tests/match/reference/reference_matcher.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "base/int_math.h"
#include "match/decode_template.h"
#include "match/match_tables.h"
#include "match/neighbour_count.h"

namespace oru::match::reference {

namespace {

// Quick scores from here up make ReferenceGalleryScore go on to the full score.
constexpr int kQuickScreenScore = 20;

// One byte per cell and bin of a reference minutia's grid, one byte per region cell.
using NeighbourhoodGrid = std::array<uint8_t, kGridCells * kGridRowStride>;
using GridScratch = std::array<NeighbourhoodGrid, kMaxMinutiae>;
using RegionMask = std::array<uint8_t, kMaskRows * kMaskColumns>;

// The range test has to come before the divisions: they truncate towards zero, so a coordinate of
// -1 would otherwise count as cell 0.
constexpr bool InsideRegion(const RegionMask& mask, int32_t y, int32_t x) {
  if (x < 0 || x >= kMaskColumns * kMaskCellPixels || y < 0 || y >= kMaskRows * kMaskCellPixels) {
    return false;
  }
  return mask[(y / kMaskCellPixels) * kMaskColumns + x / kMaskCellPixels] == 1;
}

// Holds references only. ReferenceScore owns the list, grids, counts and mask, and keeps them
// alive until scoring returns.
struct PreparedReference {
  const MatchList& minutiae;
  const GridScratch& grids;
  const NeighbourCounts& neighbour_counts;
  const RegionMask& region_mask;
};

// ---- neighbourhoods

constexpr int kMaxCollected = 25;
// Added to offsets of at most 99 pixels so that window coordinates start near 0. The largest, 198,
// falls in cell 39.
constexpr int kWindowCentre = 99;
constexpr int kCellPixels = 5;
constexpr int kBinDegrees = 45;
// Degrees to each side of the relative direction. The turns by -2 and 2 degrees widen the reach to
// 15.
constexpr int kBinTolerance = 13;

struct Neighbour {
  int index;
  int32_t distance_squared;  // 0 once dropped (or when at the centre's position)
};

// Entries stay in list order and are not closed up after thinning, so `count` includes dropped
// neighbours and readers must skip those with distance 0.
struct NeighbourSet {
  std::array<Neighbour, kMaxCollected> entries;
  int count = 0;
};

// The reference side is kept as grids and the second side as codes; each form has its own thinning
// rule.
enum class Form { kGrid, kCode };

// Whether thinning goes on with `remaining` neighbours after dropping one at squared distance f.
bool KeepThinning(Form form, int remaining, int32_t f) {
  // With 16 left after a drop at 70 pixels (4900) another goes because 16 > 15. With 15 left it
  // would take a drop beyond 80 pixels, so thinning stops there.
  if (form == Form::kGrid) return remaining > 12 && f > 3600 && (remaining > 15 || f > 6400);
  return remaining > 6 && (remaining > 8 || f > 6400);
}

// The first 25 other minutiae within 99 pixels, thinned from the farthest while the set is too
// crowded.
NeighbourSet CollectNeighbours(const MatchList& list, int centre, Form form) {
  NeighbourSet set;
  const MatchMinutia& c = list.minutiae[centre];
  // List order, not nearness, decides which 25 are collected; a closer minutia later in the list
  // is not looked at.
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
  // Insertion sort, farthest first. The strict comparison leaves ties in list order: squared
  // distances 100, 400, 400 give the order 1, 2, 0.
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
  // No neighbour has been dropped yet, so the first decision is made as if one had been at the
  // full radius and depends on the count alone.
  int32_t f = kNeighbourRadiusSquared;
  for (int drops = 0; drops < set.count && KeepThinning(form, remaining, f); ++drops) {
    Neighbour& farthest = set.entries[drop_order[drops]];
    // Read before the entry is zeroed, because the next decision depends on how far away this
    // neighbour was.
    f = farthest.distance_squared;
    farthest.distance_squared = 0;
    --remaining;
  }
  return set;
}

// The turn that brings direction `theta` onto the x axis, plus `offset` degrees, in 0..359.
int TurnAngle(int theta, int offset) {
  // Each correction adds or takes off one turn. Theta 225 gives -225 and then 135; theta 0 with
  // offset -2 gives 358. A theta of 511 needs both additions: -511, -151, 209.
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

// The shift by 9 removes the Q9 scale and rounds down, so a sum of -1 becomes -1 and not 0. This
// is how a coordinate can end at -1 for a neighbour on the edge of the radius. One subtraction is
// enough for r as long as the direction is at most 360, since phi is at most 359.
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
  // The tolerance grows with distance. At 50 pixels it is 50 / 9 + 5 = 10, so a = 148 marks
  // columns 138 / 5 = 27 to 158 / 5 = 31.
  const int tolerance = IntegerRoot(static_cast<uint32_t>(distance_squared)) / 9 + 5;
  const int a_first = std::max(static_cast<int>(TruncDiv(turned.a - tolerance, kCellPixels)), 0);
  const int a_last =
      std::min(static_cast<int>(TruncDiv(turned.a + tolerance, kCellPixels)), kGridCells - 1);
  const int b_first = std::max(static_cast<int>(TruncDiv(turned.b - tolerance, kCellPixels)), 0);
  const int b_last =
      std::min(static_cast<int>(TruncDiv(turned.b + tolerance, kCellPixels)), kGridCells - 1);
  // Floor division matters below zero: r = 5 gives -8, hence bin -1, which FloorMod turns into bin
  // 7. Truncation would give bin 0 and lose the wrap.
  const int bin_first = static_cast<int>(FloorDiv(turned.r - kBinTolerance, kBinDegrees));
  const int bin_last = static_cast<int>(FloorDiv(turned.r + kBinTolerance, kBinDegrees));
  for (int b = b_first; b <= b_last; ++b) {
    for (int a = a_first; a <= a_last; ++a) {
      for (int bin = bin_first; bin <= bin_last; ++bin) {
        // Set, not added to. Marks of several neighbours or turns overlap, and a cell must stay 0
        // or 1 because CollectCandidates sums these bytes as votes.
        grid[b * kGridRowStride + a * kGridBins + FloorMod(bin, kGridBins)] = 1;
      }
    }
  }
}

// Uses the same layout as MarkGrid, so a code is a direct index into a grid. There is no tolerance
// here; the grid side carries it. Truncation puts a coordinate of -1 in cell 0.
uint16_t CodeOf(const TurnedNeighbour& turned) {
  return static_cast<uint16_t>(TruncDiv(turned.r, kBinDegrees) +
                               kGridBins * TruncDiv(turned.a, kCellPixels) +
                               kGridRowStride * TruncDiv(turned.b, kCellPixels));
}

void BuildNeighbourhoods(const MatchList& list, GridScratch& grids) {
  constexpr std::array<int, 3> kTurnOffsets{-2, 0, 2};
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const NeighbourSet set = CollectNeighbours(list, i, Form::kGrid);
    NeighbourhoodGrid& grid = grids[i];
    // MarkGrid only ever sets bytes, so the grid has to be cleared first.
    grid.fill(0);
    for (int k = 0; k < set.count; ++k) {
      const Neighbour& neighbour = set.entries[k];
      if (neighbour.distance_squared == 0) continue;
      for (int offset : kTurnOffsets) {
        // The stored direction may be a little off, so the neighbour is marked under three turns.
        // All three use the same distance and therefore the same tolerance.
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
    // Codes are packed from slot 0 and the rest stays kNoCode, which is what lets CodeCount stop
    // at the first empty slot. Thinning leaves at most eight neighbours, so at most eight slots
    // are written.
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

// ---- region mask

// Cells the box is widened by on each side, and the diagonal margin of the corner cuts.
constexpr int kBoxMargin = 4;
constexpr int kCornerMargin = 6;

int CornerLimit(int diagonal_minimum) {
  // A minutia close to a corner brings the limit to 0, and the tests against k - 2 then cut
  // nothing there.
  return std::max(static_cast<int>(TruncDiv(diagonal_minimum, kMaskCellPixels)) - kCornerMargin, 0);
}

RegionMask BuildRegionMask(const MatchList& list) {
  int x_min = 255, x_max = 0, y_min = 295, y_max = 0;
  // Smallest distance of any minutia from the four corners, measured as x plus y: top left, top
  // right, bottom left, bottom right. The last uses 550 = 255 + 295.
  int s1 = 295, s2 = 295, s3 = 295, s4 = 295;
  for (int k = 0; k < list.count; ++k) {
    const int x = list.minutiae[k].x;
    const int y = list.minutiae[k].y;
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
    s1 = std::min(s1, x + y);
    s2 = std::min(s2, y - x + 255);
    s3 = std::min(s3, x - y + 295);
    s4 = std::min(s4, 550 - x - y);
  }
  // The box around the minutiae, widened and then clamped to the mask, so the loops below cannot
  // index outside it.
  const int c0 = std::max(x_min / kMaskCellPixels - kBoxMargin, 0);
  const int c1 = std::min(x_max / kMaskCellPixels + kBoxMargin, kMaskColumns - 1);
  const int r0 = std::max(y_min / kMaskCellPixels - kBoxMargin, 0);
  const int r1 = std::min(y_max / kMaskCellPixels + kBoxMargin, kMaskRows - 1);
  RegionMask mask{};
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) mask[r * kMaskColumns + c] = 1;
  }

  const int k1 = CornerLimit(s1), k2 = CornerLimit(s2), k3 = CornerLimit(s3), k4 = CornerLimit(s4);
  const int last_row = kMaskRows - 1, last_column = kMaskColumns - 1;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      // Each test cuts a triangle from a corner: k1 = 5 clears the cells with r + c up to 3, ten
      // cells if the box reaches the corner.
      const bool top_left = r + c <= k1 - 2;
      // The same kind of cut written the other way round: c - r >= 33 - k2 is r + (31 - c) <= k2 -
      // 2.
      const bool top_right = c - r >= 33 - k2;
      const bool bottom_left = (last_row - r) + c <= k3 - 2;
      const bool bottom_right = (last_row - r) + (last_column - c) <= k4 - 2;
      if (top_left || top_right || bottom_left || bottom_right) mask[r * kMaskColumns + c] = 0;
    }
  }
  return mask;
}

// ---- scoring

// One degree as a 32-bit fraction of a turn; 360 degrees fall 256 short of 2^32.
constexpr uint32_t kDegreeFraction = 11'930'464;
// Largest 32-bit value. Opposite directions differ by 180 * 11,930,464 = 2,147,483,520, which
// still passes.
constexpr int32_t kUnlimitedRotation = 2'147'483'647;
constexpr int kMaxCandidates = 800;
constexpr int kMaxSeeds = 6;
constexpr int kMaxPairs = 200;
constexpr int kMinimumCandidates = 4;
constexpr int kMinimumSeedVotes = 2;
// 90 pixels, squared.
constexpr int32_t kNearRadiusSquared = 8'100;
constexpr int32_t kAgreeDistanceSquared = 324;
constexpr int kAgreeDirection = 16;
// Weight of each minutia that lies in the other side's region but found no partner.
constexpr int kUnpairedWeight = 10;

using VoteTable = std::array<std::array<uint8_t, kMaxCodes>, 15>;

// Votes a candidate pair needs, by the R minutia's neighbour count and the Q minutia's code count.
constexpr VoteTable kFullVoteTable{{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 2},
    {1, 1, 1, 1, 1, 1, 2, 2},
    {1, 1, 1, 1, 1, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
}};

// Stricter than the full table: with 9 neighbours and 6 codes this one asks for 3 votes and the
// full one for 2. Rows are indexed by neighbour count, so a count must stay below 15; columns by
// code count less one.
constexpr VoteTable kQuickVoteTable{{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 2, 2, 2, 2, 2, 2},
    {1, 1, 2, 2, 2, 2, 2, 2},
    {1, 1, 2, 2, 2, 2, 2, 3},
    {1, 1, 2, 2, 2, 2, 2, 3},
    {1, 1, 2, 2, 2, 2, 3, 3},
    {1, 1, 2, 2, 2, 2, 3, 3},
    {1, 1, 2, 2, 2, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
}};

// Degrees added to the turn a seed implies. Full scoring tries all three and keeps the best.
constexpr std::array<int, 3> kFullVariants{-3, 0, 3};
constexpr std::array<int, 1> kQuickVariants{0};

struct Candidate {
  uint8_t i;  // R index
  uint8_t j;  // Q index
  uint8_t votes;
};

// Filled from the highest i down and, within one i, from the highest j down. That order settles
// ties between seeds and between pairs, and decides which candidates are lost once the list is
// full.
struct CandidateList {
  std::array<Candidate, kMaxCandidates> entries;
  int count = 0;
};

struct Seed {
  int i;
  int j;
  uint32_t score;
};

struct SeedList {
  std::array<Seed, kMaxSeeds> entries;
  int count = 0;
};

// near_score equals pair_score when the pair lies near the seed and is 0 otherwise.
struct MinutiaPair {
  int16_t i;
  int16_t j;
  int16_t pair_score;
  int16_t near_score;
};

// A turn by phi degrees as Q9 cosine and sine.
struct Turn {
  int phi;
  int32_t c9;
  int32_t s9;
};

Turn MakeTurn(int phi) {
  const Q9Turn q9 = Q9CosSin(phi);
  return Turn{phi, q9.c9, q9.s9};
}

// Q minutia k turned onto R under the current alignment.
struct TurnedMinutia {
  // `valid` first means that the minutia lies in R's region; Score clears it once the minutia is
  // paired, so what remains set is unpaired.
  int32_t y;
  int32_t x;
  int direction;
  bool valid;
};

int32_t DistanceSquared(int32_t y0, int32_t x0, int32_t y1, int32_t x1) {
  return (y0 - y1) * (y0 - y1) + (x0 - x1) * (x0 - x1);
}

// Corrects by one turn only, so the argument must lie in -360..719.
int NormalisedDirection(int direction) {
  if (direction < 0) direction += 360;
  if (direction >= 360) direction -= 360;
  return direction;
}

// Turns a point given relative to `from` by `turn` and places it relative to `to`.
TurnedMinutia TurnOnto(const MatchMinutia& point, const MatchMinutia& from, const MatchMinutia& to,
                       const Turn& turn) {
  // `from` itself lands exactly on `to`, since both its offsets are 0.
  const int32_t dx = point.x - from.x;
  const int32_t dy = point.y - from.y;
  return TurnedMinutia{
      .y = static_cast<int32_t>(ShiftRightArith(turn.s9 * dx + turn.c9 * dy, 9)) + to.y,
      .x = static_cast<int32_t>(ShiftRightArith(turn.c9 * dx - turn.s9 * dy, 9)) + to.x,
      .direction = NormalisedDirection(point.direction + turn.phi),
      .valid = false,
  };
}

uint32_t TurnFraction(int direction) {
  // Multiplied in 64 bits and wrapped, so that differences between two fractions wrap around the
  // circle without a special case.
  return WrapU32(static_cast<int64_t>(direction) * kDegreeFraction);
}

int CodeCount(const MinutiaCodes& codes) {
  int count = 0;
  while (count < kMaxCodes && codes[count] != kNoCode) ++count;
  return count;
}

CandidateList CollectCandidates(const PreparedReference& reference, const MatchList& second,
                                const NeighbourCodes& second_codes, uint16_t max_rotation,
                                const VoteTable& vote_table) {
  const int32_t limit = max_rotation < 180 ? static_cast<int32_t>(max_rotation * kDegreeFraction)
                                           : kUnlimitedRotation;
  std::array<int, kMaxMinutiae> code_counts{};
  std::array<uint32_t, kMaxMinutiae> q_fractions{};
  for (int j = 0; j < second.count; ++j) {
    code_counts[j] = CodeCount(second_codes[j]);
    q_fractions[j] = TurnFraction(second.minutiae[j].direction);
  }

  CandidateList candidates;
  // Both loops run downwards, and the scores depend on it through the order of the candidates.
  for (int i = reference.minutiae.count - 1; i >= 0; --i) {
    const uint32_t r_fraction = TurnFraction(reference.minutiae.minutiae[i].direction);
    const NeighbourhoodGrid& grid = reference.grids[i];
    const std::span<const uint8_t, kMaxCodes> thresholds =
        vote_table[reference.neighbour_counts[i]];
    for (int j = second.count - 1; j >= 0; --j) {
      // Directions 350 and 10 come out about 20 degrees apart. Crossing 0 adds the missing 256:
      // with a limit of 10, Q at 10 and R at 0 passes, but Q at 350 and R at 0 gives -119,304,896
      // against -119,304,640 and is skipped.
      const int32_t difference = Wrap32(static_cast<int64_t>(q_fractions[j]) - r_fraction);
      if (difference < -limit || difference > limit) continue;
      const int codes = code_counts[j];
      if (codes == 0) continue;
      int votes = 0;
      // Grid bytes are 0 or 1, so this counts the Q codes that the R minutia's grid tolerates.
      for (int k = 0; k < codes; ++k) votes += grid[second_codes[j][k]];
      if (votes > 0 && votes >= thresholds[codes - 1] && candidates.count < kMaxCandidates) {
        candidates.entries[candidates.count++] = Candidate{
            static_cast<uint8_t>(i), static_cast<uint8_t>(j), static_cast<uint8_t>(votes)};
      }
    }
  }
  return candidates;
}

// The strongest candidates of equal kinds with at least two votes, most votes first.
SeedList ChooseSeeds(const CandidateList& candidates, const MatchList& reference,
                     const MatchList& second) {
  // A copy, because choosing a seed zeroes its votes while Alignment still needs the full
  // candidate list.
  std::array<Candidate, kMaxCandidates> filtered;
  int filtered_count = 0;
  for (int k = 0; k < candidates.count; ++k) {
    const Candidate& candidate = candidates.entries[k];
    if (candidate.votes >= kMinimumSeedVotes &&
        reference.minutiae[candidate.i].kind == second.minutiae[candidate.j].kind) {
      filtered[filtered_count++] = candidate;
    }
  }
  SeedList seeds;
  const int wanted = std::min(kMaxSeeds, filtered_count);
  while (seeds.count < wanted) {
    Candidate* best = filtered.data();
    for (int k = 1; k < filtered_count; ++k) {
      if (filtered[k].votes > best->votes) best = &filtered[k];
    }
    // Marks the candidate as taken. The others have at least two votes, so it cannot be chosen
    // again before they run out, and `wanted` never exceeds their number. On equal votes the
    // earlier candidate wins.
    best->votes = 0;
    seeds.entries[seeds.count++] = Seed{best->i, best->j, 0};
  }
  return seeds;
}

int32_t FormulaScore(int32_t sp, int32_t sn, int32_t t, int32_t w, int kept) {
  // The floor of 10 keeps the divisors above zero; callers pass sp and sn already clamped to 0 or
  // more.
  t = std::max(t, 10);
  w = std::max(w, 10);
  // With sp = 100, sn = 60, t = 40 and w = 20 the terms are 45 + 71 + 64 + 38 = 218, giving 54.
  // With only three pairs kept it is 3 * 218 / 4 = 163, giving 40. Each division truncates, so
  // regrouping the terms would change scores.
  int32_t score = sn * sn / (sn + w) + sp * sp / (t + sp) + 32 * sp / std::max(t, 50) +
                  32 * sn / std::max(w, 50);
  if (kept < 4) score = kept * score / 4;
  return score / 4;
}

// Scores alignments of one template pair. The arrays are scratch space that every Score call
// overwrites, so one object serves all seeds and variants in turn, but not two calls at once. The
// constructor arguments are kept by reference and must outlive it.
class Alignment {
 public:
  Alignment(const PreparedReference& reference, const MatchList& second,
            const RegionMask& second_mask, const CandidateList& candidates, ScoreMode mode)
      : r_(reference.minutiae),
        q_(second),
        r_mask_(reference.region_mask),
        q_mask_(second_mask),
        candidates_(candidates),
        mode_(mode),
        tolerance_(mode == ScoreMode::kFull ? 12 : 13) {}

  // The score u of the alignment of seed (i0, j0) turned by `variant` degrees more.
  int32_t Score(int i0, int j0, int variant) {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const MatchMinutia& q_seed = q_.minutiae[j0];
    int delta = r_seed.direction - q_seed.direction;
    // Brings the difference into -180..179, so adding a variant stays within what
    // NormalisedDirection can correct: 350 - 10 = 340 becomes -20.
    if (delta >= 180) delta -= 360;
    if (delta < -180) delta += 360;
    const Turn turn = MakeTurn(NormalisedDirection(delta + variant));

    int m = 0;
    for (int k = 0; k < q_.count; ++k) {
      turned_[k] = TurnOnto(q_.minutiae[k], q_seed, r_seed, turn);
      // The seed minutia is left out: it lands on its partner by construction and would prove
      // nothing.
      turned_[k].valid = k != j0 && InsideRegion(r_mask_, turned_[k].y, turned_[k].x);
      m += turned_[k].valid;
    }
    const int n_r = r_.count;
    const int n_q = q_.count;
    bool pass;
    if (mode_ == ScoreMode::kFull) {
      // Also fills inside_, which CollectPairs reads in full mode, so it has to run before that
      // call.
      const int e = MarkReferenceInside(i0, j0, turn);
      pass = (e >= 3 && m >= 3 && 4 * e >= n_r) || 4 * m >= n_q;
    } else {
      // Quick mode lets m stand in for e, which saves turning the R side for alignments that fail
      // here.
      pass = (m >= 3 && 4 * m >= n_r) || 4 * m >= n_q;
    }
    if (!pass) return 0;

    CollectPairs(i0);
    SortPairs();
    RemoveConflicts();

    int32_t sp = 0, sn = 0;
    int kept = 0;
    for (int p = 0; p < pair_count_; ++p) {
      if (removed_[p]) continue;
      const MinutiaPair& pair = sorted_[p];
      sp += pair.pair_score;
      sn += pair.near_score;
      ++kept;
      // Taking paired minutiae out leaves exactly the unpaired ones for the weights below.
      turned_[pair.j].valid = false;
      // In quick mode inside_ has not been filled for this alignment yet; its paired entries are
      // cleared further down.
      if (mode_ == ScoreMode::kFull) inside_[pair.i] = false;
    }
    // Loose pairs score below zero: in quick mode a root and an angle of 13 each give 25 - 32 =
    // -7. The sums can therefore be negative, which FormulaScore's divisors do not allow for.
    sp = std::max(sp, 0);
    sn = std::max(sn, 0);

    int32_t t = 0, w = 0;
    for (int k = 0; k < n_q; ++k) {
      if (!turned_[k].valid) continue;
      t += kUnpairedWeight;
      if (DistanceSquared(turned_[k].y, turned_[k].x, r_seed.y, r_seed.x) <= kNearRadiusSquared) {
        w += kUnpairedWeight;
      }
    }
    if (mode_ == ScoreMode::kFull) {
      AddUnpairedReference(i0, t, w);
      return FormulaScore(sp, sn, t, w, kept);
    }
    // Only Q's unpaired weight is known at this point, so it is doubled to stand for both sides.
    const int32_t u = FormulaScore(sp, sn, 2 * t, 2 * w, kept);
    if (u < 10) return u;
    // A promising quick alignment is re-scored with the R side's coverage.
    MarkReferenceInside(i0, j0, turn);
    for (int p = 0; p < pair_count_; ++p) {
      if (!removed_[p]) inside_[sorted_[p].i] = false;
    }
    AddUnpairedReference(i0, t, w);
    return FormulaScore(sp, sn, t, w, kept);
  }

 private:
  // Turns R onto Q with the inverse turn and marks the R minutiae inside Q's region.
  int MarkReferenceInside(int i0, int j0, const Turn& turn) {
    // The inverse turn has the same cosine and the opposite sine.
    const Turn inverse{-turn.phi, turn.c9, -turn.s9};
    int e = 0;
    for (int k = 0; k < r_.count; ++k) {
      const TurnedMinutia turned =
          TurnOnto(r_.minutiae[k], r_.minutiae[i0], q_.minutiae[j0], inverse);
      inside_[k] = k != i0 && InsideRegion(q_mask_, turned.y, turned.x);
      e += inside_[k];
    }
    return e;
  }

  void AddUnpairedReference(int i0, int32_t& t, int32_t& w) const {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    for (int k = 0; k < r_.count; ++k) {
      if (!inside_[k]) continue;
      t += kUnpairedWeight;
      const MatchMinutia& minutia = r_.minutiae[k];
      if (DistanceSquared(minutia.y, minutia.x, r_seed.y, r_seed.x) <= kNearRadiusSquared) {
        w += kUnpairedWeight;
      }
    }
  }

  void CollectPairs(int i0) {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const int32_t tolerance_squared = tolerance_ * tolerance_;
    pair_count_ = 0;
    // Stops at 200 pairs in candidate order, before any sorting, so a better pair later in the
    // list is not considered.
    for (int c = 0; c < candidates_.count && pair_count_ < kMaxPairs; ++c) {
      const int i = candidates_.entries[c].i;
      const int j = candidates_.entries[c].j;
      const TurnedMinutia& q = turned_[j];
      if (!q.valid) continue;
      // In full mode the R seed is excluded too, because MarkReferenceInside leaves it unmarked.
      if (mode_ == ScoreMode::kFull ? !inside_[i] : i == i0) continue;
      const MatchMinutia& r = r_.minutiae[i];
      const int32_t distance_squared = DistanceSquared(r.y, r.x, q.y, q.x);
      // Has to come before the table look-up: it keeps the index at no more than 169, the square
      // of the larger tolerance.
      if (distance_squared > tolerance_squared) continue;
      const int angle = FoldedDifference(Wrap16(r.direction - q.direction));
      if (angle > tolerance_) continue;
      // A root of 5 and an angle of 6 give 11 * 5 / 4 = 13, hence 25 - 13 = 12, or 22 when the
      // kinds match.
      int pair_score =
          25 - static_cast<int>(FloorDiv((kIntRoot169[distance_squared] + angle) * 5, 4));
      if (r.kind == q_.minutiae[j].kind) pair_score += 10;
      // The pair counts as near when either of its minutiae is within 90 pixels of the R seed.
      const int32_t nearest = std::min(DistanceSquared(r.y, r.x, r_seed.y, r_seed.x),
                                       DistanceSquared(q.y, q.x, r_seed.y, r_seed.x));
      const int near_score = nearest <= kNearRadiusSquared ? pair_score : 0;
      pairs_[pair_count_++] = MinutiaPair{static_cast<int16_t>(i), static_cast<int16_t>(j),
                                          Wrap16(pair_score), Wrap16(near_score)};
    }
  }

  // Highest pair score first; equal scores keep the pair list's order.
  void SortPairs() {
    for (int p = 0; p < pair_count_; ++p) {
      const MinutiaPair pair = pairs_[p];
      int position = p;
      while (position > 0 && sorted_[position - 1].pair_score < pair.pair_score) {
        sorted_[position] = sorted_[position - 1];
        --position;
      }
      sorted_[position] = pair;
    }
  }

  // Every pair removes the later pairs that share its R or Q minutia, even one already removed.
  void RemoveConflicts() {
    std::fill_n(removed_.begin(), pair_count_, false);
    // Relies on the sorted order. Given pairs (1,1), (1,2), (3,2) from best to worst, the first
    // removes the second, and the second, though removed, still removes the third, so one pair is
    // kept.
    for (int p = 0; p + 1 < pair_count_; ++p) {
      for (int later = p + 1; later < pair_count_; ++later) {
        if (sorted_[later].i == sorted_[p].i || sorted_[later].j == sorted_[p].j) {
          removed_[later] = true;
        }
      }
    }
  }

  const MatchList& r_;
  const MatchList& q_;
  const RegionMask& r_mask_;
  const RegionMask& q_mask_;
  const CandidateList& candidates_;
  const ScoreMode mode_;
  // Used both as pixels and as degrees.
  const int tolerance_;
  // turned_ is indexed by Q minutia and inside_ by R minutia.
  std::array<TurnedMinutia, kMaxMinutiae> turned_{};
  std::array<bool, kMaxMinutiae> inside_{};
  std::array<MinutiaPair, kMaxPairs> pairs_{};
  std::array<MinutiaPair, kMaxPairs> sorted_{};
  // Runs parallel to sorted_, not to pairs_.
  std::array<bool, kMaxPairs> removed_{};
  int pair_count_ = 0;
};

// Whether seed (i, j) lands within 18 pixels and 16 degrees of its R minutia under the best
// seed's alignment.
bool SeedsAgree(const MatchList& reference, const MatchList& second, const Seed& best,
                const Seed& other) {
  const MatchMinutia& r_best = reference.minutiae[best.i];
  const MatchMinutia& q_best = second.minutiae[best.j];
  // Uses the plain turn between the best seed's directions, even if another variant gave that seed
  // its score.
  const Turn turn = MakeTurn(NormalisedDirection(r_best.direction - q_best.direction));
  const TurnedMinutia turned = TurnOnto(second.minutiae[other.j], q_best, r_best, turn);
  const MatchMinutia& r = reference.minutiae[other.i];
  return DistanceSquared(r.y, r.x, turned.y, turned.x) <= kAgreeDistanceSquared &&
         FoldedDifference(Wrap16(r.direction - turned.direction)) <= kAgreeDirection;
}

uint16_t CombineSeeds(const MatchList& reference, const MatchList& second, SeedList& seeds) {
  int best = 0;
  for (int k = 1; k < seeds.count; ++k) {
    // The strict comparison keeps the earlier seed on equal scores.
    if (seeds.entries[k].score > seeds.entries[best].score) best = k;
  }
  const uint32_t e = seeds.entries[best].score;
  // A score with no second seed to support it is halved: 60 becomes 30.
  if (seeds.count < 2) return WrapU16(e / 2);
  std::array<bool, kMaxSeeds> visited{};
  visited[best] = true;
  // Tries the other seeds from the highest score down and averages with the first that agrees, so
  // 60 supported by 40 gives 50. Fewer rounds than seeds means `next` always finds one.
  for (int round = 1; round < seeds.count; ++round) {
    int next = -1;
    for (int k = 0; k < seeds.count; ++k) {
      if (visited[k]) continue;
      if (next < 0 || seeds.entries[k].score > seeds.entries[next].score) next = k;
    }
    visited[next] = true;
    if (SeedsAgree(reference, second, seeds.entries[best], seeds.entries[next])) {
      return WrapU16((e + seeds.entries[next].score) / 2);
    }
  }
  return WrapU16(e / 2);
}

uint16_t ScoreTemplates(const PreparedReference& reference, const MatchList& second,
                        const NeighbourCodes& second_codes, uint16_t max_rotation, ScoreMode mode) {
  const bool full = mode == ScoreMode::kFull;
  const CandidateList candidates = CollectCandidates(reference, second, second_codes, max_rotation,
                                                     full ? kFullVoteTable : kQuickVoteTable);
  // Returned before the second mask is built, since too few candidates score 0 whatever the
  // regions look like.
  if (candidates.count < kMinimumCandidates) return 0;
  SeedList seeds = ChooseSeeds(candidates, reference.minutiae, second);
  if (seeds.count == 0) return 0;
  const RegionMask second_mask = BuildRegionMask(second);

  Alignment alignment(reference, second, second_mask, candidates, mode);
  const std::span<const int> variants =
      full ? std::span<const int>(kFullVariants) : std::span<const int>(kQuickVariants);
  for (int s = 0; s < seeds.count; ++s) {
    Seed& seed = seeds.entries[s];
    int32_t best = 0;
    // An alignment that fails the coverage test returns 0, so a seed's score is never negative and
    // fits the unsigned field.
    for (int variant : variants) best = std::max(best, alignment.Score(seed.i, seed.j, variant));
    seed.score = static_cast<uint32_t>(best);
  }
  return CombineSeeds(reference.minutiae, second, seeds);
}

}  // namespace

uint16_t ReferenceScore(std::span<const uint8_t, kTemplateBytes> reference,
                        std::span<const uint8_t, kTemplateBytes> second, uint16_t max_rotation,
                        ScoreMode mode) {
  // An unusable template on either side scores 0 and is not decoded.
  if (!IsUsableTemplate(reference) || !IsUsableTemplate(second)) return 0;
  const MatchList r = DecodeTemplate(reference);
  const MatchList q = DecodeTemplate(second);
  // On the heap because it holds a whole grid for each possible minutia. The two sides are not
  // prepared alike, R getting grids, counts and a mask and Q only codes, so swapping the arguments
  // can change the score.
  auto grids = std::make_unique<GridScratch>();
  BuildNeighbourhoods(r, *grids);
  NeighbourCodes codes;
  BuildNeighbourhoods(q, codes);
  const NeighbourCounts counts = CountNeighbours(r);
  const RegionMask mask = BuildRegionMask(r);
  return ScoreTemplates(PreparedReference{r, *grids, counts, mask}, q, codes, max_rotation, mode);
}

std::vector<uint8_t> ReferenceGrid(const MatchList& list, int i) {
  auto grids = std::make_unique<GridScratch>();
  BuildNeighbourhoods(list, *grids);
  return std::vector<uint8_t>((*grids)[i].begin(), (*grids)[i].end());
}

NeighbourCodes ReferenceCodes(const MatchList& list) {
  // Rows past list.count are not written by BuildNeighbourhoods and do not hold kNoCode unless
  // that is 0, so compare only the list's own rows.
  NeighbourCodes codes{};
  BuildNeighbourhoods(list, codes);
  return codes;
}

std::vector<uint8_t> ReferenceRegionMask(const MatchList& list) {
  const RegionMask mask = BuildRegionMask(list);
  return std::vector<uint8_t>(mask.begin(), mask.end());
}

uint16_t ReferenceGalleryScore(std::span<const uint8_t, kTemplateBytes> probe,
                               std::span<const uint8_t, kTemplateBytes> entry,
                               uint16_t max_rotation) {
  const uint16_t quick = ReferenceScore(probe, entry, max_rotation, ScoreMode::kQuick);
  // A quick score of 19 is returned as it is; from 20 the full score replaces it, even when the
  // full score is lower.
  if (quick < kQuickScreenScore) return quick;
  return ReferenceScore(probe, entry, max_rotation, ScoreMode::kFull);
}

}  // namespace oru::match::reference
