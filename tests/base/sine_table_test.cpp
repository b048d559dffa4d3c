#include "base/sine_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace oru {
namespace {

TEST(SineTable, MatchesItsRuleAgainstTheRuntimeSine) {
  for (int i = 0; i <= 256; ++i) {
    const double expected =
        std::min(32767.0, std::round(std::sin(i * std::numbers::pi / 512.0) * 32768.0));
    EXPECT_EQ(kSineTable[i], static_cast<int16_t>(expected)) << "entry " << i;
  }
  EXPECT_EQ(kSineTable[1], 201);
  EXPECT_EQ(kSineTable[2], 402);
  EXPECT_EQ(kSineTable[255], 32767);
}

TEST(SineTable, LookupsOverTheWholeTurn) {
  struct Case {
    int16_t step;
    int16_t sine;
    int16_t cosine;
  };
  const Case cases[] = {
      {0, 0, 32767},    {256, 32767, 0},   {512, 0, -32767},  {768, -32767, 0},
      {1024, 0, 32767}, {-1, -201, 32767}, {-256, -32767, 0}, {-1024, 0, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SinLookup(c.step), c.sine) << "step " << c.step;
    EXPECT_EQ(CosLookup(c.step), c.cosine) << "step " << c.step;
  }
  for (int16_t step = -1024; step <= 1024; ++step) {
    EXPECT_NEAR(SinLookup(step), 32768.0 * std::sin(step * std::numbers::pi / 512.0), 1.0) << step;
    EXPECT_NEAR(CosLookup(step), 32768.0 * std::cos(step * std::numbers::pi / 512.0), 1.0) << step;
  }
}

}  // namespace
}  // namespace oru
