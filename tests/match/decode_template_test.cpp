#include "match/decode_template.h"

#include <gtest/gtest.h>

#include "match/neighbour_count.h"
#include "tests/match/match_test_util.h"

namespace oru::match {
namespace {

using testing::Bytes;
using testing::Template;

TEST(DecodeTemplate, ExampleBytes) {
  Template feature{};
  const uint8_t bytes[] = {0x05, 0x63, 0x97, 0xEC, 0x42, 0x7F, 0xB6, 0xDD, 0xE1, 0x77, 0x17,
                           0x4A, 0x21, 0x22, 0x1F, 0x4F, 0xE2, 0x44, 0xAA, 0x64, 0xC1};
  std::copy(std::begin(bytes), std::end(bytes), feature.begin());
  const MatchList list = DecodeTemplate(Bytes(feature));
  ASSERT_EQ(list.count, 5);
  const MatchMinutia expected[] = {
      {199, 95, 2, 354}, {255, 219, 1, 239}, {238, 93, 1, 81},
      {68, 125, 2, 127}, {137, 169, 1, 294},
  };
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(list.minutiae[k].y, expected[k].y) << k;
    EXPECT_EQ(list.minutiae[k].x, expected[k].x) << k;
    EXPECT_EQ(list.minutiae[k].kind, expected[k].kind) << k;
    EXPECT_EQ(list.minutiae[k].direction, expected[k].direction) << k;
  }
  EXPECT_EQ(feature, testing::kFiveMinutiae);
}

TEST(DecodeTemplate, CountAbove42IsLimitedAndUnusable) {
  Template feature{};
  feature.fill(0xFF);
  feature[0] = 43;
  EXPECT_FALSE(IsUsableTemplate(Bytes(feature)));
  const MatchList list = DecodeTemplate(Bytes(feature));
  EXPECT_EQ(list.count, 42);
  // Every field at its largest 9- or 5-bit value.
  EXPECT_EQ(list.minutiae[41].y, 511);
  EXPECT_EQ(list.minutiae[41].x, 511);
  EXPECT_EQ(list.minutiae[41].direction, 511);
  EXPECT_EQ(list.minutiae[41].kind, 31);
  feature[0] = 0;
  EXPECT_FALSE(IsUsableTemplate(Bytes(feature)));
  feature[0] = 42;
  EXPECT_TRUE(IsUsableTemplate(Bytes(feature)));
}

TEST(CountNeighbours, RadiusSamePositionAndLimit) {
  MatchList list = testing::MakeList({
      {100, 100, 1, 10},
      {100, 100, 2, 20},  // same position: counts
      {100, 199, 1, 30},  // exactly 99 pixels away
      {100, 200, 1, 40},  // 100 pixels away
  });
  NeighbourCounts counts = CountNeighbours(list);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 3);
  EXPECT_EQ(counts[3], 1);

  list.count = 0;
  for (int k = 0; k < 20; ++k)
    list.minutiae[list.count++] = {static_cast<int16_t>(50 + k), 50, 1, 1};
  counts = CountNeighbours(list);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(counts[k], 14) << k;
}

}  // namespace
}  // namespace oru::match
