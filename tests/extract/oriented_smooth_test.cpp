#include "extract/oriented_smooth.h"

#include <gtest/gtest.h>

#include "extract/mask_background.h"
#include "extract/reference/differential_inputs.h"
#include "extract/reference/mask_background_reference.h"
#include "extract/reference/oriented_smooth_reference.h"
#include "ridge_fixtures.h"
#include "support/planes.h"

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
  oru::test::WithPackedPlane(mode.bits_per_pixel, work.span(),
                             [&](auto plane) { OrientedSmooth(plane, HalfSpan(half)); });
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
  MaskBackground(oru::test::ViewAs<Packed6Plane>(work.span()), HalfSpan(half));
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
  MaskBackground(oru::test::ViewAs<Packed6Plane>(work.span()), HalfSpan(half));
  oru::test::WithPackedPlane(mode.bits_per_pixel, work.span(),
                             [&](auto plane) { OrientedSmooth(plane, HalfSpan(half)); });
  const Plane out = testing::LoadPacked(work, mode);
  // Pixel (100, 117) reaches (100, 120) and (100, 121) among its right-hand taps.
  EXPECT_EQ(At(out, 100, 117), (2 * 252 / 11) & 0xFC);
  EXPECT_EQ(At(out, 100, 110), 0);
}

// Every variant against the stage as first written, byte for byte over the whole work buffer:
// generated and degenerate images, random orientations with and without background, all
// background, and each orientation alone over a whole image (which puts it at every edge).
TEST(OrientedSmooth, EveryVariantMatchesTheReference) {
  std::vector<std::pair<std::string, Plane>> halves = {
      {"random", testing::RandomHalfPlane(41, 3)},
      {"random, no background", testing::RandomHalfPlane(42, 0)},
      {"all background", Plane(kHalfBytes, 0x80 | 17)},
  };
  const auto check = [](const Plane& image, const Plane& half, const std::string& label) {
    for (int bits : {6, 5}) {
      testing::WorkBuffer expected = testing::PackedWork(image, bits, 43);
      reference::OrientedSmooth(expected.span(), HalfSpan(half), bits);
      const PackingMode mode = bits == 6 ? testing::SixBitMode() : testing::FiveBitMode();
      for (Isa isa : testing::IsasToTest()) {
        testing::WorkBuffer work = testing::PackedWork(image, bits, 43);
        oru::test::WithPackedPlane(mode.bits_per_pixel, work.span(),
                                   [&](auto plane) { OrientedSmooth(plane, HalfSpan(half), isa); });
        ASSERT_EQ(work.bytes, expected.bytes)
            << label << ", " << bits << "-bit, " << testing::IsaName(isa);
      }
    }
  };
  for (const testing::NamedImage& input : testing::DifferentialImages()) {
    for (const auto& [name, half] : halves) check(input.image, half, input.name + ", " + name);
  }
  const Plane noise = testing::NoiseImage(44);
  for (int d = 0; d < 128; ++d) {
    check(noise, testing::UniformHalfPlane(static_cast<uint8_t>(d)),
          "orientation " + std::to_string(d));
  }
}

// The multiplier gives the truncated quotient for every weight and every sum the stage can see.
TEST(OrientedSmooth, MultipliersDivideExactly) {
  for (int weight = 1; weight <= 11; ++weight) {
    for (unsigned sum = 0; sum <= 11 * 255; ++sum) {
      const unsigned quotient = (2 * sum * OrientedMeanMultiplier(weight)) >> 16;
      ASSERT_EQ(quotient, sum / weight) << sum << " / " << weight;
    }
  }
}

TEST(MaskBackground, MatchesTheReference) {
  const std::vector<Plane> halves = {testing::RandomHalfPlane(45, 3),
                                     testing::RandomHalfPlane(46, 0), Plane(kHalfBytes, 0x80),
                                     testing::RandomHalfPlane(47, 1)};
  for (const testing::NamedImage& input : testing::DifferentialImages()) {
    for (std::size_t h = 0; h < halves.size(); ++h) {
      testing::WorkBuffer expected = testing::PackedWork(input.image, 6, 48);
      testing::WorkBuffer work = expected;
      reference::MaskBackground(expected.span(), HalfSpan(halves[h]));
      MaskBackground(oru::test::ViewAs<Packed6Plane>(work.span()), HalfSpan(halves[h]));
      ASSERT_EQ(work.bytes, expected.bytes) << input.name << ", half plane " << h;
    }
  }
}

}  // namespace
}  // namespace oru::extract
