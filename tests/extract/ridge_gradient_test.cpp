#include "extract/ridge_gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace oru::extract {
namespace {

TEST(AtanTable, FollowsItsRule) {
  double closest_to_half = 1.0;
  for (int w = 0; w < kAtanSide; ++w) {
    for (int u = 0; u < kAtanSide; ++u) {
      if (u == 0 && w == 0) continue;
      const double exact = std::atan2(w, u) * 64.0 / std::numbers::pi;
      ASSERT_EQ(kAtanTable[u + kAtanSide * w], std::lround(exact)) << u << "," << w;
      closest_to_half = std::min(closest_to_half, std::abs(exact - std::floor(exact) - 0.5));
    }
  }
  EXPECT_EQ(kAtanTable[0], 32);
  // No entry lies so near a half that rounding could go either way.
  EXPECT_GT(closest_to_half, 1e-6);
}

TEST(RidgeOrientation, QuarterTurnFromTheGradient) {
  struct Case {
    int32_t d;
    int32_t c;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 32},         // no moments
      {-500, 0, 0},       // vertical gradient: ridges along the rows
      {500, 0, 64},       // horizontal gradient: ridges along the columns
      {0, -300, 32},      // gx = -gy: ridges from upper left to lower right
      {0, 300, 96},       // gx = gy: ridges from lower left to upper right
      {1000, 500, 80},    // gradient at 45 degrees of the doubled angle: 16 + 64
      {1000, -500, 48},   // 128 - 16 + 64
      {-1000, 500, 112},  // 64 - 16 + 64
      {-1000, -500, 16},  // 64 + 16 + 64
      {49, 0, 64},        // small values index the table directly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RidgeOrientation(c.d, c.c), c.expected) << c.d << "," << c.c;
  }
  // Small moments index the table without scaling: T = round(atan2(2c, d) * 64 / pi).
  EXPECT_EQ(RidgeOrientation(3, 4),
            (std::lround(std::atan2(8, 3) * 64 / std::numbers::pi) + 64) % 128);
  // Large moments are scaled to 0..49 with rounding: 49 * 1000 / 3000 = 16.3 -> 16.
  EXPECT_EQ(RidgeOrientation(3000, 500), (kAtanTable[49 + kAtanSide * 16] + 64) % 128);
}

TEST(RidgeGradient, WeightsOneFourOne) {
  const uint8_t above[3] = {10, 20, 30};
  const uint8_t row[3] = {40, 50, 60};
  const uint8_t below[3] = {70, 80, 100};
  const Gradient g = RidgeGradient(above, row, below, 1);
  EXPECT_EQ(g.gx, 4 * (60 - 40) + (30 - 10) + (100 - 70));
  EXPECT_EQ(g.gy, 4 * (80 - 20) + (70 - 10) + (100 - 30));
}

}  // namespace
}  // namespace oru::extract
