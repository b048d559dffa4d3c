#include "match/match_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oru::match {
namespace {

TEST(MatchTables, GeneratedTablesFollowTheirRules) {
  for (int i = 0; i < 170; ++i) {
    EXPECT_EQ(kIntRoot169[i], static_cast<int>(std::floor(std::sqrt(static_cast<double>(i))))) << i;
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(kSquaresTable[i], i * i) << i;
  EXPECT_EQ(kSquaresTable[256], 65535);
}

TEST(MatchTables, IntegerRootExamples) {
  struct Case {
    uint32_t value;
    int root;
  };
  const Case cases[] = {
      {0, 1},     {4, 2},       {5, 3},       {16, 4},     {17, 5}, {9800, 99},
      {9801, 99}, {16384, 128}, {65535, 255}, {0x10004, 2} /* only the low 16 bits count */};
  for (const Case& c : cases) EXPECT_EQ(IntegerRoot(c.value), c.root) << c.value;
}

TEST(MatchTables, IntegerRootIsFloorOrOneMore) {
  int one_more = 0;
  for (uint32_t v = 0; v <= 9801; ++v) {
    const int floor_root = static_cast<int>(std::floor(std::sqrt(static_cast<double>(v))));
    const int root = IntegerRoot(v);
    ASSERT_TRUE(root == floor_root || root == floor_root + 1) << v;
    one_more += root == floor_root + 1;
  }
  EXPECT_EQ(one_more, 9802 / 2);
}

TEST(MatchTables, FoldedDifference) {
  struct Case {
    int16_t difference;
    int folded;
  };
  const Case cases[] = {{0, 0},     {-350, 10}, {181, 179}, {-180, 180},
                        {180, 180}, {359, 1},   {-1, 1},    {360, 0}};
  for (const Case& c : cases) EXPECT_EQ(FoldedDifference(c.difference), c.folded) << c.difference;
}

TEST(MatchTables, Q9CosSin) {
  struct Case {
    int degrees;
    int32_t c9;
    int32_t s9;
  };
  const Case cases[] = {{0, 511, 0},    {90, 0, 511},    {135, -363, 362},
                        {180, -512, 0}, {359, 511, -10}, {-10, 503, -91}};
  for (const Case& c : cases) {
    const Q9Turn turn = Q9CosSin(c.degrees);
    EXPECT_EQ(turn.c9, c.c9) << c.degrees;
    EXPECT_EQ(turn.s9, c.s9) << c.degrees;
  }
}

}  // namespace
}  // namespace oru::match
