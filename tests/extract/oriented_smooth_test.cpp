#include "extract/oriented_smooth.h"

#include <gtest/gtest.h>

#include "extract/mask_background.h"
#include "ridge_fixtures.h"

namespace oru::extract {
namespace {

using testing::At;
using testing::Plane;
using testing::WorkBuffer;

std::span<const uint8_t, kHalfBytes> HalfSpan(const Plane& half) {
  return std::span<const uint8_t, kHalfBytes>(half);
}

Plane RunOrientedSmooth(const Plane& image, const Plane& half, const PackingMode& mode) {
  WorkBuffer work;
  testing::StorePacked(image, mode, work);
  OrientedSmooth(work.span(), HalfSpan(half), mode);
  return testing::LoadPacked(work, mode);
}

// The stage as written: background blocks white, every other pixel its oriented mean over the
// unchanged input, both cut to the mode's width.
Plane PlainOrientedSmooth(const Plane& image, const Plane& half, int bits) {
  Plane out(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const uint8_t block = half[(y / 2) * kHalfWidth + x / 2];
      const uint8_t value =
          (block & 0x80) != 0 ? 255 : testing::PlainOrientedMean(image, block & 0x7F, y, x);
      At(out, y, x) = value;
    }
  }
  return testing::Quantise(out, bits);
}

TEST(OrientedSmooth, MatchesThePlainModelInBothModes) {
  for (const testing::GeneratedInput& input : testing::kGeneratedInputs) {
    const Plane image = input.Image(9);
    const Plane half = testing::RandomHalfPlane(input.seed, 7);
    EXPECT_EQ(RunOrientedSmooth(image, half, input.Mode()),
              PlainOrientedSmooth(image, half, input.bits))
        << input.bits << "-bit, seed " << input.seed;
  }
}

TEST(OrientedSmooth, ConstantImageStaysConstantUpToTheCorners) {
  const Plane image(kImageBytes, 200);
  for (const PackingMode& mode : {testing::SixBitMode(), testing::FiveBitMode()}) {
    EXPECT_EQ(RunOrientedSmooth(image, testing::RandomHalfPlane(11, 0), mode), image);
  }
}

TEST(OrientedSmooth, BackgroundBlocksTurnWhiteAtTheModesWidth) {
  Plane half = testing::UniformHalfPlane(0);
  half[10 * kHalfWidth + 20] |= 0x80;
  const Plane image(kImageBytes, 0);
  const Plane six = RunOrientedSmooth(image, half, testing::SixBitMode());
  const Plane five = RunOrientedSmooth(image, half, testing::FiveBitMode());
  for (int y : {20, 21}) {
    for (int x : {40, 41}) {
      EXPECT_EQ(At(six, y, x), 252);
      EXPECT_EQ(At(five, y, x), 248);
    }
  }
  EXPECT_EQ(At(six, 20, 42), 0);
}

TEST(OrientedSmooth, WeightsCountOnlyPositionsInsideTheImage) {
  Plane image(kImageBytes, 0);
  for (int x = 0; x <= 5; ++x) At(image, 0, x) = static_cast<uint8_t>(40 * x);  // sum 600
  At(image, 295, 100) = 240;
  for (int y = 290; y < 295; ++y) At(image, y, 100) = 0;
  const Plane along_rows =
      RunOrientedSmooth(image, testing::UniformHalfPlane(0), testing::SixBitMode());
  EXPECT_EQ(At(along_rows, 0, 0), 600 / 6);  // weight 6: (0,1)..(0,5) inside, the rest outside
  const Plane along_columns =
      RunOrientedSmooth(image, testing::UniformHalfPlane(64), testing::SixBitMode());
  EXPECT_EQ(At(along_columns, 295, 100), 240 / 6);  // the five pixels above count, none below
}

TEST(OrientedSmooth, FourTapRowsAverageNinePixelsFiveTapRowsEleven) {
  Plane image(kImageBytes, 0);
  At(image, 150, 128) = 252;
  const Plane four = RunOrientedSmooth(image, testing::UniformHalfPlane(19), testing::SixBitMode());
  const Plane five = RunOrientedSmooth(image, testing::UniformHalfPlane(18), testing::SixBitMode());
  EXPECT_EQ(At(four, 150, 128), (252 / 9) & 0xFC);
  EXPECT_EQ(At(five, 150, 128), (252 / 11) & 0xFC);
}

TEST(OrientedSmooth, ThinLineKeepsAlongItsOrientationAndFadesAcross) {
  Plane image(kImageBytes, 248);
  for (int x = 0; x < kImageWidth; ++x) At(image, 100, x) = 0;
  const PackingMode mode = testing::FiveBitMode();
  const Plane along = RunOrientedSmooth(image, testing::UniformHalfPlane(0), mode);
  const Plane across = RunOrientedSmooth(image, testing::UniformHalfPlane(64), mode);
  for (int x = 0; x < kImageWidth; ++x) {
    ASSERT_EQ(At(along, 100, x), 0) << x;
    ASSERT_EQ(At(across, 100, x), (10 * 248 / 11) & 0xF8) << x;
  }
}

TEST(MaskBackground, FlaggedBlocksUnpackAsWhiteAndOthersKeepTheirBits) {
  const PackingMode mode = testing::SixBitMode();
  const Plane image = testing::Quantise(testing::NoiseImage(21), 6);
  const Plane half = testing::RandomHalfPlane(22, 3);
  WorkBuffer work;
  testing::StorePacked(image, mode, work);
  MaskBackground(work.span(), HalfSpan(half));
  const Plane masked = testing::LoadPacked(work, mode);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const bool background = (half[(y / 2) * kHalfWidth + x / 2] & 0x80) != 0;
      ASSERT_EQ(At(masked, y, x), background ? 252 : At(image, y, x)) << y << ", " << x;
    }
  }
  // Bytes past the 6-bit rows are not touched.
  for (std::size_t i = kPacked6Bytes; i < kImageBytes; ++i) ASSERT_EQ(work.bytes[i], 0);
}

TEST(MaskBackground, ForegroundNextToMaskedBlocksAveragesInTheWhite) {
  const PackingMode mode = testing::SixBitMode();
  const Plane image(kImageBytes, 0);
  Plane half = testing::UniformHalfPlane(0);
  half[50 * kHalfWidth + 60] |= 0x80;  // pixels (100..101, 120..121)
  WorkBuffer work;
  testing::StorePacked(image, mode, work);
  MaskBackground(work.span(), HalfSpan(half));
  OrientedSmooth(work.span(), HalfSpan(half), mode);
  const Plane out = testing::LoadPacked(work, mode);
  // Pixel (100, 117) reaches (100, 120) and (100, 121) among its right-hand taps.
  EXPECT_EQ(At(out, 100, 117), (2 * 252 / 11) & 0xFC);
  EXPECT_EQ(At(out, 100, 110), 0);
}

}  // namespace
}  // namespace oru::extract
