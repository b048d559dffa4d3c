#include "match/pair_votes.h"

#include <array>
#include <bit>

#include "base/int_math.h"
#include "match/neighbour_count.h"
#include "match/neighbourhoods.h"
#include "match/turn_points.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::match {

namespace {

constexpr int kIndexRows = kGridBins * kGridCells;

// The looked-up slots as rows of cells in the index's order: bit a of row bin * 40 + b is slot
// IndexSlot of cell (a, b) in that bin. Eight rows are looked at in every bin whatever the box's
// height (rows past it count no cells), so that the look-up is two vector steps whose end does not
// depend on the box; the rows past the last bin's are padding.
constexpr int kRowSteps = 8;
using PaddedQueriedRows = std::array<uint64_t, kIndexRows + kRowSteps>;
using RowHits = std::array<uint64_t, kRowSteps>;

// The looked-up cells of `cells` in the eight rows from `rows` into `hits`, none past row
// `height`; returns the rows that hold any as bits.
ORU_KERNEL_INLINE uint32_t FindRowHits(const uint64_t* rows, uint64_t cells, int height,
                                       RowHits& hits) {
  uint32_t found = 0;
  for (int step = 0; step < kRowSteps; ++step) {
    hits[step] = rows[step] & (step <= height ? cells : 0);
    found |= (hits[step] != 0 ? 1u : 0u) << step;
  }
  return found;
}

#if ORU_X86_VARIANTS
// The same as two vectors of four rows, the rows with cells read off by one compare each.
ORU_TARGET_AVX2 uint32_t FindRowHitsAvx2(const uint64_t* rows, uint64_t cells, int height,
                                         RowHits& hits) {
  const __m256i cell_mask = _mm256_set1_epi64x(static_cast<int64_t>(cells));
  const __m256i last = _mm256_set1_epi64x(height);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_andnot_si256(
      _mm256_cmpgt_epi64(_mm256_setr_epi64x(0, 1, 2, 3), last),
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows)), cell_mask));
  const __m256i high = _mm256_andnot_si256(
      _mm256_cmpgt_epi64(_mm256_setr_epi64x(4, 5, 6, 7), last),
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 4)), cell_mask));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits.data()), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits.data() + 4), high);
  const int empty = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(low, zero))) |
                    _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(high, zero))) << 4;
  return static_cast<uint32_t>(~empty) & 0xFFu;
}
#endif

// The cells of row b in bin `bin` (not yet taken modulo 8) that one of neighbour k's three boxes
// holds, as bits (runs[t]: the cells of box t), found without a branch on the box's ranges.
ORU_KERNEL_INLINE uint64_t CellsInBoxes(const TurnedBoxes& boxes,
                                        const std::array<uint64_t, kGridTurns>& runs, int k, int b,
                                        int bin) {
  uint64_t cells = 0;
  for (int t = 0; t < kGridTurns; ++t) {
    const int box = t * kGridBoxStride + k;
    const uint64_t holds = uint64_t{boxes.b_first[box] <= b} & uint64_t{b <= boxes.b_last[box]} &
                           uint64_t{boxes.bin_first[box] <= bin} &
                           uint64_t{bin <= boxes.bin_last[box]};
    cells |= runs[t] & (0 - holds);
  }
  return cells;
}

using RowFinder = uint32_t (*)(const uint64_t*, uint64_t, int, RowHits&);

constexpr int kBinMask = kGridBins - 1;
static_assert((kGridBins & kBinMask) == 0, "bins wrap by a mask");

// The looked-up cells of `cells` in rows b_first..b_last (the first eight of them) of bins
// bin_first..bin_last (one or two bins) into `hits`; returns the rows with any as bits
// second * 8 + step. Both bins are always looked at, the second one without cells when the range
// has one bin.
template <RowFinder Find>
ORU_KERNEL_INLINE uint32_t FindInRange(const PaddedQueriedRows& queried, int bin_first,
                                       int bin_last, int b_first, int b_last, uint64_t cells,
                                       std::array<RowHits, 2>& hits) {
  const std::array<uint64_t, 2> bin_cells{cells, cells & (0 - uint64_t{bin_last > bin_first})};
  uint32_t found = 0;
  for (int second = 0; second < 2; ++second) {
    const int row_first = ((bin_first + second) & kBinMask) * kGridCells;
    found |= Find(&queried[row_first + b_first], bin_cells[second], b_last - b_first, hits[second])
             << (second * kRowSteps);
  }
  return found;
}

// Neighbour k's votes in the rows `found` of FindInRange, a range from bin_first and b_first that
// holds its three boxes or one of them (rows_in_range[t]: the rows of that range box t holds, as
// RowsInBox gives them), visited in one loop, so that only the votes branch.
ORU_KERNEL_INLINE void VoteFoundRows(uint32_t found, const std::array<RowHits, 2>& hits,
                                     const std::array<uint64_t, kGridTurns>& runs,
                                     const std::array<uint32_t, kGridTurns>& rows_in_range,
                                     int bin_first, int b_first, ReferenceMinutiaSet voter,
                                     NeighbourhoodIndex& index) {
  // The first slot of row b_first of each of the two bins.
  const std::array<int, 2> first_slots{
      IndexSlot(bin_first & kBinMask) + b_first * kGridCells,
      IndexSlot((bin_first + 1) & kBinMask) + b_first * kGridCells};
  for (; found != 0; found &= found - 1) {
    const int bit = std::countr_zero(found);
    ReferenceMinutiaSet* row_slots =
        &index[first_slots[bit / kRowSteps] + bit % kRowSteps * kGridCells];
    uint64_t in_boxes = 0;
    for (int t = 0; t < kGridTurns; ++t) {
      in_boxes |= runs[t] & (0 - uint64_t{(rows_in_range[t] >> bit) & 1u});
    }
    for (uint64_t votes = hits[bit / kRowSteps][bit % kRowSteps] & in_boxes; votes != 0;
         votes &= votes - 1) {
      row_slots[std::countr_zero(votes)] |= voter;
    }
  }
}

// The votes of the same range in rows past the eighth, only in boxes taller than any in the data
// model.
ORU_KERNEL_INLINE void VoteRowsPastEighth(const PaddedQueriedRows& queried,
                                          const TurnedBoxes& boxes,
                                          const std::array<uint64_t, kGridTurns>& runs, int k,
                                          int bin_first, int bin_last, int b_first, int b_last,
                                          uint64_t cells, ReferenceMinutiaSet voter,
                                          NeighbourhoodIndex& index) {
  if (b_last - b_first < kRowSteps) return;
  const std::array<uint64_t, 2> bin_cells{cells, cells & (0 - uint64_t{bin_last > bin_first})};
  for (int second = 0; second < 2; ++second) {
    const int bin = bin_first + second;
    const int row_first = (bin & kBinMask) * kGridCells;
    for (int b = b_first + kRowSteps; b <= b_last; ++b) {
      ReferenceMinutiaSet* row_slots = &index[IndexSlot(bin & kBinMask) + b * kGridCells];
      for (uint64_t votes =
               queried[row_first + b] & bin_cells[second] & CellsInBoxes(boxes, runs, k, b, bin);
           votes != 0; votes &= votes - 1) {
        row_slots[std::countr_zero(votes)] |= voter;
      }
    }
  }
}

// The cells of a row of each of neighbour k's three boxes as bits.
ORU_KERNEL_INLINE std::array<uint64_t, kGridTurns> RunsOf(const TurnedBoxes& boxes, int k) {
  std::array<uint64_t, kGridTurns> runs;
  for (int t = 0; t < kGridTurns; ++t) {
    const int box = t * kGridBoxStride + k;
    const int a_first = boxes.a_first[box], a_last = boxes.a_last[box];
    runs[t] = a_first <= a_last ? GridCellRun(a_first, a_last) : 0;
  }
  return runs;
}

// Votes of one reference minutia's neighbours. The turns move a box by a cell at most, so their
// bounding box is looked at once; where a turn wraps the direction past 360 the bins of the turns
// lie a full turn apart and the boxes go one by one. The rows with looked-up cells of every
// bounding box are found first, so that the voting loop visits only the neighbours with some.
template <RowFinder Find>
ORU_KERNEL_INLINE void VoteNeighbours(const GridBoxes& grid_boxes, const PaddedQueriedRows& queried,
                                      ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  const TurnedBoxes& boxes = grid_boxes.turned;
  const BoundingBoxes& bounds = grid_boxes.bounding;
  std::array<std::array<RowHits, 2>, kGridBoxStride> hits;
  std::array<uint32_t, kGridBoxStride> found;
  uint32_t with_rows = 0;
  for (int k = 0; k < grid_boxes.neighbours; ++k) {
    if (bounds.bin_last[k] - bounds.bin_first[k] > 1) {
      const std::array<uint64_t, kGridTurns> runs = RunsOf(boxes, k);
      for (int t = 0; t < kGridTurns; ++t) {
        const int box = t * kGridBoxStride + k;
        if (runs[t] == 0) continue;
        std::array<uint32_t, kGridTurns> rows_in_box;
        for (int other = 0; other < kGridTurns; ++other) {
          const int other_box = other * kGridBoxStride + k;
          rows_in_box[other] = RowsInBox(boxes.b_first[box], boxes.bin_first[box],
                                         boxes.b_first[other_box], boxes.b_last[other_box],
                                         boxes.bin_first[other_box], boxes.bin_last[other_box]);
        }
        std::array<RowHits, 2> box_hits;
        const uint32_t box_found =
            FindInRange<Find>(queried, boxes.bin_first[box], boxes.bin_last[box],
                              boxes.b_first[box], boxes.b_last[box], runs[t], box_hits);
        VoteFoundRows(box_found, box_hits, runs, rows_in_box, boxes.bin_first[box],
                      boxes.b_first[box], voter, index);
        VoteRowsPastEighth(queried, boxes, runs, k, boxes.bin_first[box], boxes.bin_last[box],
                           boxes.b_first[box], boxes.b_last[box], runs[t], voter, index);
      }
      continue;
    }
    if (bounds.a_first[k] > bounds.a_last[k]) continue;
    const uint64_t cells = GridCellRun(bounds.a_first[k], bounds.a_last[k]);
    found[k] = FindInRange<Find>(queried, bounds.bin_first[k], bounds.bin_last[k],
                                 bounds.b_first[k], bounds.b_last[k], cells, hits[k]);
    with_rows |= uint32_t{found[k] != 0} << k;
    if (bounds.b_last[k] - bounds.b_first[k] >= kRowSteps) {
      VoteRowsPastEighth(queried, boxes, RunsOf(boxes, k), k, bounds.bin_first[k],
                         bounds.bin_last[k], bounds.b_first[k], bounds.b_last[k], cells, voter,
                         index);
    }
  }
  for (; with_rows != 0; with_rows &= with_rows - 1) {
    const int k = std::countr_zero(with_rows);
    const std::array<uint32_t, kGridTurns> rows_in_bounds{
        grid_boxes.rows_in_bounds[k], grid_boxes.rows_in_bounds[kGridBoxStride + k],
        grid_boxes.rows_in_bounds[2 * kGridBoxStride + k]};
    VoteFoundRows(found[k], hits[k], RunsOf(boxes, k), rows_in_bounds, bounds.bin_first[k],
                  bounds.b_first[k], voter, index);
  }
}

void VoteNeighboursPlain(const GridBoxes& boxes, const PaddedQueriedRows& queried,
                         ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  VoteNeighbours<FindRowHits>(boxes, queried, voter, index);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void VoteNeighboursSse2(const GridBoxes& boxes, const PaddedQueriedRows& queried,
                                        ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  VoteNeighbours<FindRowHits>(boxes, queried, voter, index);
}

ORU_TARGET_AVX2 void VoteNeighboursAvx2(const GridBoxes& boxes, const PaddedQueriedRows& queried,
                                        ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  VoteNeighbours<FindRowHitsAvx2>(boxes, queried, voter, index);
}
#endif

}  // namespace

void BuildPairVotes(const MatchList& reference, const MinutiaColumns& columns,
                    const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index, NeighbourCounts& counts, Isa isa) {
  static_assert(
      IndexSlot(5 * kGridRowStride + 3 * kGridBins + 6) == (6 * kGridCells + 5) * kGridCells + 3,
      "slot of cell (a, b) in a bin = row (bin * 40 + b) * 40 + a");
  PaddedQueriedRows queried{};
  for (int j = 0; j < second_count; ++j) {
    for (int k = 0; k < code_counts[j]; ++k) {
      const uint16_t slot = code_slots[j][k];
      queried[slot / kGridCells] |= uint64_t{1} << (slot % kGridCells);
      index[slot] = 0;
    }
  }
  GridBoxes boxes;
  for (int i = 0; i < reference.count; ++i) {
    BuildGridBoxes(reference, columns, i, boxes, isa);
    counts[i] = NeighbourCountOf(boxes.within);
    const ReferenceMinutiaSet voter = ReferenceMinutiaSet{1} << i;
#if ORU_X86_VARIANTS
    if (isa == Isa::kAvx2) {
      VoteNeighboursAvx2(boxes, queried, voter, index);
      continue;
    }
    if (isa == Isa::kSse2) {
      VoteNeighboursSse2(boxes, queried, voter, index);
      continue;
    }
#endif
    VoteNeighboursPlain(boxes, queried, voter, index);
  }
}

void BuildPairVotes(const MatchList& reference, const MinutiaColumns& columns,
                    const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index, NeighbourCounts& counts) {
  BuildPairVotes(reference, columns, code_slots, code_counts, second_count, index, counts,
                 ActiveIsa());
}

}  // namespace oru::match
