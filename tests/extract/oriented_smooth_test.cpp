#include "extract/oriented_smooth.h"

#include <gtest/gtest.h>

#include "extract/mask_background.h"
#include "extract/reference/differential_inputs.h"
#include "extract/reference/mask_background_reference.h"
#include "extract/reference/oriented_smooth_reference.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::HalfSpan;
using test::Plane;

Plane RunOrientedSmooth(const Plane& image, const Plane& half, const PackingMode& mode) {
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work),
                        [&](auto plane) { OrientedSmooth(plane, HalfSpan(half)); });
  return test::Unpacked(work, mode.bits_per_pixel);
}

// The stage as written: background blocks white, every other pixel its oriented mean over the
// unchanged input, both cut to the mode's width.
Plane PlainOrientedSmooth(const Plane& image, const Plane& half, int bits) {
  Plane out(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const uint8_t block = half[(y / 2) * kHalfWidth + x / 2];
      const uint8_t value =
          (block & 0x80) != 0 ? 255 : test::PlainOrientedMean(image, block & 0x7F, y, x);
      At(out, y, x) = value;
    }
  }
  return test::Quantise(out, bits);
}

TEST(OrientedSmooth, MatchesThePlainModelInBothModes) {
  for (const test::GeneratedInput& input : test::kGeneratedInputs) {
    const Plane image = input.Image(9);
    const Plane half = test::RandomHalfPlane(input.seed, 7);
    EXPECT_EQ(RunOrientedSmooth(image, half, input.Mode()),
              PlainOrientedSmooth(image, half, input.bits))
        << input.bits << "-bit, seed " << input.seed;
  }
}

TEST(OrientedSmooth, ConstantImageStaysConstantUpToTheCorners) {
  const Plane image(kImageBytes, 200);
  for (const PackingMode& mode : {kSixBitPacking, kFiveBitPacking}) {
    EXPECT_EQ(RunOrientedSmooth(image, test::RandomHalfPlane(11, 0), mode), image);
  }
}

TEST(OrientedSmooth, BackgroundBlocksTurnWhiteAtTheModesWidth) {
  Plane half = test::UniformHalfPlane(0);
  half[10 * kHalfWidth + 20] |= 0x80;
  const Plane image(kImageBytes, 0);
  const Plane six = RunOrientedSmooth(image, half, kSixBitPacking);
  const Plane five = RunOrientedSmooth(image, half, kFiveBitPacking);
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
  const Plane along_rows = RunOrientedSmooth(image, test::UniformHalfPlane(0), kSixBitPacking);
  EXPECT_EQ(At(along_rows, 0, 0), 600 / 6);  // weight 6: (0,1)..(0,5) inside, the rest outside
  const Plane along_columns = RunOrientedSmooth(image, test::UniformHalfPlane(64), kSixBitPacking);
  EXPECT_EQ(At(along_columns, 295, 100), 240 / 6);  // the five pixels above count, none below
}

TEST(OrientedSmooth, FourTapRowsAverageNinePixelsFiveTapRowsEleven) {
  Plane image(kImageBytes, 0);
  At(image, 150, 128) = 252;
  const Plane four = RunOrientedSmooth(image, test::UniformHalfPlane(19), kSixBitPacking);
  const Plane five = RunOrientedSmooth(image, test::UniformHalfPlane(18), kSixBitPacking);
  EXPECT_EQ(At(four, 150, 128), (252 / 9) & 0xFC);
  EXPECT_EQ(At(five, 150, 128), (252 / 11) & 0xFC);
}

TEST(OrientedSmooth, ThinLineKeepsAlongItsOrientationAndFadesAcross) {
  Plane image(kImageBytes, 248);
  for (int x = 0; x < kImageWidth; ++x) At(image, 100, x) = 0;
  const PackingMode mode = kFiveBitPacking;
  const Plane along = RunOrientedSmooth(image, test::UniformHalfPlane(0), mode);
  const Plane across = RunOrientedSmooth(image, test::UniformHalfPlane(64), mode);
  for (int x = 0; x < kImageWidth; ++x) {
    ASSERT_EQ(At(along, 100, x), 0) << x;
    ASSERT_EQ(At(across, 100, x), (10 * 248 / 11) & 0xF8) << x;
  }
}

TEST(MaskBackground, FlaggedBlocksUnpackAsWhiteAndOthersKeepTheirBits) {
  const PackingMode mode = kSixBitPacking;
  const Plane image = test::Quantise(test::NoisePlane(21), 6);
  const Plane half = test::RandomHalfPlane(22, 3);
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  MaskBackground(test::ViewAs<Packed6Plane>(test::FullSpan(work)), HalfSpan(half));
  const Plane masked = test::Unpacked(work, mode.bits_per_pixel);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const bool background = (half[(y / 2) * kHalfWidth + x / 2] & 0x80) != 0;
      ASSERT_EQ(At(masked, y, x), background ? 252 : At(image, y, x)) << y << ", " << x;
    }
  }
  // Bytes past the 6-bit rows are not touched.
  for (std::size_t i = kPacked6Bytes; i < kImageBytes; ++i) ASSERT_EQ(work[i], 0);
}

TEST(MaskBackground, ForegroundNextToMaskedBlocksAveragesInTheWhite) {
  const PackingMode mode = kSixBitPacking;
  const Plane image(kImageBytes, 0);
  Plane half = test::UniformHalfPlane(0);
  half[50 * kHalfWidth + 60] |= 0x80;  // pixels (100..101, 120..121)
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  MaskBackground(test::ViewAs<Packed6Plane>(test::FullSpan(work)), HalfSpan(half));
  test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work),
                        [&](auto plane) { OrientedSmooth(plane, HalfSpan(half)); });
  const Plane out = test::Unpacked(work, mode.bits_per_pixel);
  // Pixel (100, 117) reaches (100, 120) and (100, 121) among its right-hand taps.
  EXPECT_EQ(At(out, 100, 117), (2 * 252 / 11) & 0xFC);
  EXPECT_EQ(At(out, 100, 110), 0);
}

// Every variant against the stage as first written, byte for byte over the whole work buffer:
// generated and degenerate images, random orientations with and without background, all
// background, slowly drifting orientations in runs, and each orientation alone over a whole image
// (which puts it at every edge).
TEST(OrientedSmooth, EveryVariantMatchesTheReference) {
  std::vector<std::pair<std::string, Plane>> halves = {
      {"random", test::RandomHalfPlane(41, 3)},
      {"random, no background", test::RandomHalfPlane(42, 0)},
      {"all background", Plane(kHalfBytes, 0x80 | 17)},
      {"drifting", test::DriftingHalfPlane(48)},
  };
  const auto check = [](const Plane& image, const Plane& half, const std::string& label) {
    for (int bits : {6, 5}) {
      Plane expected = test::PackedWork(image, bits, 43);
      reference::OrientedSmooth(test::FullSpan(expected), HalfSpan(half), bits);
      const PackingMode mode = bits == 6 ? kSixBitPacking : kFiveBitPacking;
      for (Isa isa : test::RunnableIsas()) {
        Plane work = test::PackedWork(image, bits, 43);
        test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work),
                              [&](auto plane) { OrientedSmooth(plane, HalfSpan(half), isa); });
        ASSERT_EQ(work, expected) << label << ", " << bits << "-bit, " << test::IsaName(isa);
      }
    }
  };
  for (const test::NamedImage& input : test::NamedDifferentialImages()) {
    for (const auto& [name, half] : halves) check(input.image, half, input.name + ", " + name);
  }
  const Plane noise = test::NoisePlane(44);
  for (int d = 0; d < 128; ++d) {
    check(noise, test::UniformHalfPlane(static_cast<uint8_t>(d)),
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
  const std::vector<Plane> halves = {test::RandomHalfPlane(45, 3), test::RandomHalfPlane(46, 0),
                                     Plane(kHalfBytes, 0x80), test::RandomHalfPlane(47, 1)};
  for (const test::NamedImage& input : test::NamedDifferentialImages()) {
    for (std::size_t h = 0; h < halves.size(); ++h) {
      Plane expected = test::PackedWork(input.image, 6, 48);
      Plane work = expected;
      reference::MaskBackground(test::FullSpan(expected), HalfSpan(halves[h]));
      MaskBackground(test::ViewAs<Packed6Plane>(test::FullSpan(work)), HalfSpan(halves[h]));
      ASSERT_EQ(work, expected) << input.name << ", half plane " << h;
    }
  }
}

}  // namespace
}  // namespace oru::extract
