#include "extract/exact_division.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace oru::extract {
namespace {

// The product grows with the numerator, so a reciprocal that gives q at q * divisor and at
// q * divisor + divisor - 1 gives q in between: checking both ends of every quotient checks
// every numerator up to max_numerator.
template <typename Product>
bool ExactUpTo(uint32_t divisor, uint32_t max_numerator, int shift = 0) {
  const Reciprocal<Product> reciprocal = MakeReciprocal<Product>(divisor, max_numerator, shift);
  if (reciprocal.multiplier == 0 || (shift != 0 && reciprocal.shift != shift)) return false;
  for (uint64_t quotient = 0; quotient * divisor <= max_numerator; ++quotient) {
    const uint64_t first = quotient * divisor;
    const uint64_t last = first + divisor - 1 < max_numerator ? first + divisor - 1 : max_numerator;
    if (reciprocal.Divide(static_cast<Product>(first)) != quotient) return false;
    if (reciprocal.Divide(static_cast<Product>(last)) != quotient) return false;
  }
  return true;
}

// BoxSmooth's reciprocals share the shift 16.
TEST(Reciprocal, ExactForTheMeansOfBoxSmooth) {
  for (const uint32_t divisor : {4u, 6u, 9u}) {
    EXPECT_TRUE(ExactUpTo<uint32_t>(divisor, 255 * divisor, 16)) << divisor;
  }
}

TEST(Reciprocal, ExactForEveryPixelCountOfLocalMean) {
  for (uint32_t count = 1; count <= 100; ++count) {
    ASSERT_TRUE(ExactUpTo<uint32_t>(count, 255 * count)) << count;
  }
}

// StretchContrast's tables share one shift each: 29, 22 and 24.
TEST(Reciprocal, ExactForTheWindowsAndRangesOfStretchContrast) {
  // The sum over a window of rows x columns blocks divided by the rows, then by the columns.
  for (uint32_t rows = 1; rows <= 121; ++rows) {
    ASSERT_TRUE(ExactUpTo<uint64_t>(rows, 255 * 121 * rows, 29)) << rows;
  }
  for (uint32_t columns = 1; columns <= 121; ++columns) {
    ASSERT_TRUE(ExactUpTo<uint32_t>(columns, 255 * columns, 22)) << columns;
  }
  // (pixel - low) * 255 / (high - low) with pixel - low clamped to 0 .. high - low.
  for (uint32_t range = 1; range <= 255; ++range) {
    ASSERT_TRUE(ExactUpTo<uint32_t>(range, 255 * range, 24)) << range;
  }
}

TEST(Reciprocal, ReportsARangeTooWideForThirtyTwoBits) {
  EXPECT_EQ(MakeReciprocal<uint32_t>(121, 255 * 121 * 121).multiplier, 0u);
  EXPECT_TRUE(ExactUpTo<uint64_t>(121, 255 * 121 * 121));
  EXPECT_EQ(MakeReciprocal<uint32_t>(1, 7).multiplier, 1u);
}

}  // namespace
}  // namespace oru::extract
