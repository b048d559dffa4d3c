#include "match/neighbourhoods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "base/int_math.h"
#include "match/match_tables.h"
#include "match/turn_points.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::match {

namespace {

constexpr int kMaxCollected = 25;
constexpr int kWindowCentre = 99;
constexpr int kCellPixels = 5;
constexpr int kBinDegrees = 45;
constexpr int kBinTolerance = 13;

struct Neighbour {
  int index;
  int32_t distance_squared;  // 0 at the centre's position
};

struct NeighbourSet {
  std::array<Neighbour, kMaxCollected> entries;
  int count = 0;
};

// The first 25 other minutiae within 99 pixels, in list order.
ORU_KERNEL_INLINE NeighbourSet CollectNeighbours(const MatchList& list,
                                                 const MinutiaColumns& columns, int centre) {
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

// The set bits of every byte value (the library does not assume a popcount instruction).
constexpr std::array<uint8_t, 256> MakeBitsInByte() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    table[byte] = static_cast<uint8_t>(std::popcount(unsigned(byte)));
  return table;
}
constexpr std::array<uint8_t, 256> kBitsInByte = MakeBitsInByte();

// Grid form: the neighbours CollectNeighbours would give, as the set of their places in the
// list, and their squared distances by place (0 past the list). Returns the count.
ORU_KERNEL_INLINE int CollectForGrid(const MatchList& list, const MinutiaColumns& columns,
                                     int centre, uint64_t& within,
                                     std::array<int32_t, kColumnLength>& distances) {
  const MatchMinutia& c = list.minutiae[centre];
  distances.fill(0);
  within = DistancesWithin(columns, list.count, c.y, c.x, kNeighbourRadiusSquared, distances) &
           ~(uint64_t{1} << centre);
  int count = 0;
  for (int byte = 0; byte < kColumnLength / 8; ++byte)
    count += kBitsInByte[(within >> (8 * byte)) & 0xFF];
  if (count > kMaxCollected) {
    // Rare: only the first 25 in list order are collected.
    uint64_t beyond = within;
    for (int n = 0; n < kMaxCollected; ++n) beyond &= beyond - 1;
    within ^= beyond;
    count = kMaxCollected;
  }
  return count;
}

// Grid form: drops the farthest neighbour (the earlier in list order on ties) while more than 12
// remain and the last one dropped lay beyond 60 pixels (beyond 80 once 15 or fewer remain); returns
// the neighbours of `within` kept. Only the few neighbours dropped are looked for, each the largest
// of keys that order by distance and then by list order, earlier first, one key for every place
// in the list, so that the search runs a fixed number of vector steps.
ORU_KERNEL_INLINE uint64_t ThinForGrid(uint64_t within, int count, int centre,
                                       const std::array<int32_t, kColumnLength>& distances) {
  const auto keep_thinning = [](int remaining, int32_t f) {
    return remaining > 12 && f > 3600 && (remaining > 15 || f > 6400);
  };
  constexpr int kOrderBits = 6;
  static_assert(kColumnLength <= 1 << kOrderBits);
  constexpr int32_t kLastOrder = (1 << kOrderBits) - 1;
  if (!keep_thinning(count, kNeighbourRadiusSquared)) return within;
  // The places of `within` are those within the radius, but the centre and places past the
  // last collected one; -1 marks every other key.
  const int last = static_cast<int>(std::bit_width(within)) - 1;
  std::array<int32_t, kColumnLength> keys;
  for (int j = 0; j < kColumnLength; ++j) {
    const bool collected = distances[j] <= kNeighbourRadiusSquared && j != centre && j <= last;
    keys[j] = collected ? distances[j] << kOrderBits | (kLastOrder - j) : -1;
  }
  uint64_t kept = within;
  int remaining = count;
  int32_t f = kNeighbourRadiusSquared;
  while (keep_thinning(remaining, f)) {
    int32_t largest = -1;
    for (int j = 0; j < kColumnLength; ++j) largest = largest > keys[j] ? largest : keys[j];
    const int farthest = kLastOrder - (largest & kLastOrder);
    f = distances[farthest];
    kept &= ~(uint64_t{1} << farthest);
    keys[farthest] = -1;
    --remaining;
  }
  return kept;
}

// Code form: the same thinning with its own rule (drop while more than 8 remain, or more than 6
// and the last one dropped lay beyond 80 pixels). It keeps at most eight and only looks at the
// nine nearest, so those are found by insertion instead of ordering every neighbour. Returns the
// set of entries kept.
ORU_KERNEL_INLINE uint32_t KeptForCodes(const NeighbourSet& set) {
  constexpr int kNearest = 9;
  constexpr int kKeptWhenCrowded = 8;
  constexpr int kFewest = 6;
  constexpr int32_t kFarSquared = 6400;
  const int count = set.count;
  if (count <= kFewest) return (uint32_t{1} << count) - 1;
  const auto distance = [&set](int k) { return set.entries[k].distance_squared; };
  // Entries of the nearest, by distance; of equal distances the later one first, as the thinning
  // drops the earlier one first. Each entry's place is the number of entries ordered before it,
  // counted for all entries at once without a branch on the distances; the entries past the
  // nearest share one spare place.
  constexpr int kOrderBits = 5;
  constexpr int kLanes = 1 << kOrderBits;
  static_assert(kMaxCollected <= kLanes);
  std::array<int32_t, kLanes> keys;
  for (int k = 0; k < kLanes; ++k) {
    keys[k] = k < count ? distance(k) << kOrderBits | (kLanes - 1 - k) : INT32_MAX;
  }
  std::array<int32_t, kLanes> places{};
  for (int m = 0; m < count; ++m) {
    for (int k = 0; k < kLanes; ++k) places[k] += keys[m] < keys[k] ? 1 : 0;
  }
  std::array<int, kNearest + 1> nearest;
  for (int k = 0; k < count; ++k) nearest[std::min(places[k], kNearest)] = k;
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

// The kept neighbours of one centre as columns: offsets from the centre, directions and position
// tolerances, zero in the eight lanes past `count` (so up to the next whole eight-lane step; a
// spare step holds them).
struct KeptNeighbours {
  alignas(32) std::array<int32_t, kGridBoxStride + 8> dx;
  alignas(32) std::array<int32_t, kGridBoxStride + 8> dy;
  alignas(32) std::array<int32_t, kGridBoxStride + 8> direction;
  alignas(32) std::array<int32_t, kGridBoxStride + 8> tolerance;
  int count = 0;
};
static_assert(kMaxCollected <= kGridBoxStride && kGridBoxStride % 8 == 0);

// The three turns of a centre's grid, as angles and Q9 cosines and sines.
struct GridTurns {
  std::array<int32_t, kGridTurns> phi;
  std::array<Q9Turn, kGridTurns> q9;
};

// The bounding ranges of the three turns' ranges of neighbours 0..steps-1.
ORU_KERNEL_INLINE void Bound(int steps,
                             const std::array<int32_t, kGridTurns * kGridBoxStride>& first,
                             const std::array<int32_t, kGridTurns * kGridBoxStride>& last,
                             std::array<int32_t, kGridBoxStride>& bound_first,
                             std::array<int32_t, kGridBoxStride>& bound_last) {
  constexpr int kMiddle = kGridBoxStride, kLast = 2 * kGridBoxStride;
  // Values, not std::min's references, so that the loop vectorises.
  for (int k = 0; k < steps; ++k) {
    const int32_t first_of_two = first[k] < first[k + kMiddle] ? first[k] : first[k + kMiddle];
    const int32_t last_of_two = last[k] > last[k + kMiddle] ? last[k] : last[k + kMiddle];
    bound_first[k] = first_of_two < first[k + kLast] ? first_of_two : first[k + kLast];
    bound_last[k] = last_of_two > last[k + kLast] ? last_of_two : last[k + kLast];
  }
}

// Quotients by the cell size and by the bin width as a multiply and a shift, which vectorise
// where a division does not. Exact over the ranges asserted below, far wider than the boxes reach:
// turned positions lie within about 100 pixels of the window's centre, tolerances below 17, and
// relative directions (0..511 turned by 0..359 degrees, less a full turn from 360) within 0..510.
constexpr int32_t kFifthFactor = 52'429;  // ceil(2^18 / 5)
constexpr int kFifthShift = 18;
constexpr int32_t kBinFactor = 1'457;  // ceil(2^16 / 45)
constexpr int kBinShift = 16;

// TruncDiv32(value, kCellPixels) for |value| < 2048.
constexpr int32_t CellOf(int32_t value) {
  const int32_t magnitude = value < 0 ? -value : value;
  const int32_t quotient = (magnitude * kFifthFactor) >> kFifthShift;
  return value < 0 ? -quotient : quotient;
}

// FloorDiv32(value, kBinDegrees) for -kBinDegrees <= value < 2048.
constexpr int32_t BinOf(int32_t value) {
  return (((value + kBinDegrees) * kBinFactor) >> kBinShift) - 1;
}

constexpr bool QuotientsExact() {
  for (int32_t value = -2047; value < 2048; ++value) {
    if (CellOf(value) != TruncDiv32(value, kCellPixels)) return false;
    if (value >= -kBinDegrees && BinOf(value) != FloorDiv32(value, kBinDegrees)) return false;
  }
  return true;
}
static_assert(kCellPixels == 5 && kBinDegrees == 45 && QuotientsExact());

// Every kept neighbour turned by every turn, and its tolerance box: cells within a tolerance
// growing with distance, bins within 13 degrees; then the bounding box of each neighbour's three.
ORU_KERNEL_INLINE void TurnIntoBoxes(const KeptNeighbours& kept, const GridTurns& turns,
                                     GridBoxes& boxes) {
  const int steps = (kept.count + 7) / 8 * 8;
  TurnedBoxes& turned = boxes.turned;
  for (int t = 0; t < kGridTurns; ++t) {
    const int32_t phi = turns.phi[t];
    const int32_t c9 = turns.q9[t].c9;
    const int32_t s9 = turns.q9[t].s9;
    const int first = t * kGridBoxStride;
    for (int k = 0; k < steps; ++k) {
      const int32_t dx = kept.dx[k];
      const int32_t dy = kept.dy[k];
      const int32_t tolerance = kept.tolerance[k];
      const int32_t a = ShiftRightArith32(c9 * dx - s9 * dy, 9) + kWindowCentre;
      const int32_t b = ShiftRightArith32(s9 * dx + c9 * dy, 9) + kWindowCentre;
      int32_t r = kept.direction[k] + phi;
      r = r >= 360 ? r - 360 : r;
      turned.a_first[first + k] = std::max(CellOf(a - tolerance), 0);
      turned.a_last[first + k] = std::min(CellOf(a + tolerance), kGridCells - 1);
      turned.b_first[first + k] = std::max(CellOf(b - tolerance), 0);
      turned.b_last[first + k] = std::min(CellOf(b + tolerance), kGridCells - 1);
      turned.bin_first[first + k] = BinOf(r - kBinTolerance);
      turned.bin_last[first + k] = BinOf(r + kBinTolerance);
    }
  }
  Bound(steps, turned.a_first, turned.a_last, boxes.bounding.a_first, boxes.bounding.a_last);
  Bound(steps, turned.b_first, turned.b_last, boxes.bounding.b_first, boxes.bounding.b_last);
  Bound(steps, turned.bin_first, turned.bin_last, boxes.bounding.bin_first,
        boxes.bounding.bin_last);
  const BoundingBoxes& bounding = boxes.bounding;
  for (int t = 0; t < kGridTurns; ++t) {
    const int first = t * kGridBoxStride;
    for (int k = 0; k < steps; ++k) {
      boxes.rows_in_bounds[first + k] = RowsInBox(
          bounding.b_first[k], bounding.bin_first[k], turned.b_first[first + k],
          turned.b_last[first + k], turned.bin_first[first + k], turned.bin_last[first + k]);
    }
  }
}

// The neighbours at `places` of `columns` but those at the centre's position (distance 0), in
// list order, as columns of `kept`. Every neighbour is written at the next place, which only one
// apart from the centre takes; the padding overwrites what one at the centre's position left.
ORU_KERNEL_INLINE void KeepNeighbours(const MinutiaColumns& columns, [[maybe_unused]] int count,
                                      int32_t y, int32_t x, uint64_t places,
                                      const std::array<int32_t, kColumnLength>& distances,
                                      KeptNeighbours& kept) {
  for (uint64_t rest = places; rest != 0; rest &= rest - 1) {
    const int j = std::countr_zero(rest);
    kept.dx[kept.count] = columns.x[j] - x;
    kept.dy[kept.count] = columns.y[j] - y;
    kept.direction[kept.count] = columns.direction[j];
    kept.tolerance[kept.count] = kToleranceTable[distances[j]];
    kept.count += distances[j] != 0 ? 1 : 0;
  }
}

#if ORU_X86_VARIANTS
// The set bits of every byte value, packed one a byte from the lowest.
constexpr std::array<uint64_t, 256> MakeBytePositions() {
  std::array<uint64_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    int count = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (((byte >> bit) & 1) == 0) continue;
      table[byte] |= uint64_t(bit) << (8 * count++);
    }
  }
  return table;
}
constexpr std::array<uint64_t, 256> kBytePositions = MakeBytePositions();

// The same eight places at a time: the lanes kept are moved to the front by one permutation,
// written whole, and the next step starts past the last kept one.
ORU_TARGET_AVX2 void KeepNeighboursAvx2(const MinutiaColumns& columns, int count, int32_t y,
                                        int32_t x, uint64_t places,
                                        const std::array<int32_t, kColumnLength>& distances,
                                        KeptNeighbours& kept) {
  const __m256i centre_y = _mm256_set1_epi32(y);
  const __m256i centre_x = _mm256_set1_epi32(x);
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) std::array<int32_t, kGridBoxStride + 8> kept_distances;
  int kept_count = 0;
  for (int first = 0; first < count; first += 8) {
    const __m256i distance =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&distances[first]));
    const uint32_t at_centre = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(distance, zero))));
    const uint32_t byte = static_cast<uint32_t>(places >> first) & ~at_centre & 0xFFu;
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kBytePositions[byte])));
    const __m256i dx = _mm256_sub_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&columns.x[first])), centre_x);
    const __m256i dy = _mm256_sub_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&columns.y[first])), centre_y);
    const __m256i direction =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&columns.direction[first]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&kept.dx[kept_count]),
                        _mm256_permutevar8x32_epi32(dx, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&kept.dy[kept_count]),
                        _mm256_permutevar8x32_epi32(dy, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&kept.direction[kept_count]),
                        _mm256_permutevar8x32_epi32(direction, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&kept_distances[kept_count]),
                        _mm256_permutevar8x32_epi32(distance, order));
    kept_count += kBitsInByte[byte];
  }
  for (int k = 0; k < kept_count; ++k) kept.tolerance[k] = kToleranceTable[kept_distances[k]];
  kept.count = kept_count;
}
#endif

using NeighbourKeeper = void (*)(const MinutiaColumns&, int, int32_t, int32_t, uint64_t,
                                 const std::array<int32_t, kColumnLength>&, KeptNeighbours&);

// BuildGridBoxes, instantiated once per instruction set below.
template <NeighbourKeeper Keep>
ORU_KERNEL_INLINE void BuildBoxes(const MatchList& list, const MinutiaColumns& columns, int centre,
                                  GridBoxes& boxes) {
  constexpr std::array<int, kGridTurns> kTurnOffsets{-2, 0, 2};
  const MatchMinutia& c = list.minutiae[centre];
  uint64_t within;
  std::array<int32_t, kColumnLength> distances;
  boxes.within = CollectForGrid(list, columns, centre, within, distances);
  KeptNeighbours kept;
  Keep(columns, list.count, c.y, c.x, ThinForGrid(within, boxes.within, centre, distances),
       distances, kept);
  // One column at a time, so that each is one vector store.
  for (std::array<int32_t, kGridBoxStride + 8>* column :
       {&kept.dx, &kept.dy, &kept.direction, &kept.tolerance}) {
    std::fill_n(column->begin() + kept.count, 8, 0);
  }
  GridTurns turns;
  for (int t = 0; t < kGridTurns; ++t) {
    turns.phi[t] = TurnAngle(c.direction, kTurnOffsets[t]);
    const int phi = turns.phi[t];
    turns.q9[t] = phi >= 0 && phi < 360 ? kTurnTable[phi] : Q9CosSin(phi);
  }
  boxes.neighbours = kept.count;
  TurnIntoBoxes(kept, turns, boxes);
}

void BuildBoxesPlain(const MatchList& list, const MinutiaColumns& columns, int centre,
                     GridBoxes& boxes) {
  BuildBoxes<KeepNeighbours>(list, columns, centre, boxes);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void BuildBoxesSse2(const MatchList& list, const MinutiaColumns& columns,
                                    int centre, GridBoxes& boxes) {
  BuildBoxes<KeepNeighbours>(list, columns, centre, boxes);
}

ORU_TARGET_AVX2 void BuildBoxesAvx2(const MatchList& list, const MinutiaColumns& columns,
                                    int centre, GridBoxes& boxes) {
  BuildBoxes<KeepNeighboursAvx2>(list, columns, centre, boxes);
}
#endif

// Marks every cell and bin of box `box` (bins wrap around the 8 bins of the cell).
void MarkGrid(const TurnedBoxes& boxes, int box, GridRows& grid) {
  const int a_first = boxes.a_first[box], a_last = boxes.a_last[box];
  const int b_first = boxes.b_first[box], b_last = boxes.b_last[box];
  if (a_first > a_last || b_first > b_last) return;
  const uint64_t cells = GridCellRun(a_first, a_last);
  grid.rows |= GridCellRun(b_first, b_last);
  for (int bin = boxes.bin_first[box]; bin <= boxes.bin_last[box]; ++bin) {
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

// Marks the tolerant grid of minutia i into `grid`.
void MarkMinutiaGrid(const MatchList& list, const MinutiaColumns& columns, int i, Isa isa,
                     GridBoxes& boxes, GridRows& grid) {
  BuildGridBoxes(list, columns, i, boxes, isa);
  for (int t = 0; t < kGridTurns; ++t) {
    for (int k = 0; k < boxes.neighbours; ++k) MarkGrid(boxes.turned, t * kGridBoxStride + k, grid);
  }
}

uint16_t CodeOf(const TurnedNeighbour& turned) {
  return static_cast<uint16_t>(TruncDiv32(turned.r, kBinDegrees) +
                               kGridBins * TruncDiv32(turned.a, kCellPixels) +
                               kGridRowStride * TruncDiv32(turned.b, kCellPixels));
}

// The code form's work for every minutia, instantiated once per instruction set below, so that
// the ordering of each minutia's neighbours runs in the widest vectors.
ORU_KERNEL_INLINE void BuildCodes(const MatchList& list, NeighbourCodes& codes) {
  const MinutiaColumns columns = ColumnsOf(list);
  for (int i = 0; i < list.count; ++i) {
    const MatchMinutia& centre = list.minutiae[i];
    const NeighbourSet set = CollectNeighbours(list, columns, i);
    const uint32_t kept = KeptForCodes(set);
    MinutiaCodes& slots = codes[i];
    slots.fill(kNoCode);
    int filled = 0;
    const int phi = TurnAngle(centre.direction, 0);
    // A neighbour at the centre's own position codes nothing.
    uint32_t apart = 0;
    for (int k = 0; k < set.count; ++k) {
      apart |= (set.entries[k].distance_squared != 0 ? 1u : 0u) << k;
    }
    for (uint32_t coded = kept & apart; coded != 0; coded &= coded - 1) {
      const Neighbour& neighbour = set.entries[std::countr_zero(coded)];
      slots[filled++] = CodeOf(TurnNeighbour(centre, list.minutiae[neighbour.index], phi));
    }
  }
}

void BuildCodesPlain(const MatchList& list, NeighbourCodes& codes) { BuildCodes(list, codes); }

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void BuildCodesSse2(const MatchList& list, NeighbourCodes& codes) {
  BuildCodes(list, codes);
}

ORU_TARGET_AVX2 void BuildCodesAvx2(const MatchList& list, NeighbourCodes& codes) {
  BuildCodes(list, codes);
}
#endif

}  // namespace

void BuildGridBoxes(const MatchList& list, const MinutiaColumns& columns, int centre,
                    GridBoxes& boxes, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return BuildBoxesAvx2(list, columns, centre, boxes);
  if (isa == Isa::kSse2) return BuildBoxesSse2(list, columns, centre, boxes);
#endif
  (void)isa;
  BuildBoxesPlain(list, columns, centre, boxes);
}

void BuildGridBoxes(const MatchList& list, const MinutiaColumns& columns, int centre,
                    GridBoxes& boxes) {
  BuildGridBoxes(list, columns, centre, boxes, ActiveIsa());
}

void BuildNeighbourhoods(const MatchList& list, NeighbourhoodIndex& index) {
  index.fill(0);
  GridRows grid{};
  GridBoxes boxes;
  const MinutiaColumns columns = ColumnsOf(list);
  const Isa isa = ActiveIsa();
  for (int i = 0; i < list.count; ++i) {
    MarkMinutiaGrid(list, columns, i, isa, boxes, grid);
    AddToIndex(grid, ReferenceMinutiaSet{1} << i, index);
  }
}

void BuildGrid(const MatchList& list, const MinutiaColumns& columns, int i, GridRows& grid) {
  grid = GridRows{};
  GridBoxes boxes;
  MarkMinutiaGrid(list, columns, i, ActiveIsa(), boxes, grid);
}

void IndexGrids(const ReferenceGrids& grids, int count, int first_row, int end_row,
                NeighbourhoodIndex& index) {
  std::fill(index.begin() + first_row * kGridCells, index.begin() + end_row * kGridCells, 0);
  for (int row = first_row; row < end_row; ++row) {
    const int bin = row / kGridCells, b = row % kGridCells;
    ReferenceMinutiaSet* slots = &index[IndexSlot(bin) + b * kGridCells];
    for (int i = 0; i < count; ++i) {
      for (uint64_t cells = grids[i].cells[bin][b]; cells != 0; cells &= cells - 1) {
        slots[std::countr_zero(cells)] |= ReferenceMinutiaSet{1} << i;
      }
    }
  }
}

void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return BuildCodesAvx2(list, codes);
  if (isa == Isa::kSse2) return BuildCodesSse2(list, codes);
#endif
  (void)isa;
  BuildCodesPlain(list, codes);
}

void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes) {
  BuildNeighbourhoods(list, codes, ActiveIsa());
}

}  // namespace oru::match
