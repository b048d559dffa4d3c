#include "match/region_mask.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/match/match_test_util.h"

namespace oru::match {
namespace {

int Cells(const RegionMask& mask) { return std::accumulate(mask.begin(), mask.end(), 0); }

bool Cell(const RegionMask& mask, int row, int column) { return mask[row * 32 + column] == 1; }

// Rows 14..22 by columns 12..20 less the four cut corners.
TEST(RegionMask, SingleMinutiaGivesSixtyOneCells) {
  const RegionMask mask = BuildRegionMask(testing::MakeList({{148, 128, 1, 90}}));
  EXPECT_EQ(Cells(mask), 61);
  for (int row = 0; row < 35; ++row) {
    for (int column = 0; column < 32; ++column) {
      if (Cell(mask, row, column)) {
        EXPECT_TRUE(row >= 14 && row <= 22 && column >= 12 && column <= 20) << row << "," << column;
      }
    }
  }
  for (int column = 12; column <= 20; ++column) {
    EXPECT_EQ(Cell(mask, 14, column), column >= 13 && column <= 18) << column;
    EXPECT_EQ(Cell(mask, 22, column), column == 15 || column == 16) << column;
    EXPECT_TRUE(Cell(mask, 18, column)) << column;
  }
}

TEST(RegionMask, EmptyListGivesEmptyMask) { EXPECT_EQ(Cells(BuildRegionMask(MatchList{})), 0); }

// The box starts from column 255 and row 295 at most, so coordinates beyond the image give a box
// at the mask's edge and nothing outside the mask.
TEST(RegionMask, CoordinatesBeyondTheImage) {
  const auto within = [](const RegionMask& mask, int first_row, int last_row, int first_column) {
    for (int row = 0; row < 35; ++row) {
      for (int column = 0; column < 32; ++column) {
        if (Cell(mask, row, column) &&
            (row < first_row || row > last_row || column < first_column)) {
          return false;
        }
      }
    }
    return Cells(mask) > 0;
  };
  EXPECT_TRUE(
      within(BuildRegionMask(testing::MakeList({{100, 300, 1, 1}, {120, 511, 2, 2}})), 8, 19, 27));
  EXPECT_TRUE(within(BuildRegionMask(testing::MakeList({{511, 100, 1, 1}})), 32, 34, 8));
  EXPECT_GT(Cells(BuildRegionMask(testing::MakeList({{0, 0, 1, 1}, {511, 511, 1, 1}}))), 0);
}

TEST(RegionMask, RowsBelowTheMaskCountAsOutside) {
  RegionMask full;
  full.fill(1);
  EXPECT_TRUE(InsideRegion(full, 279, 255));
  EXPECT_FALSE(InsideRegion(full, 280, 100));
  EXPECT_FALSE(InsideRegion(full, 295, 100));
  EXPECT_FALSE(InsideRegion(full, -1, 100));
  EXPECT_FALSE(InsideRegion(full, 100, 256));
  EXPECT_FALSE(InsideRegion(full, 100, -1));
}

}  // namespace
}  // namespace oru::match
