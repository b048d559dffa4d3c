/*
 * Tests the smoothing of the foreground mask, which rewrites the top bit of each half-plane byte
 * and keeps the 7 orientation bits. A position becomes foreground when enough of its window is
 * foreground or when a refined point lies close to it. Small constructed masks check the exact
 * limits, and random masks are compared with a plain model and with the reference stage.
 */
#include "extract/foreground_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extract/reference/stage_references.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::HalfPlane;

bool Background(const HalfPlane& half, int v, int u) {
  return (half[v * kHalfWidth + u] & 0x80) != 0;
}

// Plain model: the foreground count of the clipped 17 x 17 window from a summed-area table, and
// the distance test.
HalfPlane MaskModel(const HalfPlane& half, const RefinedPointList& points) {
  // The zero first row and column let clipped windows use the same four-corner formula as full
  // ones.
  std::vector<int> area((kHalfHeight + 1) * (kHalfWidth + 1), 0);
  const auto area_at = [&](int v, int u) -> int& { return area[v * (kHalfWidth + 1) + u]; };
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      area_at(v + 1, u + 1) =
          (Background(half, v, u) ? 0 : 1) + area_at(v, u + 1) + area_at(v + 1, u) - area_at(v, u);
    }
  }
  // Counts come from the untouched input and results go to a copy, so a decision at one position
  // cannot influence its neighbours.
  HalfPlane out = half;
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      // The window reaches 8 positions each way, 17 x 17 = 289 in full. More than 144 is a
      // majority there, and the same number applies to clipped windows, which makes the border
      // harder to keep.
      const int top = std::max(0, v - 8);
      const int bottom = std::min(kHalfHeight - 1, v + 8) + 1;
      const int left = std::max(0, u - 8);
      const int right = std::min(kHalfWidth - 1, u + 8) + 1;
      const int foreground =
          area_at(bottom, right) - area_at(top, right) - area_at(bottom, left) + area_at(top, left);
      bool near = false;
      for (int i = 0; i < points.count; ++i) {
        // Points are in pixels and positions are two pixels apart, hence the doubling. The limit
        // is strict: a distance of exactly 16 pixels, squared 256, is not near.
        const int dx = points.columns[i] - 2 * u;
        const int dy = points.rows[i] - 2 * v;
        near |= dx * dx + dy * dy < 256;
      }
      uint8_t& byte = out[v * kHalfWidth + u];
      byte = (foreground > 144 || near) ? (byte & 0x7F) : (byte | 0x80);
    }
  }
  return out;
}

HalfPlane AllForeground() {
  HalfPlane half;
  // Varying low bits let a test notice if smoothing changes an orientation.
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<uint8_t>(i % 128);
  return half;
}

// The limits in row 0 follow from clipping: at u = 7 the window holds 9 x 16 = 144 positions, one
// too few, and at u = 8 it holds 153. The right side mirrors this at 120 and 119.
TEST(SmoothForegroundMask, MajorityOf144InEveryWindow) {
  HalfPlane half = AllForeground();
  const HalfPlane before = half;
  SmoothForegroundMask(half, RefinedPointList{});
  // A corner window holds 9 x 9 = 81 positions: always background.
  EXPECT_TRUE(Background(half, 0, 0));
  EXPECT_TRUE(Background(half, 147, 127));
  // Row 0 from u = 8 to 119: 9 x 17 = 153 positions, enough.
  EXPECT_TRUE(Background(half, 0, 7));
  EXPECT_FALSE(Background(half, 0, 8));
  EXPECT_FALSE(Background(half, 0, 119));
  EXPECT_TRUE(Background(half, 0, 120));
  EXPECT_FALSE(Background(half, 70, 60));
  for (std::size_t i = 0; i < half.size(); ++i) ASSERT_EQ(half[i] & 0x7F, before[i]) << i;
}

TEST(SmoothForegroundMask, RowZeroNeeds145ForegroundPositions) {
  for (const int removed : {8, 9}) {
    HalfPlane half = AllForeground();
    // The cleared positions lie in row 1, columns 60 to 68, inside the 153-position window of (0,
    // 64). Removing 8 leaves 145, which is enough; removing 9 leaves 144, which is not.
    for (int i = 0; i < removed; ++i) half[(1 + i / 9) * kHalfWidth + 60 + i % 9] |= 0x80;
    SmoothForegroundMask(half, RefinedPointList{});
    EXPECT_EQ(Background(half, 0, 64), removed == 9) << removed;
  }
}

TEST(SmoothForegroundMask, LoneForegroundGoesAndHolesFill) {
  HalfPlane half;
  half.fill(0x80 | 5);
  // This position has only itself in its window, a count of 1. The two holes made below lie deep
  // inside the block and still count 287 of 289.
  half[70 * kHalfWidth + 30] = 5;
  for (int v = 40; v < 110; ++v) {
    for (int u = 60; u < 120; ++u) half[v * kHalfWidth + u] = 5;
  }
  half[75 * kHalfWidth + 90] |= 0x80;
  half[76 * kHalfWidth + 90] |= 0x80;
  SmoothForegroundMask(half, RefinedPointList{});
  EXPECT_TRUE(Background(half, 70, 30));
  EXPECT_FALSE(Background(half, 75, 90));
  EXPECT_FALSE(Background(half, 76, 90));
}

TEST(SmoothForegroundMask, RefinedPointsKeepTheirSurroundingsForeground) {
  HalfPlane half;
  // With no foreground at all the window count is 0 everywhere, so just the distance rule can
  // clear a flag.
  half.fill(0x80);
  RefinedPointList points{};
  points.count = 1;
  points.columns[0] = 100;
  points.rows[0] = 120;
  SmoothForegroundMask(half, points);
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      const int dx = 100 - 2 * u;
      const int dy = 120 - 2 * v;
      ASSERT_EQ(Background(half, v, u), dx * dx + dy * dy >= 256) << v << "," << u;
    }
  }
}

// Differences are signed 16-bit: column 65535 stands 1 left of column 0, and the largest
// differences square without overflow.
TEST(SmoothForegroundMask, DistancesWrapAt16Bits) {
  HalfPlane half;
  half.fill(0x80);
  RefinedPointList points{};
  points.count = 2;
  // Column 65535 acts as -1. At (7, 0) the squared distance is 1 + 14 * 14 = 197, which is near;
  // at (8, 0) it is 257 and at (0, 8) it is 17 * 17 = 289, both too far.
  points.columns = {65535, 32768};
  points.rows = {0, 32768};
  SmoothForegroundMask(half, points);
  EXPECT_FALSE(Background(half, 0, 0));
  EXPECT_FALSE(Background(half, 7, 0));
  EXPECT_TRUE(Background(half, 8, 0));
  EXPECT_TRUE(Background(half, 0, 8));
}

TEST(SmoothForegroundMask, MatchesThePlainModel) {
  std::mt19937 random(5);
  for (const int foreground_percent : {50, 80, 95}) {
    HalfPlane half;
    for (uint8_t& byte : half) {
      byte = static_cast<uint8_t>(
          (random() % 100 < static_cast<unsigned>(foreground_percent) ? 0 : 0x80) |
          (random() % 128));
    }
    RefinedPointList points{};
    points.count = 3;
    // These points lie within the plane, where the model's plain int differences need no 16-bit
    // wrap.
    points.columns = {40, 200, 130};
    points.rows = {30, 250, 0};
    const HalfPlane model = MaskModel(half, points);
    SmoothForegroundMask(half, points);
    ASSERT_EQ(half, model) << foreground_percent;
  }
}

TEST(SmoothForegroundMask, MatchesTheReference) {
  RefinedPointList none{};
  RefinedPointList spread{};
  spread.count = 9;  // only the first eight count
  for (int i = 0; i < kMaxRefinedPoints; ++i) {
    spread.columns[i] = static_cast<uint16_t>(33 * i + 3);
    spread.rows[i] = static_cast<uint16_t>(37 * i + 1);
  }
  // Far outside the plane: the offsets wrap to 16 bits.
  RefinedPointList extreme{};
  extreme.count = 3;
  extreme.columns = {65535, 0, 32768};
  extreme.rows = {65535, 295, 32900};
  std::mt19937 random(21);
  // The shares 0 and 100 give masks that are wholly foreground or background, and 45 and 55 lie on
  // either side of an even split.
  for (const int background_percent : {0, 10, 45, 55, 90, 100}) {
    std::array<uint8_t, kHalfBytes> before;
    for (uint8_t& byte : before) {
      const auto orientation = static_cast<uint8_t>(random() % 128);
      byte =
          static_cast<int>(random() % 100) < background_percent ? orientation | 0x80 : orientation;
    }
    for (const RefinedPointList& points : {none, spread, extreme}) {
      // Smoothing works in place, so each side gets its own fresh copy for each set of points.
      std::array<uint8_t, kHalfBytes> fast = before;
      std::array<uint8_t, kHalfBytes> slow = before;
      SmoothForegroundMask(fast, points);
      reference::SmoothForegroundMask(slow, points);
      ASSERT_EQ(fast, slow) << background_percent;
    }
  }
}

}  // namespace
}  // namespace oru::extract
