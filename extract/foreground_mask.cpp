#include "extract/foreground_mask.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"

namespace oru::extract {
namespace {

constexpr int kWindowHalf = 8;
constexpr int kWindow = 2 * kWindowHalf + 1;
constexpr int kMajority = 144;
constexpr int kNearSquared = 256;

// Marks the positions of half-plane row v within 16 pixels of a refined point. The offsets wrap
// to 16 bits, so each square is at most 2^30 and their sum fits 32 unsigned bits.
void MarkNearPoints(const RefinedPointList& points, int v, std::array<uint8_t, kHalfWidth>& near) {
  near.fill(0);
  const int count = std::min<int>(points.count, kMaxRefinedPoints);
  for (int i = 0; i < count; ++i) {
    const int32_t dy = Wrap16(int32_t{points.rows[i]} - 2 * v);
    const auto dy_squared = static_cast<uint32_t>(dy * dy);
    const int32_t column = points.columns[i];
    for (int u = 0; u < kHalfWidth; ++u) {
      const int32_t dx = Wrap16(column - 2 * u);
      const uint32_t distance = dy_squared + static_cast<uint32_t>(dx * dx);
      near[u] = distance < kNearSquared ? 1 : near[u];
    }
  }
}

}  // namespace

void SmoothForegroundMask(std::span<uint8_t, kHalfBytes> half_plane,
                          const RefinedPointList& refined_points) {
  // Foreground flags by row in a ring of the window's height and their column counts (at most
  // 17), column u at kWindowHalf + u with zeros on both sides; a window count (at most 289) sums
  // 17 neighbours there, added by doubling (2, 4, 8, 16, then 16 + 1) in whole-row passes.
  constexpr int kPadded = kHalfWidth + 2 * kWindowHalf;
  std::array<std::array<uint8_t, kHalfWidth>, kWindow> ring;
  std::array<int16_t, kPadded> column_counts{};
  std::array<uint8_t, kHalfWidth> near;

  for (int k = 0; k < kHalfHeight + kWindowHalf; ++k) {
    std::array<uint8_t, kHalfWidth>& slot = ring[k % kWindow];
    int16_t* counts = column_counts.data() + kWindowHalf;
    if (k >= kWindow) {
      for (int u = 0; u < kHalfWidth; ++u) counts[u] = static_cast<int16_t>(counts[u] - slot[u]);
    }
    if (k < kHalfHeight) {
      const uint8_t* row = half_plane.data() + k * kHalfWidth;
      for (int u = 0; u < kHalfWidth; ++u) {
        slot[u] = (row[u] & kBackgroundFlag) == 0 ? 1 : 0;
        counts[u] = static_cast<int16_t>(counts[u] + slot[u]);
      }
    }
    if (k < kWindowHalf) continue;
    const int v = k - kWindowHalf;
    std::array<int16_t, kPadded - 1> pairs;
    for (int i = 0; i < kPadded - 1; ++i) {
      pairs[i] = static_cast<int16_t>(column_counts[i] + column_counts[i + 1]);
    }
    std::array<int16_t, kPadded - 3> fours;
    for (int i = 0; i < kPadded - 3; ++i) fours[i] = static_cast<int16_t>(pairs[i] + pairs[i + 2]);
    std::array<int16_t, kPadded - 7> eights;
    for (int i = 0; i < kPadded - 7; ++i) eights[i] = static_cast<int16_t>(fours[i] + fours[i + 4]);
    std::array<int16_t, kHalfWidth> foreground;
    for (int u = 0; u < kHalfWidth; ++u) {
      foreground[u] = static_cast<int16_t>(eights[u] + eights[u + 8] + column_counts[u + 16]);
    }
    MarkNearPoints(refined_points, v, near);
    uint8_t* row = half_plane.data() + v * kHalfWidth;
    for (int u = 0; u < kHalfWidth; ++u) {
      // Both tests on every lane, without a branch between them, so the loop vectorises.
      const int background =
          static_cast<int>(foreground[u] <= kMajority) & static_cast<int>(near[u] == 0);
      row[u] = static_cast<uint8_t>((row[u] & kOrientationMask) |
                                    (background != 0 ? kBackgroundFlag : 0));
    }
  }
}

}  // namespace oru::extract
