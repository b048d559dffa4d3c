/*
 * Checks how minutiae become neighbourhoods in two forms: short lists of codes, and tolerant grids
 * kept as bits of an index. Helpers make a list, run the builder and give back the codes or one
 * minutia's grid, which the tests compare with worked values, with a union of simpler grids or
 * with the plain model. Later tests call the single steps of the build and hold them to the same
 * results, however the rows are split and whichever instruction set runs. Random lists come from
 * fixed seeds, so a failing round comes back on the next run.
 */
#include "match/neighbourhoods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "match/neighbour_count.h"
#include "tests/match/match_test_util.h"
#include "tests/match/reference/reference_matcher.h"

namespace oru::match {
namespace {

int FilledCodes(const MinutiaCodes& codes) {
  return static_cast<int>(
      std::count_if(codes.begin(), codes.end(), [](uint16_t code) { return code != kNoCode; }));
}

// The tolerant grid of minutia `i`, one byte per code: 1 where the index holds minutia i.
using Grid = std::vector<uint8_t>;
// An index entry has one bit per minutia, so the grid is bit i read from the entry of each code:
// an entry of 5 gives 1 for minutiae 0 and 2 and 0 for minutia 1. IndexSlot finds the entry, which
// leaves the result in code order, the order of the plain model's grids.
Grid GridOf(const MatchList& list, int i) {
  auto index = std::make_unique<NeighbourhoodIndex>();
  BuildNeighbourhoods(list, *index);
  Grid grid(kNeighbourhoodCodes);
  for (int code = 0; code < kNeighbourhoodCodes; ++code) {
    grid[code] = ((*index)[IndexSlot(code)] >> i) & 1u;
  }
  return grid;
}

NeighbourCodes CodesOf(const MatchList& list) {
  NeighbourCodes codes;
  BuildNeighbourhoods(list, codes);
  return codes;
}

// A centre at (150, 128) and `count` neighbours at distinct distances up to `radius`.
MatchList Crowd(int count, double radius) {
  MatchList list;
  list.minutiae[list.count++] = {150, 128, 1, 30};
  for (int k = 0; k < count; ++k) {
    // The distance grows with k, so the last neighbour is the farthest: 7 neighbours at radius 78
    // lie at 31.2, 39 and so on up to 78. The smallest step the tests use, 25 neighbours at radius
    // 58, is 1.62 pixels, more than rounding both coordinates can upset.
    const double distance = radius * (0.3 + 0.7 * (k + 1) / count);
    const double angle = 2.4 * k;
    list.minutiae[list.count++] = {
        static_cast<int16_t>(150 + std::lround(distance * std::sin(angle))),
        static_cast<int16_t>(128 + std::lround(distance * std::cos(angle))),
        static_cast<int16_t>(1 + k % 2), static_cast<int16_t>(7 * k + 1)};
  }
  return list;
}

// The same list without the neighbour farthest from minutia 0.
MatchList WithoutFarthest(const MatchList& list) {
  // Index 0 is the centre and must not be dropped, so the search starts at 1 and the list needs at
  // least one neighbour. The strict comparison below keeps the earlier of two equally far
  // neighbours, the same tie rule as the plain model's thinning.
  int farthest = 1;
  auto distance = [&](int k) {
    const int dy = list.minutiae[k].y - list.minutiae[0].y;
    const int dx = list.minutiae[k].x - list.minutiae[0].x;
    return dy * dy + dx * dx;
  };
  for (int k = 2; k < list.count; ++k) {
    if (distance(k) > distance(farthest)) farthest = k;
  }
  MatchList shorter;
  for (int k = 0; k < list.count; ++k) {
    // The others keep their order and the centre stays at index 0. Order matters because codes are
    // compared slot by slot.
    if (k != farthest) shorter.minutiae[shorter.count++] = list.minutiae[k];
  }
  return shorter;
}

// A code is bin + 8 * column + 320 * row of the turned neighbour, with 99 added to both offsets
// and cells of 5 pixels. In the first case a = 49 + 99 = 148 gives column 29, b = 99 gives row 19
// and 90 degrees gives bin 2: 2 + 232 + 6080 = 6314. The second case differs only in its relative
// direction, 0, hence 6312.
TEST(NeighbourCodes, Examples) {
  struct Case {
    const char* what;
    MatchMinutia centre;
    MatchMinutia neighbour;
    uint16_t code;
  };
  const Case cases[] = {
      {"Q9 factors give 49 pixels, not 50", {100, 100, 1, 0}, {100, 150, 1, 90}, 6314},
      {"the same neighbourhood turned by 90 degrees", {100, 100, 1, 90}, {150, 100, 1, 90}, 6312},
      {"a = -1 falls into cell 0", {100, 100, 1, 225}, {170, 170, 1, 0}, 6083},
  };
  for (const Case& c : cases) {
    const NeighbourCodes codes = CodesOf(testing::MakeList({c.centre, c.neighbour}));
    EXPECT_EQ(codes[0][0], c.code) << c.what;
    // A lone neighbour must fill one slot and leave the others at kNoCode.
    EXPECT_EQ(FilledCodes(codes[0]), 1) << c.what;
  }
}

// A neighbour at the centre's own position has squared distance 0, which the plain model also uses
// to mark a dropped neighbour. It therefore yields neither code nor grid mark, yet CountNeighbours
// still counts it, so the last two minutiae have a count of 1 with nothing in their
// neighbourhoods.
TEST(Neighbourhoods, LonelyAndSamePositionMinutiae) {
  const MatchList list = testing::MakeList({
      {20, 20, 1, 10},  // no other minutia within 99 pixels
      {200, 200, 1, 10},
      {200, 200, 2, 50},  // same position as the one before
  });
  const NeighbourCodes codes = CodesOf(list);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FilledCodes(codes[k]), 0) << k;
  for (int k = 0; k < 3; ++k) {
    const Grid grid = GridOf(list, k);
    EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](uint8_t b) { return b == 0; })) << k;
  }
  const NeighbourCounts counts = CountNeighbours(list);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
}

TEST(Neighbourhoods, DirectionBins) {
  struct Case {
    int relative_direction;
    std::vector<int> bins;
  };
  // The grid reaches 15 degrees to each side: 13 of tolerance and 2 from the extra turns.
  // Direction 5 covers -10 to 20 and so bins 7 and 0, 112 covers 97 to 127 and stays in bin 2, and
  // 45 covers 30 to 60 on both sides of a bin border.
  const Case cases[] = {{5, {7, 0}}, {350, {7, 0}}, {112, {2}}, {45, {0, 1}}, {90, {1, 2}}};
  for (const Case& c : cases) {
    const MatchList list = testing::MakeList(
        {{150, 128, 1, 360}, {150, 178, 1, static_cast<int16_t>(c.relative_direction)}});
    const Grid grid = GridOf(list, 0);
    std::array<bool, 8> marked{};
    for (std::size_t k = 0; k < grid.size(); ++k) {
      // The bin is the lowest part of a code, so the remainder by 8 gives it whatever the cell.
      if (grid[k]) marked[k % 8] = true;
    }
    for (int bin = 0; bin < 8; ++bin) {
      const bool expected = std::find(c.bins.begin(), c.bins.end(), bin) != c.bins.end();
      EXPECT_EQ(marked[bin], expected) << "direction " << c.relative_direction << " bin " << bin;
    }
  }
}

TEST(Neighbourhoods, CodeFormThinning) {
  struct Case {
    int neighbours;
    int codes;
  };
  // Above eight neighbours thinning goes on regardless of distance; at seven or eight it goes on
  // only while the last one dropped was beyond 80 pixels. The first decision uses the full radius.
  // At 78 pixels, eight neighbours therefore lose one and stop at seven, while seven lose one and
  // reach the floor of six.
  const Case cases[] = {{6, 6}, {7, 6}, {8, 7}, {9, 8}, {12, 8}, {25, 8}};
  for (const Case& c : cases) {
    const MatchList list = Crowd(c.neighbours, 78.0);
    EXPECT_EQ(FilledCodes(CodesOf(list)[0]), c.codes) << c.neighbours << " neighbours";
  }
  // Seven neighbours leave six: the farthest is the one dropped.
  const MatchList seven = Crowd(7, 78.0);
  EXPECT_EQ(CodesOf(seven)[0], CodesOf(WithoutFarthest(seven))[0]);
}

// A grid is the union of its kept neighbours' marks: compare with the union of one-neighbour
// grids over the neighbours that should remain.
Grid UnionOfSingleNeighbours(const MatchList& list) {
  Grid united(kNeighbourhoodCodes);
  for (int k = 1; k < list.count; ++k) {
    // A list with a single neighbour is never thinned, so its grid shows all the marks that
    // neighbour makes by itself.
    const Grid single = GridOf(testing::MakeList({list.minutiae[0], list.minutiae[k]}), 0);
    for (std::size_t b = 0; b < united.size(); ++b) united[b] |= single[b];
  }
  return united;
}

TEST(Neighbourhoods, GridFormThinning) {
  // Twelve neighbours within 60 pixels are all kept.
  const MatchList twelve = Crowd(12, 58.0);
  EXPECT_EQ(GridOf(twelve, 0), UnionOfSingleNeighbours(twelve));
  // Shows that the farthest neighbour makes marks the others do not cover. Without that, the
  // comparisons below would hold whether or not it was dropped.
  EXPECT_NE(GridOf(twelve, 0), UnionOfSingleNeighbours(WithoutFarthest(twelve)));
  // Thirteen or more leave one fewer.
  for (int count : {13, 16, 20, 25}) {
    const MatchList crowd = Crowd(count, 58.0);
    EXPECT_EQ(GridOf(crowd, 0), UnionOfSingleNeighbours(WithoutFarthest(crowd))) << count;
  }
}

TEST(Neighbourhoods, OnlyTheFirst25NeighboursCount) {
  // 25 neighbours near the radius, then 5 close ones: thinning would keep the close ones if
  // they were collected.
  MatchList list = Crowd(25, 95.0);
  for (int k = 0; k < 5; ++k) {
    // These lie 10 to 16 pixels from the centre, nearer than the 25 before them, so thinning from
    // the farthest would never choose them first.
    list.minutiae[list.count++] = {static_cast<int16_t>(150 + 3 * k), 138, 1, 90};
  }
  MatchList first25 = list;
  // The centre and 25 neighbours. Only the count shrinks; the five close ones stay in the array
  // behind it and must not be read.
  first25.count = 26;
  EXPECT_EQ(CodesOf(list)[0], CodesOf(first25)[0]);
  EXPECT_EQ(GridOf(list, 0), GridOf(first25, 0));
}

// The index is rewritten whole: what an earlier, larger reference left there is gone, and no code
// names a minutia beyond the list.
TEST(Neighbourhoods, IndexHoldsOnlyTheListsMinutiae) {
  MatchList list;
  for (int k = 0; k < 42; ++k) {
    // A lattice with 30 pixels between points, so with two or more minutiae in the list each has a
    // neighbour well inside the radius.
    list.minutiae[list.count++] = {static_cast<int16_t>(40 + (k / 6) * 30),
                                   static_cast<int16_t>(40 + (k % 6) * 30), 1,
                                   static_cast<int16_t>(1 + k * 8)};
  }
  auto index = std::make_unique<NeighbourhoodIndex>();
  // All bits start set, so an entry the first build fails to rewrite shows up as minutiae beyond
  // the list.
  index->fill(~ReferenceMinutiaSet{0});
  // The counts fall from one build to the next, so bits left by the larger list would lie beyond
  // the smaller one.
  for (int count : {42, 3, 1}) {
    list.count = static_cast<uint16_t>(count);
    BuildNeighbourhoods(list, *index);
    const ReferenceMinutiaSet beyond = ~((ReferenceMinutiaSet{1} << count) - 1);
    ReferenceMinutiaSet seen = 0;
    for (ReferenceMinutiaSet minutiae : *index) {
      ASSERT_EQ(minutiae & beyond, 0u) << count;
      seen |= minutiae;
    }
    // With one minutia there is no neighbour and no mark at all. Otherwise each minutia of the
    // list must appear somewhere: for 3 minutiae, seen is 7.
    EXPECT_EQ(seen, count == 1 ? 0u : ~beyond) << count;
  }
}

// Random lists, inside and outside the data model, crowded or not: every minutia's grid and codes
// are the plain model's.
TEST(Neighbourhoods, GridsAgreeWithThePlainModel) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const MatchList list = testing::RandomKernelList(random, round);
    const NeighbourCodes codes = CodesOf(list);
    const NeighbourCodes expected_codes = reference::ReferenceCodes(list);
    for (int i = 0; i < list.count; ++i) {
      // GridOf builds the whole index again for each i, so this also checks that the minutiae's
      // bits do not mix.
      ASSERT_EQ(GridOf(list, i), reference::ReferenceGrid(list, i)) << round << " minutia " << i;
      ASSERT_EQ(codes[i], expected_codes[i]) << round << " minutia " << i;
    }
  }
}

// The index built in two steps, grids one minutia at a time and then runs of rows, whatever the
// runs, is BuildNeighbourhoods' index; a run writes nothing outside its rows.
TEST(Neighbourhoods, IndexFromGridsInRunsOfRows) {
  std::mt19937 random(13);
  auto expected = std::make_unique<NeighbourhoodIndex>();
  auto index = std::make_unique<NeighbourhoodIndex>();
  auto grids = std::make_unique<ReferenceGrids>();
  for (int round = 0; round < 12; ++round) {
    const MatchList list = testing::RandomKernelList(random, round);
    BuildNeighbourhoods(list, *expected);
    const MinutiaColumns columns = ColumnsOf(list);
    for (int i = 0; i < list.count; ++i) BuildGrid(list, columns, i, (*grids)[i]);
    for (int parts : {1, 2, 7, 15, kIndexRows}) {
      index->fill(~ReferenceMinutiaSet{0});
      // The runs go from the last rows to the first, so all slots before the current run must
      // still hold the fill value when the inner loop looks at them. A run that spoils rows
      // already written behind it is caught by the comparison with the whole index.
      for (int part = parts - 1; part >= 0; --part) {
        // One run ends where the next begins, so the rows are covered once with no gap even when
        // they do not divide evenly: of 7 parts, part 2 ends and part 3 starts at 3 * kIndexRows /
        // 7.
        const int first_row = part * kIndexRows / parts, end_row = (part + 1) * kIndexRows / parts;
        IndexGrids(*grids, list.count, first_row, end_row, *index);
        const std::size_t first_slot = static_cast<std::size_t>(first_row) * kGridCells;
        for (std::size_t slot = 0; slot < first_slot; ++slot) {
          ASSERT_EQ((*index)[slot], ~ReferenceMinutiaSet{0}) << round << " parts " << parts;
        }
      }
      ASSERT_TRUE(*index == *expected) << round << " parts " << parts;
    }
  }
}

// RowsInBox holds bit second * 8 + step exactly when that row and bin lie in the box, for boxes
// above, across, below and inside the eight rows and two bins, and empty ones.
TEST(Neighbourhoods, RowsInBoxHoldsTheRowsOfTheBox) {
  for (int b_first = 0; b_first < 3; ++b_first) {
    for (int box_b_first = -2; box_b_first < 14; ++box_b_first) {
      // Starting two below box_b_first brings in boxes whose last row comes before their first;
      // they must give 0.
      for (int box_b_last = box_b_first - 2; box_b_last < 14; ++box_b_last) {
        for (int box_bin_first = -2; box_bin_first < 4; ++box_bin_first) {
          for (int box_bin_last = box_bin_first - 1; box_bin_last < 4; ++box_bin_last) {
            const int bin_first = 1;
            uint32_t expected = 0;
            for (int second = 0; second < 2; ++second) {
              for (int step = 0; step < 8; ++step) {
                const int b = b_first + step, bin = bin_first + second;
                const bool holds = box_b_first <= b && b <= box_b_last && box_bin_first <= bin &&
                                   bin <= box_bin_last;
                // With b_first 0, a box of rows 2 to 3 and bin 2 alone sets steps 2 and 3 of the
                // second bin, bits 10 and 11, which is 3072.
                expected |= uint32_t{holds} << (second * 8 + step);
              }
            }
            ASSERT_EQ(
                RowsInBox(b_first, bin_first, box_b_first, box_b_last, box_bin_first, box_bin_last),
                expected)
                << b_first << " " << box_b_first << ".." << box_b_last << " bins " << box_bin_first
                << ".." << box_bin_last;
          }
        }
      }
    }
  }
}

// Every instruction set the processor runs turns neighbourhoods into the same boxes and codes as
// the plain path.
TEST(Neighbourhoods, GridBoxesAndCodesAgreeOnEveryInstructionSet) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    MatchList list;
    list.count = static_cast<uint16_t>(1 + random() % kMaxMinutiae);
    // Even rounds scatter the minutiae widely. Odd rounds put them within 59 pixels on each axis,
    // at most 84 apart, so all are in each other's reach and large lists must be thinned.
    const int span = round % 2 == 0 ? 512 : 60;
    for (int k = 0; k < list.count; ++k) {
      // Kinds run to 3 and directions to 511, past a full turn, so the paths must also agree on
      // such values. Braced initialisers are evaluated left to right, which fixes the order of the
      // random draws.
      list.minutiae[k] = {static_cast<int16_t>(100 + random() % span),
                          static_cast<int16_t>(100 + random() % span),
                          static_cast<int16_t>(random() % 4), static_cast<int16_t>(random() % 512)};
    }
    const MinutiaColumns columns = ColumnsOf(list);
    NeighbourCodes plain_codes;
    BuildNeighbourhoods(list, plain_codes, Isa::kPortable);
    for (int isa = 1; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      NeighbourCodes codes;
      BuildNeighbourhoods(list, codes, static_cast<Isa>(isa));
      for (int i = 0; i < list.count; ++i) {
        ASSERT_EQ(codes[i], plain_codes[i]) << round << " isa " << isa << " minutia " << i;
      }
    }
    for (int i = 0; i < list.count; ++i) {
      GridBoxes plain;
      BuildGridBoxes(list, columns, i, plain, Isa::kPortable);
      for (int isa = 1; isa <= static_cast<int>(DetectedIsa()); ++isa) {
        GridBoxes boxes;
        BuildGridBoxes(list, columns, i, boxes, static_cast<Isa>(isa));
        ASSERT_EQ(boxes.neighbours, plain.neighbours);
        ASSERT_EQ(boxes.within, plain.within);
        // Generic because it serves both the turned boxes and the bounding boxes, which need not
        // share a type.
        const auto same = [&](const auto& got, const auto& expected, int box) {
          return got.a_first[box] == expected.a_first[box] &&
                 got.a_last[box] == expected.a_last[box] &&
                 got.b_first[box] == expected.b_first[box] &&
                 got.b_last[box] == expected.b_last[box] &&
                 got.bin_first[box] == expected.bin_first[box] &&
                 got.bin_last[box] == expected.bin_last[box];
        };
        // Only the boxes of collected neighbours are compared; what a path leaves in the rest of
        // each stride is not checked.
        for (int k = 0; k < plain.neighbours; ++k) {
          for (int t = 0; t < kGridTurns; ++t) {
            ASSERT_TRUE(same(boxes.turned, plain.turned, t * kGridBoxStride + k))
                << round << " isa " << isa << " neighbour " << k << " turn " << t;
            ASSERT_EQ(boxes.rows_in_bounds[t * kGridBoxStride + k],
                      plain.rows_in_bounds[t * kGridBoxStride + k])
                << round << " isa " << isa << " neighbour " << k << " turn " << t;
          }
          ASSERT_TRUE(same(boxes.bounding, plain.bounding, k))
              << round << " isa " << isa << " neighbour " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace oru::match
