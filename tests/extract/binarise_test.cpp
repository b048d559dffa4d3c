#include "extract/binarise.h"

#include <gtest/gtest.h>

#include <random>

#include "extract/condense_background.h"
#include "extract/reference/binarise_reference.h"
#include "extract/reference/differential_inputs.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

using BinaryPlane = std::vector<uint8_t>;

BinaryPlane NoBackground() { return BinaryPlane(kBinaryPlaneBytes, 0); }

void FlagBlock(BinaryPlane& plane, int v, int u) {
  plane[v * 32 + u / 4] |= static_cast<uint8_t>(0x40 >> (2 * (u % 4)));
}

// `image` holds 0 (black) and 248 (white).
Plane RunBinarise(const Plane& image, const BinaryPlane& binary) {
  Plane work = test::MakePlane();
  test::StorePacked(image, 5, work);
  MovePackedRowsUp(test::ViewAs<Packed5Plane>(test::FullSpan(work)));
  Binarise(test::ViewAs<RaisedPacked5Plane>(test::FullSpan(work)),
           std::span<const uint8_t, kBinaryPlaneBytes>(binary));
  return work;
}

Plane PlainBinarise(Plane image, const BinaryPlane& binary) {
  for (int y = 1; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if ((binary[(y / 2) * 32 + x / 8] & (0xC0 >> (x & 6))) != 0) At(image, y, x) = 255;
    }
  }
  Plane out(kImageBytes, 0);
  for (int y = 1; y < kImageHeight - 1; ++y) {
    for (int x = 1; x < kImageWidth - 1; ++x) {
      unsigned sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += At(image, y + dy, x + dx);
      }
      At(out, y, x) = sum <= 1170 ? 1 : 0;
    }
  }
  return out;
}

Plane TwoLevelNoise(uint32_t seed, int white_percent) {
  std::mt19937 random(seed);
  Plane image(kImageBytes);
  for (uint8_t& pixel : image) pixel = static_cast<int>(random() % 100) < white_percent ? 248 : 0;
  return image;
}

BinaryPlane RandomBackground(uint32_t seed) {
  std::mt19937 random(seed);
  BinaryPlane plane(kBinaryPlaneBytes);
  for (uint8_t& byte : plane) byte = static_cast<uint8_t>(random() & 0x55 & random());
  return plane;
}

TEST(MovePackedRowsUp, KeepsEveryByteOfTheOverlappingMove) {
  Plane work = test::MakePlane();
  for (std::size_t i = 0; i < kPacked5Bytes; ++i) work[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const Plane before(work.begin(), work.begin() + kPacked5Bytes);
  MovePackedRowsUp(test::ViewAs<Packed5Plane>(test::FullSpan(work)));
  EXPECT_EQ(Plane(work.begin() + kMovedRowsOffset, work.end()), before);
}

TEST(Binarise, MatchesThePlainModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Plane image = TwoLevelNoise(seed, 30 + 10 * seed);
    const BinaryPlane binary = RandomBackground(seed);
    EXPECT_EQ(RunBinarise(image, binary), PlainBinarise(image, binary)) << "seed " << seed;
  }
}

TEST(Binarise, AllBlackIsRidgeInsideTheFrame) {
  const Plane out = RunBinarise(Plane(kImageBytes, 0), NoBackground());
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const bool frame = y == 0 || y == kImageHeight - 1 || x == 0 || x == kImageWidth - 1;
      ASSERT_EQ(At(out, y, x), frame ? 0 : 1) << y << ", " << x;
    }
  }
}

TEST(Binarise, OnePixelLinesVanishTwoPixelLinesStay) {
  Plane image(kImageBytes, 248);
  for (int x = 0; x < kImageWidth; ++x) {
    At(image, 50, x) = 0;
    At(image, 100, x) = 0;
    At(image, 101, x) = 0;
  }
  const Plane out = RunBinarise(image, NoBackground());
  Plane expected(kImageBytes, 0);
  for (int x = 1; x < kImageWidth - 1; ++x) {
    At(expected, 100, x) = 1;
    At(expected, 101, x) = 1;
  }
  EXPECT_EQ(out, expected);
}

TEST(Binarise, WhitePixelOrBackgroundBlockInsideBlackStaysRidge) {
  Plane image(kImageBytes, 0);
  At(image, 60, 60) = 248;
  BinaryPlane binary = NoBackground();
  FlagBlock(binary, 40, 40);  // pixels (80..81, 80..81)
  const Plane out = RunBinarise(image, binary);
  for (int y = 58; y <= 62; ++y) {
    for (int x = 58; x <= 62; ++x) EXPECT_EQ(At(out, y, x), 1) << y << ", " << x;
  }
  for (int y = 78; y <= 83; ++y) {
    for (int x = 78; x <= 83; ++x) EXPECT_EQ(At(out, y, x), 1) << y << ", " << x;
  }
}

TEST(Binarise, FiveWhiteNeighboursMakeValleyFourMakeRidge) {
  Plane image(kImageBytes, 0);
  // Around (100, 100): four white; around (200, 100): five white.
  for (const auto& [y, x] : {std::pair{99, 99}, {99, 100}, {99, 101}, {100, 99}})
    At(image, y, x) = 248;
  for (const auto& [y, x] : {std::pair{199, 99}, {199, 100}, {199, 101}, {200, 99}, {201, 101}}) {
    At(image, y, x) = 248;
  }
  const Plane out = RunBinarise(image, NoBackground());
  EXPECT_EQ(At(out, 100, 100), 1);
  EXPECT_EQ(At(out, 200, 100), 0);
}

TEST(Binarise, BackgroundFlagsSkipTheFirstRow) {
  BinaryPlane binary = NoBackground();
  FlagBlock(binary, 0, 10);  // rows 0..1, columns 20..23
  FlagBlock(binary, 0, 11);
  const Plane out = RunBinarise(Plane(kImageBytes, 0), binary);
  // Pixel (1, 21) sees three whitened pixels of row 1; row 0 stays black.
  EXPECT_EQ(At(out, 1, 21), 1);
  // Pixel (2, 21) sees the same three; rows 2 and 3 are not flagged.
  EXPECT_EQ(At(out, 2, 21), 1);
}

TEST(Binarise, EveryVariantMatchesTheReference) {
  const std::vector<BinaryPlane> backgrounds = {NoBackground(), RandomBackground(61),
                                                BinaryPlane(kBinaryPlaneBytes, 0x55),
                                                BinaryPlane(kBinaryPlaneBytes, 0xFF)};
  std::vector<test::NamedImage> images = test::NamedDifferentialImages();
  images.push_back({"two levels", TwoLevelNoise(62, 50)});
  for (const test::NamedImage& input : images) {
    for (std::size_t b = 0; b < backgrounds.size(); ++b) {
      const std::span<const uint8_t, kBinaryPlaneBytes> binary(backgrounds[b]);
      Plane expected = test::PackedWork(input.image, 5, 63);
      reference::MovePackedRowsUp(test::FullSpan(expected));
      reference::Binarise(test::FullSpan(expected), binary);
      for (Isa isa : test::RunnableIsas()) {
        Plane work = test::PackedWork(input.image, 5, 63);
        MovePackedRowsUp(test::ViewAs<Packed5Plane>(test::FullSpan(work)));
        Binarise(test::ViewAs<RaisedPacked5Plane>(test::FullSpan(work)), binary, isa);
        ASSERT_EQ(work, expected) << input.name << ", background " << b << ", "
                                  << test::IsaName(isa);
      }
    }
  }
}

TEST(CondenseBackground, TakesTheTopBitOfFourBlocksAtEvenBits) {
  Plane half(kHalfBytes, 0x7F);
  half[0] = 0x80;
  half[3] = 0xFF;
  half[4 * 100 + 1] = 0x80;
  half[4 * 4735 + 2] = 0x81;
  BinaryPlane binary(kBinaryPlaneBytes, 0xAA);
  CondenseBackground(std::span<const uint8_t, kHalfBytes>(half),
                     std::span<uint8_t, kBinaryPlaneBytes>(binary));
  BinaryPlane expected(kBinaryPlaneBytes, 0);
  expected[0] = 0x41;
  expected[100] = 0x10;
  expected[4735] = 0x04;
  EXPECT_EQ(binary, expected);
}

}  // namespace
}  // namespace oru::extract
