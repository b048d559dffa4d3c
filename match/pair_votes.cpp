#include "match/pair_votes.h"

#include <algorithm>
#include <bit>

#include "base/int_math.h"
#include "match/neighbourhoods.h"
#include "match/turn_points.h"

namespace oru::match {

namespace {

constexpr int kIndexRows = kGridBins * kGridCells;

// A row of looked-up cells that may lie inside a neighbour's boxes, packed: the cells (bits
// 0..39), the index row bin * 40 + b, the neighbour, whether the row lies in the second bin of its
// range, and the range's box (a turn, or kBounding for the neighbour's bounding box).
using RowHits = uint64_t;
constexpr uint64_t kCellsMask = (uint64_t{1} << kGridCells) - 1;
constexpr int kRowShift = 40;
constexpr int kNeighbourShift = 49;
constexpr int kSecondBinShift = 54;
constexpr int kRangeShift = 55;
constexpr int kBounding = 3;

// Rows collected before they are tested, and the most one neighbour adds: a box spans at most
// two bins, and three boxes or one bounding box of two bins at most 40 rows each.
constexpr int kMaxRowHits = 512;
constexpr int kMostRowsOfNeighbour = kGridTurns * 2 * kGridCells;
using RowHitsList = std::array<RowHits, kMaxRowHits>;

// The looked-up slots as rows of cells in the index's order: bit a of row bin * 40 + b is slot
// IndexSlot of cell (a, b) in that bin. Eight rows are looked at in every bin whatever the box's
// height (rows past it count no cells), so that the loop's end does not depend on the box; the
// rows past the last bin's are padding.
constexpr int kRowSteps = 8;
using PaddedQueriedRows = std::array<uint64_t, kIndexRows + kRowSteps>;

// Appends the looked-up cells of `cells` in rows b_first..b_last of bins bin_first..bin_last (one
// or two bins) of range `range`; rows without any are written but not counted, so that no branch
// depends on the cells.
int AppendRows(const PaddedQueriedRows& queried, int neighbour, int range, int bin_first,
               int bin_last, int b_first, int b_last, uint64_t cells, RowHitsList& rows,
               int count) {
  const uint64_t tag = static_cast<uint64_t>(neighbour) << kNeighbourShift |
                       static_cast<uint64_t>(range) << kRangeShift;
  for (int bin = bin_first; bin <= bin_last; ++bin) {
    const int row_first = FloorMod32(bin, kGridBins) * kGridCells;
    const uint64_t bin_tag = tag | static_cast<uint64_t>(bin - bin_first) << kSecondBinShift;
    for (int step = 0; step < kRowSteps; ++step) {
      const int b = b_first + step;
      const uint64_t hits = queried[row_first + b] & (b <= b_last ? cells : 0);
      rows[count] = hits | static_cast<uint64_t>(row_first + b) << kRowShift | bin_tag;
      count += hits != 0 ? 1 : 0;
    }
    for (int b = b_first + kRowSteps; b <= b_last; ++b) {
      const uint64_t hits = queried[row_first + b] & cells;
      rows[count] = hits | static_cast<uint64_t>(row_first + b) << kRowShift | bin_tag;
      count += hits != 0 ? 1 : 0;
    }
  }
  return count;
}

// The rows of neighbour k's three boxes. The turns move a box by a cell at most, so their
// bounding box is looked at once; where a turn wraps the direction past 360 the bins of the
// turns lie a full turn apart and the boxes go one by one.
int AppendNeighbourRows(const GridBoxes& grid_boxes, int k, const PaddedQueriedRows& queried,
                        RowHitsList& rows, int count) {
  const TurnedBoxes& boxes = grid_boxes.turned;
  const BoundingBoxes& bounds = grid_boxes.bounding;
  if (bounds.bin_last[k] - bounds.bin_first[k] > 1) {
    for (int box = k; box < kGridTurns * kGridBoxStride; box += kGridBoxStride) {
      if (boxes.a_first[box] > boxes.a_last[box]) continue;
      count = AppendRows(queried, k, box / kGridBoxStride, boxes.bin_first[box],
                         boxes.bin_last[box], boxes.b_first[box], boxes.b_last[box],
                         GridCellRun(boxes.a_first[box], boxes.a_last[box]), rows, count);
    }
    return count;
  }
  if (bounds.a_first[k] > bounds.a_last[k]) return count;
  return AppendRows(queried, k, kBounding, bounds.bin_first[k], bounds.bin_last[k],
                    bounds.b_first[k], bounds.b_last[k],
                    GridCellRun(bounds.a_first[k], bounds.a_last[k]), rows, count);
}

bool InBox(const TurnedBoxes& boxes, int box, int a, int b, int bin) {
  return boxes.a_first[box] <= a && a <= boxes.a_last[box] && boxes.b_first[box] <= b &&
         b <= boxes.b_last[box] && boxes.bin_first[box] <= bin && bin <= boxes.bin_last[box];
}

// A collected cell votes when one of its neighbour's three boxes holds it.
void VoteRows(const GridBoxes& grid_boxes, const RowHitsList& rows, int count,
              ReferenceMinutiaSet voter, NeighbourhoodIndex& index) {
  const TurnedBoxes& boxes = grid_boxes.turned;
  const BoundingBoxes& bounds = grid_boxes.bounding;
  for (int n = 0; n < count; ++n) {
    const RowHits row_hits = rows[n];
    const int row = static_cast<int>(row_hits >> kRowShift) & 0x1FF;
    const int k = static_cast<int>(row_hits >> kNeighbourShift) & 0x1F;
    const int range = static_cast<int>(row_hits >> kRangeShift) & 0x3;
    const int b = row % kGridCells;
    const int bin =
        (range == kBounding ? bounds.bin_first[k] : boxes.bin_first[range * kGridBoxStride + k]) +
        static_cast<int>(row_hits >> kSecondBinShift & 1);
    for (uint64_t cells = row_hits & kCellsMask; cells != 0; cells &= cells - 1) {
      const int a = std::countr_zero(cells);
      if (InBox(boxes, k, a, b, bin) || InBox(boxes, k + kGridBoxStride, a, b, bin) ||
          InBox(boxes, k + 2 * kGridBoxStride, a, b, bin)) {
        index[row * kGridCells + a] |= voter;
      }
    }
  }
}

}  // namespace

void BuildPairVotes(const MatchList& reference, const MinutiaColumns& columns,
                    const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index) {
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
  const Isa isa = ActiveIsa();
  GridBoxes boxes;
  RowHitsList rows;
  for (int i = 0; i < reference.count; ++i) {
    BuildGridBoxes(reference, columns, i, boxes, isa);
    const ReferenceMinutiaSet voter = ReferenceMinutiaSet{1} << i;
    int count = 0;
    for (int k = 0; k < boxes.neighbours; ++k) {
      if (count > kMaxRowHits - kMostRowsOfNeighbour) {
        VoteRows(boxes, rows, count, voter, index);
        count = 0;
      }
      count = AppendNeighbourRows(boxes, k, queried, rows, count);
    }
    VoteRows(boxes, rows, count, voter, index);
  }
}

}  // namespace oru::match
