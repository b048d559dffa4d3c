// Rotation-invariant descriptions of each minutia's neighbourhood, in the frame turned so that the
// minutia's direction points along the x axis and centred on it.
//
// The reference gets occupancy grids that tolerate small errors (two degrees of turn, a position
// error growing with distance, 13 degrees of relative direction); the second template gets exact
// codes, so that comparing the two costs one byte look-up per code.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

// Ranges of cells a_first..a_last of grid rows b_first..b_last in bins bin_first..bin_last (taken
// modulo 8), for `count` boxes.
template <int count>
struct BoxRanges {
  alignas(32) std::array<int32_t, count> a_first;
  alignas(32) std::array<int32_t, count> a_last;
  alignas(32) std::array<int32_t, count> b_first;
  alignas(32) std::array<int32_t, count> b_last;
  alignas(32) std::array<int32_t, count> bin_first;
  alignas(32) std::array<int32_t, count> bin_last;
};

// One minutia's tolerant grid as boxes, one per kept neighbour and turn (-2, 0 and 2 degrees).
// The grid is the union of the boxes; a box with a_first > a_last or b_first > b_last marks
// nothing. Box k of turn t sits at t * kGridBoxStride + k of `turned`, for k below `neighbours`,
// and the bounding box of neighbour k's three at k of `bounding`; the entries up to the next
// multiple of 8 hold boxes of no neighbour, so that loops may run whole steps.
inline constexpr int kGridTurns = 3;
inline constexpr int kGridBoxStride = 32;
using TurnedBoxes = BoxRanges<kGridTurns * kGridBoxStride>;
using BoundingBoxes = BoxRanges<kGridBoxStride>;
// Entry t * kGridBoxStride + k of `rows_in_bounds`: the first eight rows of the first two bins of
// neighbour k's bounding box that box k of turn t holds, as RowsInBox gives them.
// `within`: the other minutiae within 99 pixels, before thinning, up to 25 (what neighbour counts
// count, so that a caller building every grid need not measure the distances again).
struct GridBoxes {
  TurnedBoxes turned;
  BoundingBoxes bounding;
  alignas(32) std::array<uint32_t, kGridTurns * kGridBoxStride> rows_in_bounds;
  int neighbours = 0;
  int within = 0;
};

// Which rows b_first + step (step 0..7) of bins bin_first + second (second 0 or 1) lie in the rows
// box_b_first..box_b_last and bins box_bin_first..box_bin_last of a box, as bits second * 8 + step.
constexpr uint32_t RowsInBox(int32_t b_first, int32_t bin_first, int32_t box_b_first,
                             int32_t box_b_last, int32_t box_bin_first, int32_t box_bin_last) {
  // Values, not std::clamp's references, so that loops over boxes vectorise.
  const int32_t below = box_b_first - b_first;
  const int32_t through = box_b_last - b_first + 1;
  const int32_t from = below < 0 ? 0 : (below > 8 ? 8 : below);
  const int32_t to = through < 0 ? 0 : (through > 8 ? 8 : through);
  const uint32_t steps = ((uint32_t{1} << to) - 1) & ~((uint32_t{1} << from) - 1);
  const uint32_t first_bin = (box_bin_first <= bin_first) & (bin_first <= box_bin_last);
  const uint32_t second_bin = (box_bin_first <= bin_first + 1) & (bin_first + 1 <= box_bin_last);
  return (steps & (0 - first_bin)) | ((steps << 8) & (0 - second_bin));
}

// The boxes of minutia `centre` of `list` (`columns` = ColumnsOf(list)).
void BuildGridBoxes(const MatchList& list, const MinutiaColumns& columns, int centre,
                    GridBoxes& boxes);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
void BuildGridBoxes(const MatchList& list, const MinutiaColumns& columns, int centre,
                    GridBoxes& boxes, Isa isa);

// Cells 0..last and cells first..39 of a grid row as bits, looked up rather than shifted: a
// shift by a count held in a register costs several instructions where BMI2 is not assumed.
struct GridCellBounds {
  std::array<uint64_t, kGridCells> through;
  std::array<uint64_t, kGridCells> from;
};
constexpr GridCellBounds MakeGridCellBounds() {
  GridCellBounds bounds{};
  for (int cell = 0; cell < kGridCells; ++cell) {
    bounds.through[cell] = (uint64_t{2} << cell) - 1;
    bounds.from[cell] = ((uint64_t{1} << kGridCells) - 1) & ~((uint64_t{1} << cell) - 1);
  }
  return bounds;
}
inline constexpr GridCellBounds kGridCellBounds = MakeGridCellBounds();

// Cells first..last of a grid row as bits (0 <= first <= last < kGridCells).
constexpr uint64_t GridCellRun(int first, int last) {
  return kGridCellBounds.through[last] & kGridCellBounds.from[first];
}

// Grid form, inverted: rewrites `index` so that code c holds bit i exactly when the tolerant grid
// of minutia i of `list` contains c.
void BuildNeighbourhoods(const MatchList& list, NeighbourhoodIndex& index);

// The same index in two steps that several threads may share: each minutia's tolerant grid on
// its own (bit a of cells[bin][b] for cell (a, b) in a bin; bit b of rows when any bin has cells
// in row b), then the index's rows of slots from all the grids, any run of rows at a time. Row
// (bin * kGridCells + b) of the index holds cell row b of one bin.
struct GridRows {
  std::array<std::array<uint64_t, kGridCells>, kGridBins> cells{};
  uint64_t rows = 0;
};
using ReferenceGrids = std::array<GridRows, kMaxMinutiae>;
inline constexpr int kIndexRows = kGridBins * kGridCells;

// The grid of minutia i of `list` (`columns` = ColumnsOf(list)).
void BuildGrid(const MatchList& list, const MinutiaColumns& columns, int i, GridRows& grid);

// Index rows first_row..end_row - 1 from the grids of minutiae 0..count - 1, as BuildNeighbourhoods
// writes them; no other slot is read or written.
void IndexGrids(const ReferenceGrids& grids, int count, int first_row, int end_row,
                NeighbourhoodIndex& index);

// Code form: writes the 8 code slots of every minutia i of `list`.
void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes, Isa isa);

}  // namespace oru::match
