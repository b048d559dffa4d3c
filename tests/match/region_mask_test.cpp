#include "match/region_mask.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "tests/match/match_test_util.h"
#include "tests/match/reference/reference_matcher.h"

namespace oru::match {
namespace {

int Cells(const RegionMask& mask) {
  int cells = 0;
  for (uint32_t row : mask) cells += std::popcount(row);
  return cells;
}

bool Cell(const RegionMask& mask, int row, int column) { return MaskCell(mask, row, column); }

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
  full.fill(~uint32_t{0});
  EXPECT_TRUE(InsideRegion(full, 279, 255));
  EXPECT_FALSE(InsideRegion(full, 280, 100));
  EXPECT_FALSE(InsideRegion(full, 295, 100));
  EXPECT_FALSE(InsideRegion(full, -1, 100));
  EXPECT_FALSE(InsideRegion(full, 100, 256));
  EXPECT_FALSE(InsideRegion(full, 100, -1));
}

// Random lists, inside and outside the data model: every cell is the plain model's, on every
// instruction set.
TEST(RegionMask, AgreesWithThePlainModel) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    MatchList list;
    list.count = static_cast<uint16_t>(random() % 43);
    const int span = round % 2 == 0 ? 512 : 300;
    for (int k = 0; k < list.count; ++k) {
      list.minutiae[k] = MatchMinutia{static_cast<int16_t>(random() % span),
                                      static_cast<int16_t>(random() % span), 1, 90};
    }
    const std::vector<uint8_t> expected = reference::ReferenceRegionMask(list);
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      const RegionMask mask = BuildRegionMask(ColumnsOf(list), list.count, static_cast<Isa>(isa));
      for (int row = 0; row < kMaskRows; ++row) {
        for (int column = 0; column < kMaskColumns; ++column) {
          ASSERT_EQ(Cell(mask, row, column), expected[row * kMaskColumns + column] == 1)
              << round << " isa " << isa << ": " << row << "," << column;
        }
      }
    }
  }
}

}  // namespace
}  // namespace oru::match
