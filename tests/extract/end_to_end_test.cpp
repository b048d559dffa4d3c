// OruProcess from image to template on generated fingerprint-like images, and templates of
// shifted and turned impressions matched with OruMatch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "api/OruScanner.h"
#include "match/decode_template.h"
#include "sim/synthetic_finger.h"
#include "support/digest.h"
#include "support/golden.h"
#include "support/planes.h"
#include "support/ridge_pattern.h"

namespace oru {
namespace {

using Template = std::array<uint8_t, 256>;

std::vector<match::MatchMinutia> Decode(const Template& feature) {
  const match::MatchList list = match::DecodeTemplate(
      std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes));
  return {list.minutiae.begin(), list.minutiae.begin() + list.count};
}

Template Extract(const std::vector<uint8_t>& image, int32_t* result = nullptr) {
  Template feature{};
  feature[255] = 0xA5;
  const int32_t value = OruProcess(image.data(), feature.data(), nullptr, 1, 0, 100);
  if (result != nullptr) *result = value;
  EXPECT_EQ(feature[255], 0xA5) << "byte 255 is left as it was";
  return feature;
}

test::RidgePattern PatternWithPlacedMinutiae() {
  test::RidgePattern pattern;
  pattern.points = {{80, 90, 1},   {180, 110, -1}, {100, 200, -1}, {170, 215, 1},
                    {130, 150, 1}, {60, 250, 1},   {200, 50, -1}};
  return pattern;
}

TEST(EndToEnd, BlankImageGivesAnEmptyTemplate) {
  int32_t result = 0;
  const Template feature = Extract(std::vector<uint8_t>(kImageBytes, 255), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(feature[0], 0);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(feature[i], 0) << i;
}

TEST(EndToEnd, PlacedMinutiaeAreFound) {
  const test::RidgePattern pattern = PatternWithPlacedMinutiae();
  int32_t result = 1;
  const Template feature = Extract(test::RenderRidgePattern(pattern), &result);
  EXPECT_EQ(result, 0);
  const std::vector<match::MatchMinutia> found = Decode(feature);
  for (const test::PlacedPoint& point : pattern.points) {
    // Templates hold the half-turned frame: row 295 - y, column 255 - x.
    double nearest = 1e9;
    for (const match::MatchMinutia& m : found) {
      nearest = std::min(nearest, std::hypot((255 - m.x) - point.x, (295 - m.y) - point.y));
      EXPECT_TRUE(m.kind == 1 || m.kind == 2);
      EXPECT_GE(m.direction, 1);
      EXPECT_LE(m.direction, 360);
    }
    EXPECT_LT(nearest, 8.0) << "placed at (" << point.x << ", " << point.y << ")";
  }
  // Clean ridges give few minutiae besides the placed ones.
  EXPECT_LE(found.size(), 2 * pattern.points.size());
}

TEST(EndToEnd, ShiftedAndTurnedImpressionsMatchAndOtherPatternsDoNot) {
  const test::RidgePattern pattern = PatternWithPlacedMinutiae();
  test::RidgePattern moved = pattern;
  moved.rotation = 6.0 * std::numbers::pi / 180.0;
  moved.shift_x = 9;
  moved.shift_y = -7;
  test::RidgePattern other;
  other.centre_x = -150;
  other.centre_y = 400;
  other.points = {{60, 120, -1}, {150, 70, 1}, {200, 180, 1}, {90, 240, -1}, {140, 160, -1}};

  const Template first = Extract(test::RenderRidgePattern(pattern));
  const Template second = Extract(test::RenderRidgePattern(moved));
  const Template different = Extract(test::RenderRidgePattern(other));
  ASSERT_GE(first[0], 5);
  ASSERT_GE(second[0], 5);
  EXPECT_EQ(OruMatch(first.data(), second.data(), 5, 30), 0);
  EXPECT_EQ(OruMatch(second.data(), first.data(), 5, 180), 0);
  EXPECT_EQ(OruMatch(first.data(), different.data(), 5, 180), 1);
  EXPECT_EQ(OruMatch(different.data(), second.data(), 5, 180), 1);
}

// The synthetic impression is made in integer and portable arithmetic, so it has the same bytes
// in every build; its template must too (the DLL test checks the same digest).
TEST(EndToEnd, TemplateBytesAreTheSameInEveryBuild) {
  const std::vector<uint8_t> image =
      sim::MakeImpression(sim::MakeMasterFinger(test::kGoldenFingerSeed), 0);
  const Template feature = Extract(image);
  EXPECT_GE(feature[0], 12);
  EXPECT_EQ(test::Fnv1a64(std::span<const uint8_t>(feature.data(), 255)),
            test::kGoldenFingerTemplateDigest);
}

}  // namespace
}  // namespace oru
