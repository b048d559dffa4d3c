#include "extract/threshold_by_local_mean.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/reference/differential_inputs.h"
#include "extract/reference/threshold_by_local_mean_reference.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

Plane RunThreshold(const Plane& image, const PackingMode& mode) {
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work),
                        [](auto plane) { ThresholdByLocalMean(plane); });
  return test::Unpacked(work, 5);
}

// Direct window sums per block, as written.
Plane PlainThreshold(const Plane& image) {
  Plane out(kImageBytes);
  for (int m = 0; m < kHalfHeight; ++m) {
    for (int k = 0; k < kHalfWidth; ++k) {
      const int top = std::max(0, 2 * m - 7);
      const int bottom = std::min(294, 2 * m + 8);
      const int left = std::max(0, 2 * k - 7);
      const int right = std::min(254, 2 * k + 8);
      unsigned sum = 0;
      for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) sum += At(image, y, x);
      }
      const unsigned mean = sum / ((bottom - top + 1) * (right - left + 1));
      for (int y = 2 * m; y < 2 * m + 2; ++y) {
        for (int x = 2 * k; x < 2 * k + 2; ++x) At(out, y, x) = At(image, y, x) >= mean ? 248 : 0;
      }
    }
  }
  return out;
}

TEST(ThresholdByLocalMean, MatchesThePlainModelFromEitherInputWidth) {
  for (const test::GeneratedInput& input : test::kGeneratedInputs) {
    const Plane image = input.Image(8);
    EXPECT_EQ(RunThreshold(image, input.Mode()), PlainThreshold(image))
        << input.bits << "-bit, seed " << input.seed;
  }
}

TEST(ThresholdByLocalMean, WritesOnlyTheFiveBitRows) {
  Plane work = test::MakePlane();
  std::fill(work.begin() + kPacked5Bytes, work.end(), 0x5A);
  test::StorePacked(test::Quantise(test::NoisePlane(5), 5), 5, work);
  ThresholdByLocalMean(test::ViewAs<Packed5Plane>(test::FullSpan(work)));
  for (std::size_t i = kPacked5Bytes; i < kImageBytes; ++i) ASSERT_EQ(work[i], 0x5A) << i;
}

TEST(ThresholdByLocalMean, ConstantImageTurnsWhite) {
  EXPECT_EQ(RunThreshold(Plane(kImageBytes, 132), kSixBitPacking), Plane(kImageBytes, 248));
}

TEST(ThresholdByLocalMean, SingleBlackPixelStaysAloneInWhite) {
  Plane image(kImageBytes, 248);
  At(image, 100, 100) = 0;
  Plane expected(kImageBytes, 248);
  At(expected, 100, 100) = 0;
  EXPECT_EQ(RunThreshold(image, kFiveBitPacking), expected);
}

TEST(ThresholdByLocalMean, LastRowAndColumnUseTheMeanOfTheRowsAndColumnsBefore) {
  // Row 295 and column 255 (bright) never enter a window; their pixels of 96 are compared with
  // the mean 96 of rows 287..294 and of columns 247..254 and stay white.
  Plane image(kImageBytes, 96);
  for (int x = 0; x < kImageWidth; ++x) At(image, 295, x) = 248;
  for (int y = 0; y < kImageHeight; ++y) At(image, y, 255) = 248;
  At(image, 295, 100) = 96;
  At(image, 100, 255) = 96;
  const Plane out = RunThreshold(image, kFiveBitPacking);
  EXPECT_EQ(At(out, 295, 100), 248);
  EXPECT_EQ(At(out, 100, 255), 248);
  EXPECT_EQ(At(out, 294, 100), 248);
}

TEST(ThresholdByLocalMean, CornerBlockWindowIsNineByNine) {
  // Block (0, 0) sees rows and columns 0..8: 16 + 5 * 248 over 81 pixels gives a mean of 15, so
  // the pixel of 16 is white; with row 9 or column 9 (all 248) in the window it would be black.
  Plane image(kImageBytes, 0);
  At(image, 0, 0) = 16;
  for (int i = 4; i <= 8; ++i) At(image, 8, i) = 248;
  for (int i = 0; i < 20; ++i) {
    At(image, 9, i) = 248;
    At(image, i, 9) = 248;
  }
  const Plane out = RunThreshold(image, kFiveBitPacking);
  EXPECT_EQ(At(out, 0, 0), 248);
  EXPECT_EQ(At(out, 0, 1), 0);
}

TEST(ThresholdByLocalMean, PixelEqualToTheTruncatedMeanIsWhite) {
  // Window of block (0, 0): 81 pixels summing to 8 * 81 + 40 gives a truncated mean of 8.
  Plane image(kImageBytes, 8);
  At(image, 5, 5) = 48;
  const Plane out = RunThreshold(image, kFiveBitPacking);
  EXPECT_EQ(At(out, 0, 0), 248);
}

TEST(ThresholdByLocalMean, EveryVariantMatchesTheReference) {
  for (const test::NamedImage& input : test::NamedDifferentialImages()) {
    for (int bits : {6, 5}) {
      Plane expected = test::PackedWork(input.image, bits, 51);
      reference::ThresholdByLocalMean(test::FullSpan(expected), bits);
      const PackingMode mode = bits == 6 ? kSixBitPacking : kFiveBitPacking;
      for (Isa isa : test::RunnableIsas()) {
        Plane work = test::PackedWork(input.image, bits, 51);
        test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work),
                              [&](auto plane) { ThresholdByLocalMean(plane, isa); });
        ASSERT_EQ(work, expected) << input.name << ", " << bits << "-bit, " << test::IsaName(isa);
      }
    }
  }
}

// Every divisor from 2 (a window has at least 81 pixels), with every sum below 2^16.
TEST(ThresholdByLocalMean, ReciprocalsDivideExactly) {
  for (int divisor = 2; divisor <= kMaxWindowPixels; ++divisor) {
    const uint64_t reciprocal = MeanReciprocal(divisor);
    for (uint64_t sum = 0; sum < 65536; ++sum) {
      ASSERT_EQ((sum * reciprocal) >> 32, sum / divisor) << sum << " / " << divisor;
    }
  }
}

}  // namespace
}  // namespace oru::extract
