#include "extract/oriented_taps.h"

#include <gtest/gtest.h>

#include <set>

namespace oru::extract {
namespace {

TEST(OrientedTaps, FourTapRowsAreExactlyTheListedOnes) {
  const std::set<int> four_taps = {19, 20, 22, 23, 30, 31, 32, 33, 34, 41,  42,  44,  45,
                                   83, 84, 86, 87, 94, 95, 96, 97, 98, 105, 106, 108, 109};
  for (int d = 0; d < kOrientations; ++d) {
    const TapRow& row = kOrientedTaps[d];
    EXPECT_EQ(row.count, four_taps.contains(d) ? 4 : 5) << "d = " << d;
    for (int k = 0; k < row.count; ++k) {
      EXPECT_FALSE(row.taps[k].dy == 0 && row.taps[k].dx == 0) << "d = " << d << " tap " << k;
    }
    if (row.count == 4) {
      EXPECT_EQ(row.taps[4].dy, 0) << "d = " << d;
      EXPECT_EQ(row.taps[4].dx, 0) << "d = " << d;
    }
  }
}

TEST(OrientedTaps, SecondQuarterExchangesTheCoordinatesOfTheFirst) {
  for (int d = 33; d <= 64; ++d) {
    const TapRow& row = kOrientedTaps[d];
    const TapRow& mirror = kOrientedTaps[64 - d];
    ASSERT_EQ(row.count, mirror.count) << "d = " << d;
    for (int k = 0; k < row.count; ++k) {
      EXPECT_EQ(row.taps[k].dy, mirror.taps[k].dx) << "d = " << d;
      EXPECT_EQ(row.taps[k].dx, mirror.taps[k].dy) << "d = " << d;
    }
  }
}

TEST(OrientedTaps, SecondHalfNegatesTheColumnsOfTheFirst) {
  for (int d = 65; d < kOrientations; ++d) {
    const TapRow& row = kOrientedTaps[d];
    const TapRow& mirror = kOrientedTaps[128 - d];
    ASSERT_EQ(row.count, mirror.count) << "d = " << d;
    for (int k = 0; k < row.count; ++k) {
      EXPECT_EQ(row.taps[k].dy, mirror.taps[k].dy) << "d = " << d;
      EXPECT_EQ(row.taps[k].dx, -mirror.taps[k].dx) << "d = " << d;
    }
  }
}

TEST(OrientedTaps, AxesAndDiagonalsLieAlongTheirDirections) {
  struct Case {
    int d;
    int dy;
    int dx;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{32, 1, 1}, Case{64, 1, 0}, Case{96, 1, -1}}) {
    const TapRow& row = kOrientedTaps[c.d];
    for (int k = 0; k < row.count; ++k) {
      EXPECT_EQ(row.taps[k].dy, c.dy * (k + 1)) << "d = " << c.d;
      EXPECT_EQ(row.taps[k].dx, c.dx * (k + 1)) << "d = " << c.d;
    }
  }
  EXPECT_EQ(kOrientedTaps[127].taps[4].dx, -5);
  EXPECT_EQ(kOrientedTaps[21].taps[3].dy, 2);  // the off-line tap (2, 3)
  EXPECT_EQ(kOrientedTaps[21].taps[3].dx, 3);
}

TEST(OrientedTaps, TapsReachAtMostFivePixelsAndGrowOutward) {
  for (int d = 0; d < kOrientations; ++d) {
    const TapRow& row = kOrientedTaps[d];
    int previous_reach = 0;
    for (int k = 0; k < row.count; ++k) {
      const int reach = std::max(std::abs(row.taps[k].dy), std::abs(row.taps[k].dx));
      EXPECT_LE(reach, 5) << "d = " << d;
      EXPECT_GE(reach, previous_reach) << "d = " << d;
      previous_reach = reach;
    }
  }
}

}  // namespace
}  // namespace oru::extract
