/*
 * Tests the grading of blocks, which gives each foreground half-plane position a new orientation
 * and a class from 0 to 2, packed four to a byte. RunGrade packs an image, runs the stage and
 * unpacks the classes, while PlainGrade computes the same from unpacked pixels by direct sums. The
 * two are compared on ridge and noise images, and the reference stage is compared on each runnable
 * instruction set. Further tests use stripes and flat images, where the expected values can be
 * worked out by hand.
 */
#include "extract/grade_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

// PlainGrade leaves class_map empty, so its results are compared through half and classes only.
struct Graded {
  Plane half;
  Plane classes;  // one byte per block, unpacked from the class map
  Plane class_map;
};

// The half plane is taken by value because grading overwrites it; the caller's plane remains
// available for a second run.
Graded RunGrade(const Plane& image, Plane half, const RefinedPointList& points) {
  const PackingMode mode = kFiveBitPacking;
  Plane work = test::MakePlane();
  test::StorePacked(image, mode.bits_per_pixel, work);
  // The fill byte 0xEE unpacks to 2, 3, 2, 3. Since 3 is not a class, a map byte that was never
  // written shows up.
  Plane class_map(kClassMapBytes, 0xEE);
  GradeBlocks(test::ViewAs<Packed5Plane>(test::FullSpan(work)),
              std::span<uint8_t, kHalfBytes>(half), std::span<uint8_t, kClassMapBytes>(class_map),
              points);
  Plane classes(kHalfBytes);
  // Block i sits in byte i / 4 at bit 2 * (i % 4): block 5 is in bits 2 and 3 of byte 1.
  for (std::size_t i = 0; i < kHalfBytes; ++i) classes[i] = (class_map[i / 4] >> (2 * (i % 4))) & 3;
  return {half, classes, class_map};
}

// The grading as written: every sample computed, every window summed directly.
Graded PlainGrade(const Plane& image, Plane half, const RefinedPointList& points) {
  struct Sample {
    int32_t xx, yy, xy;
  };
  std::vector<Sample> samples(kHalfBytes);
  for (int k = 0; k < kHalfHeight; ++k) {
    for (int t = 0; t < kHalfWidth; ++t) {
      // The 3 x 3 neighbourhood must stay inside the image, so row 0 is sampled at 1, and columns
      // 0 and 1 at 1 and 3.
      const int r = k == 0 ? 1 : 2 * k;
      const int c = t == 0 ? 1 : (t == 1 ? 3 : 2 * t);
      const auto p = [&](int y, int x) { return int32_t{At(image, y, x)}; };
      const int32_t gx = 4 * (p(r, c + 1) - p(r, c - 1)) + p(r - 1, c + 1) + p(r + 1, c + 1) -
                         p(r - 1, c - 1) - p(r + 1, c - 1);
      const int32_t gy = 4 * (p(r + 1, c) - p(r - 1, c)) + p(r + 1, c - 1) + p(r + 1, c + 1) -
                         p(r - 1, c - 1) - p(r - 1, c + 1);
      samples[k * kHalfWidth + t] = {(gx * gx) >> 7, (gy * gy) >> 7, (gx * gy) >> 7};
    }
  }
  Plane classes(kHalfBytes, 0);
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      uint8_t& byte = half[v * kHalfWidth + u];
      // Background blocks keep their byte and the class 0 set above, but their samples still count
      // in the windows of their neighbours.
      if ((byte & 0x80) != 0) continue;
      int32_t gxx = 0, gyy = 0, gxy = 0;
      for (int k = std::max(0, v - 6); k <= std::min(kHalfHeight - 1, v + 6); ++k) {
        for (int t = std::max(0, u - 6); t <= std::min(kHalfWidth - 1, u + 6); ++t) {
          gxx += samples[k * kHalfWidth + t].xx;
          gyy += samples[k * kHalfWidth + t].yy;
          gxy += samples[k * kHalfWidth + t].xy;
        }
      }
      const int32_t d = gxx - gyy;
      uint32_t a = std::abs(d);
      uint32_t b = std::abs(2 * gxy);
      const uint32_t m = std::max(a, b);
      // Scales the larger value to 49 and the other in proportion, with rounding, so that both
      // index a table of 50 columns. For a = 100 and b = 30 this gives 49 and 15, index 49 + 50 *
      // 15 = 799. Values already below 50 are used as they are.
      if (m >= 50) {
        a = (49 * a + m / 2) / m;
        b = (49 * b + m / 2) / m;
      }
      uint8_t w = kAtanTable[a + 50 * b];
      // The table sees absolute values only, so the signs of d and gxy choose the quadrant here.
      if (d > 0) {
        if (gxy < 0) w = static_cast<uint8_t>(128 - w);
      } else {
        w = static_cast<uint8_t>(gxy > 0 ? 64 - w : w + 64);
      }
      // Turns the gradient direction by a quarter, 64 of 128 steps, to get the direction along the
      // ridge. The mask wraps the result: 0 - 64 becomes 64.
      byte = static_cast<uint8_t>((w - 64) & 0x7F);
      uint8_t cls = 2;
      bool near = false;
      for (int i = 0; i < points.count; ++i) {
        // The row is measured from 2v + 2 but the column from 2u, so the excluded disc is not
        // centred alike in both directions.
        const int dy = points.rows[i] - (2 * v + 2);
        const int dx = points.columns[i] - 2 * u;
        near = near || dy * dy + dx * dx < 256;
      }
      // s divides by half as much as p and q, which doubles the cross term. With p = 2000 and q =
      // s = 0, scale is 4,000,000 / 62024 = 64 and the coherence 62,500, class 1. With p = 300,
      // scale truncates to 1 and the coherence is 90,000, class 0. A sum p + q below 250 gives
      // scale 0 and leaves class 2.
      const int32_t p = gxx / 190, q = gyy / 190, s = gxy / 95;
      const int32_t scale = (p + q) * (p + q) / 62024;
      if (near) {
        cls = 0;
      } else if (scale != 0) {
        const uint32_t coherence = static_cast<uint32_t>(s * s + (q - p) * (q - p)) / scale;
        cls = coherence > 63756 ? 0 : (coherence >= 61257 ? 1 : 2);
      }
      classes[v * kHalfWidth + u] = cls;
    }
  }
  return {half, classes, {}};
}

// Pairs are column first, unlike At, which takes the row first.
RefinedPointList Points(std::initializer_list<std::pair<int, int>> column_rows) {
  RefinedPointList points{};
  for (const auto& [column, row] : column_rows) {
    points.columns[points.count] = static_cast<uint16_t>(column);
    points.rows[points.count] = static_cast<uint16_t>(row);
    ++points.count;
  }
  return points;
}

// Stripes of period 8 across the given direction: value depends on a * y + b * x.
Plane Stripes(int a, int b) {
  Plane image(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    // The mask also gives 0 to 7 for negative sums, so stripes continue across the diagonal. 248
    // is 31 * 8, a value that five bits can hold without loss.
    for (int x = 0; x < kImageWidth; ++x) At(image, y, x) = ((a * y + b * x) & 7) < 4 ? 0 : 248;
  }
  return image;
}

TEST(PackClasses, FirstClassInTheLowestBitsAndOnlyTwoBitsEach) {
  // The first four classes give 1 + 2 * 4 + 3 * 16 = 0x39. In the second four, 0xFE and 0x06 both
  // count as 2, which gives 0xE6. Eight classes fill two bytes, so the third must keep its marker.
  const std::array<uint8_t, 8> classes = {1, 2, 3, 0, 0xFE, 0x01, 0x06, 0x03};
  std::array<uint8_t, 3> packed = {0, 0, 0x77};
  PackClasses(classes, packed);
  EXPECT_EQ(packed[0], 0x39);
  EXPECT_EQ(packed[1], 0xE6);
  EXPECT_EQ(packed[2], 0x77);
}

TEST(GradeBlocks, MatchesThePlainModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    // PlainGrade reads the image directly, so it is quantised first to match what the packed plane
    // holds.
    const Plane image =
        test::Quantise(seed == 3 ? test::NoisePlane(seed) : test::RidgeImage(seed, 7 + seed), 5);
    const Plane half = test::RandomHalfPlane(seed, seed == 1 ? 0 : 5);
    const RefinedPointList points = Points({{60, 70}, {200, 250}, {5, 3}});
    const Graded graded = RunGrade(image, half, points);
    const Graded plain = PlainGrade(image, half, points);
    EXPECT_EQ(graded.half, plain.half) << "seed " << seed;
    EXPECT_EQ(graded.classes, plain.classes) << "seed " << seed;
    // Makes sure that the ridge images really produce class 1; noise is exempt.
    EXPECT_TRUE(std::count(plain.classes.begin(), plain.classes.end(), 1) > 0 || seed == 3);
  }
}

TEST(GradeBlocks, MatchesTheReference) {
  RefinedPointList eight_points{};
  eight_points.count = 9;  // only the first eight count
  for (int i = 0; i < kMaxRefinedPoints; ++i) {
    eight_points.columns[i] = static_cast<uint16_t>(30 * i + 7);
    eight_points.rows[i] = static_cast<uint16_t>(35 * i + 2);
  }
  const RefinedPointList point_sets[] = {Points({}), Points({{60, 70}, {200, 250}, {5, 3}}),
                                         eight_points};
  const PackingMode mode = kFiveBitPacking;
  uint32_t seed = 0;
  for (const auto& input : test::DifferentialImages()) {
    auto packed = test::Packed(input, 5, 0x3C);
    const std::span<uint8_t, kImageBytes> work(packed);
    for (const RefinedPointList& points : point_sets) {
      // A new seed for each image and point set varies the starting half plane between
      // combinations.
      ++seed;
      const Plane before = test::RandomHalfPlane(seed, seed % 2 == 0 ? 0 : 4);
      Plane slow_half = before;
      Plane slow_map(kClassMapBytes, 0xEE);
      reference::GradeBlocks(work, std::span<uint8_t, kHalfBytes>(slow_half),
                             std::span<uint8_t, kClassMapBytes>(slow_map), points, mode);
      for (const Isa isa : test::RunnableIsas()) {
        // Every instruction set starts from the same half plane and fill, since grading changes
        // both buffers.
        Plane fast_half = before;
        Plane fast_map(kClassMapBytes, 0xEE);
        GradeBlocks(test::ViewAs<Packed5Plane>(work), std::span<uint8_t, kHalfBytes>(fast_half),
                    std::span<uint8_t, kClassMapBytes>(fast_map), points, isa);
        ASSERT_EQ(fast_half, slow_half) << seed << " " << static_cast<int>(isa);
        ASSERT_EQ(fast_map, slow_map) << seed << " " << static_cast<int>(isa);
      }
    }
  }
}

TEST(GradeBlocks, OrientationFollowsTheRidges) {
  struct Case {
    int a, b;
    uint8_t orientation;
  };
  // Rows vary with y: ridges along the rows; with x: along the columns; with y - x: toward
  // lower right.
  for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 64}, Case{1, -1, 32}, Case{1, 1, 96}}) {
    // The starting orientation 5 matches none of the expected values, so a block that was not
    // regraded would fail.
    const Graded graded = RunGrade(Stripes(c.a, c.b), test::UniformHalfPlane(5), Points({}));
    EXPECT_EQ(graded.half[70 * kHalfWidth + 60], c.orientation) << c.a << ", " << c.b;
    EXPECT_EQ(graded.classes[70 * kHalfWidth + 60], 1) << c.a << ", " << c.b;
  }
}

TEST(GradeBlocks, FlatRegionsAreClassTwoAndBackgroundKeepsItsByte) {
  Plane half = test::UniformHalfPlane(7);
  // The one background block must keep 0xB3 and get class 0. All others have zero moments, hence
  // scale 0 and class 2, which explains the count of kHalfBytes - 1.
  half[10 * kHalfWidth + 10] = 0x80 | 0x33;
  const Graded graded = RunGrade(Plane(kImageBytes, 120), half, Points({}));
  EXPECT_EQ(graded.half[10 * kHalfWidth + 10], 0x80 | 0x33);
  EXPECT_EQ(graded.classes[10 * kHalfWidth + 10], 0);
  EXPECT_EQ(graded.half[10 * kHalfWidth + 11], 32);  // zero moments
  EXPECT_EQ(graded.classes[10 * kHalfWidth + 11], 2);
  EXPECT_EQ(std::count(graded.classes.begin(), graded.classes.end(), 2), kHalfBytes - 1);
}

TEST(GradeBlocks, BlocksNearASingularPointAreClassZero) {
  // Distances are measured from pixel (2v + 2, 2u) to the point at column 100, row 102.
  const Graded graded =
      RunGrade(Plane(kImageBytes, 120), test::UniformHalfPlane(0), Points({{100, 102}}));
  // On a flat image a foreground block is otherwise class 2, so a 0 here can only come from the
  // point. Block (50, 50) measures from row 102, column 100, exactly on it.
  const auto cls = [&](int v, int u) { return graded.classes[v * kHalfWidth + u]; };
  EXPECT_EQ(cls(50, 50), 0);
  EXPECT_EQ(cls(43, 50), 0);  // dy = 14
  EXPECT_EQ(cls(57, 50), 0);  // dy = -14
  EXPECT_EQ(cls(42, 50), 2);  // dy = 16: squared distance 256
  EXPECT_EQ(cls(58, 50), 2);  // dy = -16
  EXPECT_EQ(cls(43, 52), 0);  // dy = 14, dx = -4: 212
  EXPECT_EQ(cls(51, 57), 0);  // dy = 0, dx = -14
  EXPECT_EQ(cls(51, 42), 2);  // dx = 16
  EXPECT_EQ(cls(56, 47), 0);  // dy = -12, dx = 6: 180
}

TEST(GradeBlocks, OnlyTheCountedPointsExclude) {
  RefinedPointList points = Points({{100, 102}, {30, 30}});
  // The second point stays stored but is no longer counted. Block (14, 15) measures from row 30,
  // column 30, right on that point, and must still be class 2.
  points.count = 1;
  const Graded graded = RunGrade(Plane(kImageBytes, 120), test::UniformHalfPlane(0), points);
  EXPECT_EQ(graded.classes[14 * kHalfWidth + 15], 2);
  EXPECT_EQ(graded.classes[50 * kHalfWidth + 50], 0);
}

}  // namespace
}  // namespace oru::extract
