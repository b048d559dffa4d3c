#include "match/pair_votes.h"

#include <algorithm>
#include <bit>

#include "base/int_math.h"
#include "match/neighbourhoods.h"
#include "match/turn_points.h"

namespace oru::match {

namespace {

constexpr int kIndexRows = kGridBins * kGridCells;

// The looked-up slots as rows of cells in the index's order: bit a of row bin * 40 + b is slot
// IndexSlot of cell (a, b) in that bin.
using QueriedRows = std::array<uint64_t, kIndexRows>;

// Adds `voter` to the looked-up slots inside box `box`.
void VoteInBox(const GridBoxes& boxes, int box, const QueriedRows& queried,
               ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  const int a_first = boxes.a_first[box], a_last = boxes.a_last[box];
  const int b_first = boxes.b_first[box], b_last = boxes.b_last[box];
  if (a_first > a_last || b_first > b_last) return;
  const uint64_t cells = GridCellRun(a_first, a_last);
  for (int bin = boxes.bin_first[box]; bin <= boxes.bin_last[box]; ++bin) {
    const int row_first = FloorMod32(bin, kGridBins) * kGridCells;
    for (int row = row_first + b_first; row <= row_first + b_last; ++row) {
      for (uint64_t hits = queried[row] & cells; hits != 0; hits &= hits - 1) {
        index[row * kGridCells + std::countr_zero(hits)] |= voter;
      }
    }
  }
}

bool InBox(const GridBoxes& boxes, int box, int a, int b, int bin) {
  return boxes.a_first[box] <= a && a <= boxes.a_last[box] && boxes.b_first[box] <= b &&
         b <= boxes.b_last[box] && boxes.bin_first[box] <= bin && bin <= boxes.bin_last[box];
}

// Adds `voter` to the looked-up slots inside the three boxes of neighbour k. The turns move a box
// by a cell at most, so the slots inside their bounding box are found once and each is tested
// against the three; where a turn wraps the direction past 360 the bins differ by a full turn and
// the boxes go one by one.
void VoteForNeighbour(const GridBoxes& boxes, int k, const QueriedRows& queried,
                      ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  constexpr int kMiddle = kGridBoxStride, kLast = 2 * kGridBoxStride;
  const int bin_first =
      std::min({boxes.bin_first[k], boxes.bin_first[k + kMiddle], boxes.bin_first[k + kLast]});
  const int bin_last =
      std::max({boxes.bin_last[k], boxes.bin_last[k + kMiddle], boxes.bin_last[k + kLast]});
  if (bin_last - bin_first > 1) {
    for (int t = 0; t < kGridTurns; ++t)
      VoteInBox(boxes, k + t * kGridBoxStride, queried, voter, index);
    return;
  }
  const int a_first =
      std::min({boxes.a_first[k], boxes.a_first[k + kMiddle], boxes.a_first[k + kLast]});
  const int a_last =
      std::max({boxes.a_last[k], boxes.a_last[k + kMiddle], boxes.a_last[k + kLast]});
  const int b_first =
      std::min({boxes.b_first[k], boxes.b_first[k + kMiddle], boxes.b_first[k + kLast]});
  const int b_last =
      std::max({boxes.b_last[k], boxes.b_last[k + kMiddle], boxes.b_last[k + kLast]});
  if (a_first > a_last || b_first > b_last) return;
  const uint64_t cells = GridCellRun(a_first, a_last);
  for (int bin = bin_first; bin <= bin_last; ++bin) {
    const int row_first = FloorMod32(bin, kGridBins) * kGridCells;
    for (int b = b_first; b <= b_last; ++b) {
      const int row = row_first + b;
      for (uint64_t hits = queried[row] & cells; hits != 0; hits &= hits - 1) {
        const int a = std::countr_zero(hits);
        if (InBox(boxes, k, a, b, bin) || InBox(boxes, k + kMiddle, a, b, bin) ||
            InBox(boxes, k + kLast, a, b, bin)) {
          index[row * kGridCells + a] |= voter;
        }
      }
    }
  }
}

}  // namespace

void BuildPairVotes(const MatchList& reference, const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index) {
  static_assert(
      IndexSlot(5 * kGridRowStride + 3 * kGridBins + 6) == (6 * kGridCells + 5) * kGridCells + 3,
      "slot of cell (a, b) in a bin = row (bin * 40 + b) * 40 + a");
  QueriedRows queried{};
  for (int j = 0; j < second_count; ++j) {
    for (int k = 0; k < code_counts[j]; ++k) {
      const uint16_t slot = code_slots[j][k];
      queried[slot / kGridCells] |= uint64_t{1} << (slot % kGridCells);
      index[slot] = 0;
    }
  }
  const MinutiaColumns columns = ColumnsOf(reference);
  const Isa isa = ActiveIsa();
  GridBoxes boxes;
  for (int i = 0; i < reference.count; ++i) {
    BuildGridBoxes(reference, columns, i, boxes, isa);
    const ReferenceMinutiaSet voter = ReferenceMinutiaSet{1} << i;
    for (int k = 0; k < boxes.neighbours; ++k) VoteForNeighbour(boxes, k, queried, voter, index);
  }
}

}  // namespace oru::match
