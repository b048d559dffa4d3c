#include "extract/smooth_by_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "extract/grade_blocks.h"
#include "ridge_fixtures.h"

namespace oru::extract {
namespace {

using testing::At;
using testing::Plane;
using testing::WorkBuffer;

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
  const PackingMode mode = testing::FiveBitMode();
  WorkBuffer work;
  testing::StorePacked(image, mode, work);
  Plane class_map = PackedClassMap(classes);
  SmoothByClass(work.span(), std::span<const uint8_t, kHalfBytes>(half),
                std::span<uint8_t, kClassMapBytes>(class_map), mode);
  return {testing::LoadPacked(work, mode), class_map};
}

// Two passes over whole images: a block is smoothed in as many passes as its class says.
Plane PlainSmoothByClass(Plane image, const Plane& half, const Plane& classes) {
  for (int pass = 0; pass < 2; ++pass) {
    Plane next = image;
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        const int block = (y / 2) * kHalfWidth + x / 2;
        if (classes[block] > pass) {
          At(next, y, x) = testing::PlainOrientedMean(image, half[block] & 0x7F, y, x) & 0xF8;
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
        testing::Quantise(seed == 1 ? testing::NoiseImage(seed) : testing::RidgeImage(seed, 9), 5);
    const Plane half = testing::RandomHalfPlane(seed, 0);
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
  const Plane half = testing::UniformHalfPlane(0);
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
  const PackingMode mode = testing::FiveBitMode();
  const Plane image = testing::Quantise(testing::NoiseImage(9), 5);
  WorkBuffer work;
  testing::StorePacked(image, mode, work);
  Plane half = testing::UniformHalfPlane(0);
  Plane class_map(kClassMapBytes);
  RefinedPointList points{};
  points.count = 1;
  points.columns[0] = 100;
  points.rows[0] = 102;
  GradeBlocks(work.span(), std::span<uint8_t, kHalfBytes>(half),
              std::span<uint8_t, kClassMapBytes>(class_map), points, mode);
  SmoothByClass(work.span(), std::span<const uint8_t, kHalfBytes>(half),
                std::span<uint8_t, kClassMapBytes>(class_map), mode);
  const Plane out = testing::LoadPacked(work, mode);
  for (int y = 100; y < 102; ++y) {
    for (int x = 100; x < 102; ++x) EXPECT_EQ(At(out, y, x), At(image, y, x));
  }
  EXPECT_NE(out, image);
}

}  // namespace
}  // namespace oru::extract
