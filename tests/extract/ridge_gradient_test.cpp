#include "extract/ridge_gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "support/planes.h"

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

// Moments near every rescaling boundary, near the table's edge and at the extremes of 32 bits,
// then random ones of every magnitude.
std::vector<std::pair<int32_t, int32_t>> MomentCases() {
  std::vector<std::pair<int32_t, int32_t>> cases;
  const int32_t edges[] = {0, 1, 24, 25, 49, 50, 51, 99, 100, 1000, 3'099'999, 3'100'000};
  for (const int32_t d : edges) {
    for (const int32_t c : edges) {
      for (const int sign_d : {1, -1}) {
        for (const int sign_c : {1, -1}) cases.emplace_back(sign_d * d, sign_c * c);
      }
    }
  }
  std::mt19937 random(5);
  for (int i = 0; i < 200'000; ++i) {
    const int32_t bound = std::min(1 << (random() % 23), kWindowMomentBound - 2);
    std::uniform_int_distribution<int32_t> moment(-bound, bound);
    const int32_t d = moment(random);
    // Half the cases near a step of the rescaled quotient: 2c / d close to (2k - 1) / 98.
    const int32_t c = i % 2 == 0 ? moment(random)
                                 : static_cast<int32_t>(int64_t{d} * (i % 197) / 196) +
                                       static_cast<int32_t>(random() % 5) - 2;
    cases.emplace_back(d, c);
  }
  return cases;
}

TEST(RidgeOrientation, MatchesTheReference) {
  for (const auto& [d, c] : MomentCases()) {
    ASSERT_EQ(RidgeOrientation(d, c), reference::RidgeOrientation(d, c)) << d << "," << c;
  }
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  for (const int32_t d : {kMin, kMin + 1, kMax, 0, 7, -7}) {
    for (const int32_t c : {kMin, kMin + 1, kMax, 0, 9, -9}) {
      ASSERT_EQ(RidgeOrientation(d, c), reference::RidgeOrientation(d, c)) << d << "," << c;
    }
  }
}

TEST(RidgeOrientations, MatchesTheReferenceWithinTheWindowBound) {
  std::vector<int32_t> xx, yy, xy;
  for (const auto& [d, c] : MomentCases()) {
    xx.push_back(std::max(d, 0));
    yy.push_back(std::max(-d, 0));
    xy.push_back(c);
    ASSERT_LE(std::max({xx.back(), yy.back(), std::abs(c)}), kWindowMomentBound);
  }
  // Whole rows, and a count that leaves a part of a vector at the end.
  const int whole = static_cast<int>(xx.size()) / kHalfWidth * kHalfWidth;
  for (const Isa isa : test::RunnableIsas()) {
    for (const int count : {whole, whole - 5}) {
      std::vector<uint8_t> out(count);
      RidgeOrientations(xx.data(), yy.data(), xy.data(), out.data(), count, isa);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(out[i], reference::RidgeOrientation(xx[i] - yy[i], xy[i]))
            << i << " of " << count;
      }
    }
  }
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
