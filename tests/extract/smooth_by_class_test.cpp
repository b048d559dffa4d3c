#include "extract/smooth_by_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "extract/grade_blocks.h"
#include "extract/reference/smooth_by_class_reference.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

Plane PackedClassMap(const Plane& classes) {
  Plane map(kClassMapBytes);
  PackClasses(classes, map);
  return map;
}

Plane RandomClasses(uint32_t seed) {
  std::mt19937 random(seed);
  Plane classes(kHalfBytes);
  for (uint8_t& c : classes) c = static_cast<uint8_t>(random() % 3);
  return classes;
}

struct Smoothed {
  Plane image;
  Plane class_map;
};

Smoothed RunSmoothByClass(const Plane& image, const Plane& half, const Plane& classes) {
  const PackingMode mode = kFiveBitPacking;
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  Plane class_map = PackedClassMap(classes);
  SmoothByClass(test::ViewAs<Packed5Plane>(test::FullSpan(work)),
                std::span<const uint8_t, kHalfBytes>(half),
                std::span<uint8_t, kClassMapBytes>(class_map));
  return {test::Unpacked(work, mode.bits_per_pixel), class_map};
}

// Two passes over whole images: a block is smoothed in as many passes as its class says.
Plane PlainSmoothByClass(Plane image, const Plane& half, const Plane& classes) {
  for (int pass = 0; pass < 2; ++pass) {
    Plane next = image;
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        const int block = (y / 2) * kHalfWidth + x / 2;
        if (classes[block] > pass) {
          At(next, y, x) = test::PlainOrientedMean(image, half[block] & 0x7F, y, x) & 0xF8;
        }
      }
    }
    image = next;
  }
  return image;
}

TEST(SmoothByClass, MatchesThePlainModelAndLeavesTheClassMapZero) {
  for (uint32_t seed : {1u, 2u}) {
    const Plane image =
        test::Quantise(seed == 1 ? test::NoisePlane(seed) : test::RidgeImage(seed, 9), 5);
    const Plane half = test::RandomHalfPlane(seed, 0);
    const Plane classes = RandomClasses(seed);
    const Smoothed smoothed = RunSmoothByClass(image, half, classes);
    EXPECT_EQ(smoothed.image, PlainSmoothByClass(image, half, classes)) << "seed " << seed;
    EXPECT_EQ(smoothed.class_map, Plane(kClassMapBytes, 0)) << "seed " << seed;
  }
}

TEST(SmoothByClass, ClassSetsHowOftenABlockIsSmoothed) {
  // A bright dot along a row orientation: class 0 keeps it, 1 averages once, 2 twice.
  Plane image(kImageBytes, 0);
  At(image, 100, 100) = 248;
  const Plane half = test::UniformHalfPlane(0);
  for (uint8_t cls : {0, 1, 2}) {
    Plane classes(kHalfBytes, 0);
    for (int u = 44; u < 56; ++u) classes[50 * kHalfWidth + u] = cls;
    const Plane out = RunSmoothByClass(image, half, classes).image;
    // Once: the dot and its ten neighbours along the row become 248 / 11 = 22, stored as 16.
    // Twice: pixel (100, 103) then sees eight of those and three zeros, 128 / 11 = 11, stored 8.
    EXPECT_EQ(At(out, 100, 100), cls == 0 ? 248 : 16) << int{cls};
    EXPECT_EQ(At(out, 100, 103), (std::array{0, 16, 8}[cls])) << int{cls};
  }
}

TEST(SmoothByClass, SingularPointBlocksKeepTheirPixels) {
  // Grading puts class 0 near the point; smoothing then leaves those pixels as they were.
  const PackingMode mode = kFiveBitPacking;
  const Plane image = test::Quantise(test::NoisePlane(9), 5);
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  Plane half = test::UniformHalfPlane(0);
  Plane class_map(kClassMapBytes);
  RefinedPointList points{};
  points.count = 1;
  points.columns[0] = 100;
  points.rows[0] = 102;
  GradeBlocks(test::ViewAs<Packed5Plane>(test::FullSpan(work)),
              std::span<uint8_t, kHalfBytes>(half), std::span<uint8_t, kClassMapBytes>(class_map),
              points);
  SmoothByClass(test::ViewAs<Packed5Plane>(test::FullSpan(work)),
                std::span<const uint8_t, kHalfBytes>(half),
                std::span<uint8_t, kClassMapBytes>(class_map));
  const Plane out = test::Unpacked(work, mode.bits_per_pixel);
  for (int y = 100; y < 102; ++y) {
    for (int x = 100; x < 102; ++x) EXPECT_EQ(At(out, y, x), At(image, y, x));
  }
  EXPECT_NE(out, image);
}

Plane Stripes(int period) {
  Plane image(kImageBytes, 0);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x)
      At(image, y, x) = (x + 2 * y) % period < period / 2 ? 255 : 0;
  }
  return image;
}

// Half-plane bytes whose orientation changes every `run` blocks along a row.
Plane OrientationRuns(uint32_t seed, int run) {
  std::mt19937 random(seed);
  Plane half(kHalfBytes);
  for (std::size_t i = 0; i < half.size(); i += run) {
    const auto orientation = static_cast<uint8_t>(random() % 256);
    for (std::size_t j = i; j < std::min(half.size(), i + run); ++j) half[j] = orientation;
  }
  return half;
}

Plane UniformClasses(uint8_t value) { return Plane(kHalfBytes, value); }

TEST(SmoothByClass, EveryInstructionSetMatchesTheReferenceInBothPackings) {
  struct Case {
    const char* name;
    Plane image;
    Plane half;
    Plane classes;
  };
  std::mt19937 random(21);
  Plane any_class(kHalfBytes);
  for (uint8_t& c : any_class) c = static_cast<uint8_t>(random() % 4);
  const Case cases[] = {
      {"noise, random orientations", test::NoisePlane(31), test::RandomHalfPlane(32, 5),
       RandomClasses(33)},
      {"ridges, runs of 5", test::RidgeImage(34, 9), OrientationRuns(35, 5), any_class},
      {"ridges, runs of 40", test::RidgeImage(36, 11), OrientationRuns(37, 40), UniformClasses(2)},
      {"noise, one orientation", test::NoisePlane(38), test::UniformHalfPlane(70),
       UniformClasses(3)},
      {"white, runs of 2", Plane(kImageBytes, 255), OrientationRuns(39, 2), RandomClasses(40)},
      {"black", Plane(kImageBytes, 0), test::RandomHalfPlane(41, 3), UniformClasses(2)},
      {"stripes, class 1", Stripes(10), OrientationRuns(42, 9), UniformClasses(1)},
      {"stripes, class 0", Stripes(7), OrientationRuns(43, 3), UniformClasses(0)},
  };
  for (const Case& c : cases) {
    for (const PackingMode& mode : {kSixBitPacking, kFiveBitPacking}) {
      Plane expected = test::MakePlane();
      test::StorePacked(c.image, mode.bits_per_pixel, expected);
      Plane expected_classes = PackedClassMap(c.classes);
      reference::SmoothByClass(test::FullSpan(expected),
                               std::span<const uint8_t, kHalfBytes>(c.half),
                               std::span<uint8_t, kClassMapBytes>(expected_classes), mode);
      for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
        Plane work = test::MakePlane();
        test::StorePacked(c.image, mode.bits_per_pixel, work);
        Plane classes = PackedClassMap(c.classes);
        test::WithPackedPlane(mode.bits_per_pixel, test::FullSpan(work), [&](auto plane) {
          SmoothByClass(plane, std::span<const uint8_t, kHalfBytes>(c.half),
                        std::span<uint8_t, kClassMapBytes>(classes), static_cast<Isa>(isa));
        });
        const std::string label = std::string(c.name) + ", " + std::to_string(mode.bits_per_pixel) +
                                  " bits, instruction set " + std::to_string(isa);
        EXPECT_TRUE(work == expected) << label;
        EXPECT_EQ(classes, expected_classes) << label;
      }
    }
  }
}

}  // namespace
}  // namespace oru::extract
