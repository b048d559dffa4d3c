/*
 * Settles each block's background flag by a majority vote over a 17x17 window, in place, except
 * that blocks near a refined singular point always become foreground. The ring keeps the original
 * votes, since a row is rewritten before its votes leave the window. Column counts and a sliding
 * total avoid recounting the window.
 */
#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/reference/stage_references.h"

namespace oru::extract::reference {
namespace {

constexpr int kWindowHalf = 8;
constexpr int kWindow = 2 * kWindowHalf + 1;
// Blocks outside the plane add no votes, yet 145 are always needed: a corner window has 81 at
// most, so a corner block is foreground only near a singular point.
constexpr int kMajority = 144;
constexpr int kNearSquared = 256;

bool NearSingularPoint(const RefinedPointList& points, int v, int u) {
  const int count = std::min<int>(points.count, kMaxRefinedPoints);
  for (int i = 0; i < count; ++i) {
    const int64_t dx = Wrap16(int32_t{points.columns[i]} - 2 * u);
    const int64_t dy = Wrap16(int32_t{points.rows[i]} - 2 * v);
    // Strictly under 16 pixels: for a point at column 100 in the block's own row, u = 57 gives 14
    // and is near, u = 58 gives 16 and is not.
    if (dx * dx + dy * dy < kNearSquared) return true;
  }
  return false;
}

}  // namespace

void SmoothForegroundMask(std::span<uint8_t, kHalfBytes> half_plane,
                          const RefinedPointList& refined_points) {
  std::array<std::array<uint8_t, kHalfWidth>, kWindow> ring{};
  std::array<int32_t, kHalfWidth> column_counts{};

  for (int k = 0; k < kHalfHeight + kWindowHalf; ++k) {
    std::array<uint8_t, kHalfWidth>& slot = ring[k % kWindow];
    if (k >= kWindow) {
      for (int u = 0; u < kHalfWidth; ++u) column_counts[u] -= slot[u];
    }
    if (k < kHalfHeight) {
      const uint8_t* row = half_plane.data() + k * kHalfWidth;
      for (int u = 0; u < kHalfWidth; ++u) {
        slot[u] = (row[u] & kBackgroundFlag) == 0 ? 1 : 0;
        column_counts[u] += slot[u];
      }
    }
    if (k >= kWindowHalf) {
      const int v = k - kWindowHalf;
      uint8_t* row = half_plane.data() + v * kHalfWidth;
      int32_t foreground = 0;
      for (int u = 0; u < kWindowHalf; ++u) foreground += column_counts[u];
      for (int u = 0; u < kHalfWidth; ++u) {
        if (u + kWindowHalf < kHalfWidth) foreground += column_counts[u + kWindowHalf];
        if (u > kWindowHalf) foreground -= column_counts[u - kWindowHalf - 1];
        if (foreground > kMajority || NearSingularPoint(refined_points, v, u)) {
          row[u] &= kOrientationMask;
        } else {
          row[u] |= kBackgroundFlag;
        }
      }
    }
  }
}

}  // namespace oru::extract::reference
