#include "sim/synthetic_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/synthetic_math.h"

namespace oru::sim {
namespace {

TEST(SyntheticRandom, SplitMixMatchesItsPublishedSequence) {
  uint64_t state = 0;
  EXPECT_EQ(SplitMix64(state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(SplitMix64(state), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(SplitMix64(state), 0x06C45D188009454Full);
}

TEST(SyntheticRandom, SameSeedSameSequenceOtherSeedOtherSequence) {
  SyntheticRandom first(42);
  SyntheticRandom second(42);
  SyntheticRandom other(43);
  int equal_to_other = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t value = first.Next();
    EXPECT_EQ(value, second.Next());
    equal_to_other += value == other.Next();
  }
  EXPECT_EQ(equal_to_other, 0);
  EXPECT_NE(DeriveSeed(42, 0), DeriveSeed(42, 1));
  EXPECT_NE(DeriveSeed(42, 0), DeriveSeed(43, 0));
}

TEST(SyntheticRandom, UniformRangesAndMoments) {
  SyntheticRandom random(7);
  constexpr int kDraws = 200'000;
  std::vector<int> below_counts(10, 0);
  double uniform_sum = 0;
  double gaussian_sum = 0;
  double gaussian_square_sum = 0;
  double fixed_square_sum = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double uniform = random.Uniform();
    ASSERT_GE(uniform, 0.0);
    ASSERT_LT(uniform, 1.0);
    uniform_sum += uniform;
    const uint32_t below = random.Below(10);
    ASSERT_LT(below, 10u);
    ++below_counts[below];
    const double gaussian = random.Gaussian();
    ASSERT_LE(std::fabs(gaussian), 3.47);
    gaussian_sum += gaussian;
    gaussian_square_sum += gaussian * gaussian;
    const double fixed = random.GaussianFixed15();
    ASSERT_LE(std::fabs(fixed), 131072.0);
    fixed_square_sum += fixed * fixed;
  }
  EXPECT_NEAR(uniform_sum / kDraws, 0.5, 0.005);
  for (const int count : below_counts) EXPECT_NEAR(count, kDraws / 10, kDraws / 100);
  EXPECT_NEAR(gaussian_sum / kDraws, 0.0, 0.01);
  EXPECT_NEAR(gaussian_square_sum / kDraws, 1.0, 0.02);
  EXPECT_NEAR(std::sqrt(fixed_square_sum / kDraws), 32768.0, 400.0);
  const double uniform_in_range = random.Uniform(-3, 5);
  EXPECT_GE(uniform_in_range, -3.0);
  EXPECT_LT(uniform_in_range, 5.0);
}

TEST(SyntheticMath, AgreesWithTheRuntimeLibrary) {
  for (double angle = -20; angle <= 20; angle += 0.0137) {
    EXPECT_NEAR(PortableSin(angle), std::sin(angle), 1e-12) << angle;
    EXPECT_NEAR(PortableCos(angle), std::cos(angle), 1e-12) << angle;
  }
  for (double value = -30; value <= 30; value += 0.071) {
    EXPECT_NEAR(PortableExp(value) / std::exp(value), 1.0, 1e-12) << value;
  }
  EXPECT_EQ(PortableExp(-800), 0.0);
  for (double y = -3; y <= 3; y += 0.25) {
    for (double x = -3; x <= 3; x += 0.25) {
      if (x == 0 && y == 0) continue;
      EXPECT_NEAR(PortableAtan2(y, x), std::atan2(y, x), 1e-12) << y << " " << x;
    }
  }
  EXPECT_EQ(PortableAtan2(0, 0), 0.0);
  EXPECT_NEAR(PortableAtan2(0, -1), kPi, 1e-15);
}

}  // namespace
}  // namespace oru::sim
