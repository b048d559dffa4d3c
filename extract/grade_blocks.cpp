#include "extract/grade_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/int_math.h"
#include "extract/moment_window.h"
#include "extract/packed_pixels.h"
#include "extract/ridge_gradient.h"

namespace oru::extract {
namespace {

static_assert(kClassMapRowBytes * kClassesPerByte == kHalfWidth);
static_assert(kClassesPerByte * kClassBits == 8);
constexpr uint8_t kClassMask = (1 << kClassBits) - 1;

// Squared pixel distance below which a block near a refined singular point is left unsmoothed.
constexpr int kSingularRadiusSquared = 256;

// The divisors of the window moments and of the coherence scale, and the least spreads, in units
// of the scale, of the blocks smoothed never and once.
constexpr uint32_t kMomentDivisor = 190;
constexpr uint32_t kCrossMomentDivisor = 95;
constexpr uint32_t kScaleDivisor = 62'024;
constexpr uint32_t kNeverSmoothedSpread = 63'757;
constexpr uint32_t kOnceSmoothedSpread = 61'257;

// The class of every block of a row from its window moments: p = Sxx / 190, q = Syy / 190 and
// s = Sxy / 95 truncated, the spread s^2 + (q - p)^2 against (p + q)^2 / 62,024, twice smoothed
// when that is 0. Within the window bound (Sxx, Syy >= 0) every square stays below 2^31 and the
// spread compares with 63,757 and 61,257 times the scale in 32 bits without dividing: a / b > k
// exactly when a >= (k + 1) b. Blocks near a refined point are never smoothed; background blocks
// keep their byte and are never smoothed, the others take their new orientation.
ORU_KERNEL_INLINE void GradeRow(const MomentWindow& window, const uint8_t* orientations,
                                const RefinedPointList& points, int v, uint8_t* blocks,
                                uint8_t* classes) {
  std::array<uint8_t, kHalfWidth> near{};
  const int count = std::min<int>(points.count, kMaxRefinedPoints);
  for (int i = 0; i < count; ++i) {
    // The squared distance wraps to 32 bits as a signed value, as the point list allows any
    // coordinates; products of unsigned 32-bit values wrap the same way.
    const auto dy = static_cast<uint32_t>(points.rows[i] - (2 * v + 2));
    const uint32_t dy_squared = MulWrapU32(dy, dy);
    const int32_t column = points.columns[i];
    for (int u = 0; u < kHalfWidth; ++u) {
      const auto dx = static_cast<uint32_t>(column - 2 * u);
      const int32_t distance = Wrap32(dy_squared + MulWrapU32(dx, dx));
      near[u] = distance < kSingularRadiusSquared ? 1 : near[u];
    }
  }
  std::array<uint8_t, kHalfWidth> coherence;
  for (int u = 0; u < kHalfWidth; ++u) {
    // Unsigned divisions are the cheaper ones: Sxx and Syy are not negative, and s is only
    // squared, while truncation toward zero gives -s for -Sxy.
    const uint32_t p = static_cast<uint32_t>(window.xx[u]) / kMomentDivisor;
    const uint32_t q = static_cast<uint32_t>(window.yy[u]) / kMomentDivisor;
    const int32_t xy = window.xy[u];
    const uint32_t s = static_cast<uint32_t>(xy < 0 ? -xy : xy) / kCrossMomentDivisor;
    const uint32_t scale = (p + q) * (p + q) / kScaleDivisor;
    const uint32_t difference = q > p ? q - p : p - q;
    const uint32_t spread = s * s + difference * difference;
    const SmoothingClass graded = spread >= kNeverSmoothedSpread * scale  ? kSmoothNever
                                  : spread >= kOnceSmoothedSpread * scale ? kSmoothOnce
                                                                          : kSmoothTwice;
    coherence[u] = scale == 0 ? kSmoothTwice : graded;
  }
  // On local copies, which the compiler knows apart, so that the selection vectorises.
  std::array<uint8_t, kHalfWidth> row;
  std::array<uint8_t, kHalfWidth> graded;
  std::memcpy(row.data(), blocks, kHalfWidth);
  for (int u = 0; u < kHalfWidth; ++u) {
    // All ones for a background block, and for one near a refined point.
    const auto background = static_cast<uint8_t>(0 - (row[u] >> 7));
    const auto unsmoothed = static_cast<uint8_t>(background | (0 - near[u]));
    graded[u] = static_cast<uint8_t>(coherence[u] & ~unsmoothed);
    row[u] = static_cast<uint8_t>((row[u] & background) | (orientations[u] & ~background));
  }
  std::memcpy(blocks, row.data(), kHalfWidth);
  std::memcpy(classes, graded.data(), kHalfWidth);
}

void GradeRowPortable(const MomentWindow& window, const uint8_t* orientations,
                      const RefinedPointList& points, int v, uint8_t* blocks, uint8_t* classes) {
  GradeRow(window, orientations, points, v, blocks, classes);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void GradeRowSse2(const MomentWindow& window, const uint8_t* orientations,
                                  const RefinedPointList& points, int v, uint8_t* blocks,
                                  uint8_t* classes) {
  GradeRow(window, orientations, points, v, blocks, classes);
}

ORU_TARGET_AVX2 void GradeRowAvx2(const MomentWindow& window, const uint8_t* orientations,
                                  const RefinedPointList& points, int v, uint8_t* blocks,
                                  uint8_t* classes) {
  GradeRow(window, orientations, points, v, blocks, classes);
}
#endif

}  // namespace

void PackClasses(std::span<const uint8_t> classes, std::span<uint8_t> packed) {
  for (std::size_t j = 0; j < classes.size() / kClassesPerByte; ++j) {
    const uint8_t* four = classes.data() + kClassesPerByte * j;
    uint8_t byte = 0;
    for (int k = 0; k < kClassesPerByte; ++k) {
      byte = static_cast<uint8_t>(byte | (four[k] & kClassMask) << (kClassBits * k));
    }
    packed[j] = byte;
  }
}

void GradeBlocks(Packed5Plane work, std::span<uint8_t, kHalfBytes> orientation,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points) {
  GradeBlocks(work, orientation, class_map, refined_points, ActiveIsa());
}

void GradeBlocks(Packed5Plane work, std::span<uint8_t, kHalfBytes> orientation,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, Isa isa) {
  MomentWindow window(work.bytes(), PackingOf(work), isa);
  std::array<uint8_t, kHalfWidth> orientations;
  std::array<uint8_t, kHalfWidth> classes;
  for (int v = 0; v < kHalfHeight; ++v) {
    window.NextRow();
    RidgeOrientations(window.xx.data(), window.yy.data(), window.xy.data(), orientations.data(),
                      kHalfWidth, isa);
    uint8_t* blocks = orientation.data() + v * kHalfWidth;
#if ORU_X86_VARIANTS
    if (isa == Isa::kAvx2) {
      GradeRowAvx2(window, orientations.data(), refined_points, v, blocks, classes.data());
    } else if (isa == Isa::kSse2) {
      GradeRowSse2(window, orientations.data(), refined_points, v, blocks, classes.data());
    } else {
      GradeRowPortable(window, orientations.data(), refined_points, v, blocks, classes.data());
    }
#else
    GradeRowPortable(window, orientations.data(), refined_points, v, blocks, classes.data());
#endif
    PackClasses(classes, class_map.subspan(v * kClassMapRowBytes, kClassMapRowBytes));
  }
}

}  // namespace oru::extract
