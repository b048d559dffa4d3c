#include "base/int_math.h"

#include <gtest/gtest.h>

namespace oru {
namespace {

TEST(IntMath, Wrap16FollowsTwosComplement) {
  EXPECT_EQ(Wrap16(40'000), -25'536);
  EXPECT_EQ(Wrap16(32'767), 32'767);
  EXPECT_EQ(Wrap16(32'768), -32'768);
  EXPECT_EQ(Wrap16(-32'769), 32'767);
  EXPECT_EQ(WrapU16(-1), 0xFFFF);
  EXPECT_EQ(Wrap32(0x80000000LL), INT32_MIN);
}

TEST(IntMath, DivisionsAndShifts) {
  EXPECT_EQ(TruncDiv(-25'536, 100), -255);
  EXPECT_EQ(TruncDiv(7, 2), 3);
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(ShiftRightArith(-1, 1), -1);
  EXPECT_EQ(ShiftRightArith(-3, 1), -2);
  EXPECT_EQ(ShiftRightArith(5, 1), 2);
  EXPECT_EQ(FloorMod(-1, 8), 7);
  EXPECT_EQ(FloorMod(8, 8), 0);
  EXPECT_EQ(FloorMod(-9, 8), 7);
  EXPECT_EQ(FloorMod(13, 8), 5);
}

// The 32-bit forms agree with the general ones over a range wider than any caller's.
TEST(IntMath, ThirtyTwoBitFormsAgree) {
  for (int32_t denominator : {1, 2, 5, 8, 45, 100}) {
    for (int32_t numerator = -3'000; numerator <= 3'000; ++numerator) {
      ASSERT_EQ(TruncDiv32(numerator, denominator), TruncDiv(numerator, denominator));
      ASSERT_EQ(FloorDiv32(numerator, denominator), FloorDiv(numerator, denominator));
      ASSERT_EQ(FloorMod32(numerator, denominator), FloorMod(numerator, denominator));
    }
  }
  for (int32_t value : {-2'147'483'647 - 1, -513, -512, -1, 0, 1, 511, 2'147'483'647}) {
    for (int shift : {0, 1, 9, 31}) {
      ASSERT_EQ(ShiftRightArith32(value, shift), ShiftRightArith(value, shift)) << value;
    }
  }
}

}  // namespace
}  // namespace oru
