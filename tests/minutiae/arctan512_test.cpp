#include "minutiae/arctan512.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace oru::minutiae {
namespace {

TEST(TanTable, FollowsItsRule) {
  for (int k = 0; k <= 128; ++k) {
    const long double exact =
        std::tan(static_cast<long double>(k) * std::numbers::pi_v<long double> / 512.0L) * 32768.0L;
    const long double capped = std::min(exact, 32767.0L);
    EXPECT_EQ(kTanTable[k], static_cast<uint16_t>(std::floor(capped))) << "entry " << k;
    // No entry sits so close to an integer that the rounding of the generator could matter.
    if (k > 0 && k < 128) {
      EXPECT_GT(exact - std::floor(exact), 1e-6L) << "entry " << k;
    }
  }
  EXPECT_EQ(kTanTable[0], 0);
  EXPECT_EQ(kTanTable[64], 13572);
  EXPECT_EQ(kTanTable[128], 32767);
}

// The bisection must agree with the plain definition: an exact hit, else the nearer neighbour,
// the upper one on a tie.
TEST(TanTable, NearestIndexAgreesWithALinearSearch) {
  for (uint32_t ratio = 0; ratio <= 32768; ++ratio) {
    int expected = 128;
    for (int k = 0; k < 128; ++k) {
      if (kTanTable[k] == ratio) {
        expected = k;
        break;
      }
      if (kTanTable[k] < ratio && ratio < kTanTable[k + 1]) {
        expected = ratio - kTanTable[k] < kTanTable[k + 1] - ratio ? k : k + 1;
        break;
      }
    }
    ASSERT_EQ(NearestTanIndex(ratio), expected) << "ratio " << ratio;
  }
}

TEST(Arctan512, AxesAndDiagonals) {
  struct Case {
    int32_t a;
    int32_t b;
    int expected;
  };
  const Case cases[] = {
      {1, 0, 256},  {0, -1, 128}, {-1, -1, 64},  {-1, 0, 0},     {0, 1, 384},    {0, 0, 384},
      {1, 1, 320},  {1, -1, 192}, {-1, 1, 448},  {190, 0, 256},  {-190, 0, 0},   {0, -5, 128},
      {7, -7, 192}, {-3, 3, 448}, {100, 1, 257}, {-100, 1, 511}, {-400, 1, 512}, {400, -1, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Arctan512(c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";
  }
}

// Within one step of the true angle (0 towards -x, 128 towards -y) over every small vector.
TEST(Arctan512, FollowsTheTrueAngle) {
  for (int32_t a = -60; a <= 60; ++a) {
    for (int32_t b = -60; b <= 60; ++b) {
      if (a == 0 && b == 0) continue;
      const double angle = std::atan2(-static_cast<double>(b), -static_cast<double>(a));
      const double steps = std::fmod(angle * 256.0 / std::numbers::pi + 512.0, 512.0);
      const int result = Arctan512(a, b);
      ASSERT_GE(result, 0);
      ASSERT_LE(result, 512);
      double error = std::fabs(result - steps);
      if (error > 256.0) error = 512.0 - error;
      ASSERT_LE(error, 1.0) << "(" << a << ", " << b << ") gave " << result;
    }
  }
}

TEST(Arctan512, LargeComponentsAreHalvedBeforeTheDivision) {
  struct Case {
    int32_t a;
    int32_t b;
    int expected;
  };
  const Case cases[] = {
      {1'000'000, 1'000'000, 320},
      {-1'000'000, 999'999, 448},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 64},
      {std::numeric_limits<int32_t>::max(), 1, 256},
      {1, std::numeric_limits<int32_t>::max(), 384},
      {std::numeric_limits<int32_t>::min(), 1, 512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Arctan512(c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";
  }
}

}  // namespace
}  // namespace oru::minutiae
