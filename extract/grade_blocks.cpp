#include "extract/grade_blocks.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/moment_window.h"
#include "extract/ridge_gradient.h"

namespace oru::extract {
namespace {

static_assert(kClassMapRowBytes * kClassesPerByte == kHalfWidth);

// Squared pixel distance below which a block near a refined singular point is left unsmoothed.
constexpr int kSingularRadiusSquared = 256;

bool NearSingularPoint(const RefinedPointList& points, int v, int u) {
  const int count = std::min<int>(points.count, kMaxRefinedPoints);
  for (int i = 0; i < count; ++i) {
    const int dy = points.rows[i] - (2 * v + 2);
    const int dx = points.columns[i] - 2 * u;
    if (Wrap32(int64_t{dy} * dy + int64_t{dx} * dx) < kSingularRadiusSquared) return true;
  }
  return false;
}

uint8_t CoherenceClass(int32_t xx, int32_t yy, int32_t xy) {
  const int32_t p = xx / 190;
  const int32_t q = yy / 190;
  const int32_t s = xy / 95;
  const int32_t q_scale = Wrap32(int64_t{p + q} * (p + q)) / 62024;
  if (q_scale == 0) return 2;
  const uint32_t spread = WrapU32(int64_t{s} * s + int64_t{q - p} * (q - p));
  // spread / q_scale compared without dividing: a / b > k exactly when a >= (k + 1) b.
  const uint64_t scale = static_cast<uint32_t>(q_scale);
  if (spread >= 63757 * scale) return 0;
  if (spread >= 61257 * scale) return 1;
  return 2;
}

}  // namespace

void PackClasses(std::span<const uint8_t> classes, std::span<uint8_t> packed) {
  for (std::size_t j = 0; j < classes.size() / kClassesPerByte; ++j) {
    const uint8_t* four = classes.data() + kClassesPerByte * j;
    packed[j] = static_cast<uint8_t>((four[0] & 3) | (four[1] & 3) << 2 | (four[2] & 3) << 4 |
                                     (four[3] & 3) << 6);
  }
}

void GradeBlocks(std::span<const uint8_t, kImageBytes> work,
                 std::span<uint8_t, kHalfBytes> half_plane,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, const PackingMode& mode) {
  GradeBlocks(work, half_plane, class_map, refined_points, mode, ActiveIsa());
}

void GradeBlocks(std::span<const uint8_t, kImageBytes> work,
                 std::span<uint8_t, kHalfBytes> half_plane,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, const PackingMode& mode, Isa isa) {
  MomentWindow window(work, mode);
  std::array<uint8_t, kHalfWidth> orientations;
  std::array<uint8_t, kHalfWidth> classes;
  for (int v = 0; v < kHalfHeight; ++v) {
    window.NextRow();
    RidgeOrientations(window.xx.data(), window.yy.data(), window.xy.data(), orientations.data(),
                      kHalfWidth, isa);
    uint8_t* blocks = half_plane.data() + v * kHalfWidth;
    for (int u = 0; u < kHalfWidth; ++u) {
      if ((blocks[u] & kBackgroundFlag) != 0) {
        classes[u] = 0;
        continue;
      }
      blocks[u] = orientations[u];
      classes[u] = NearSingularPoint(refined_points, v, u)
                       ? 0
                       : CoherenceClass(window.xx[u], window.yy[u], window.xy[u]);
    }
    PackClasses(classes, class_map.subspan(v * kClassMapRowBytes, kClassMapRowBytes));
  }
}

}  // namespace oru::extract
