/*
 * Recomputes the orientation of each foreground block from the work image and grades the block
 * from 0 to 2 for later smoothing. Moment samples are summed over a 13x13 window, by column
 * through a ring of sample rows and then by a sliding total along the row. That total feeds
 * RidgeOrientation and CoherenceClass, and PackClasses stores each row of grades. SmoothByClass
 * lowers non-zero grades after each of its two passes, so the grade is the number of passes that
 * smooth the block.
 */
#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/grade_blocks.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"

namespace oru::extract::reference {
namespace {

constexpr int kWindowRadius = 6;
constexpr int kSampleRing = 2 * kWindowRadius + 1;
constexpr int kBandRows = 4;
static_assert(kClassMapRowBytes * kClassesPerByte == kHalfWidth);

// Squared pixel distance below which a block near a refined singular point is left unsmoothed.
constexpr int kSingularRadiusSquared = 256;

struct Moments {
  int32_t xx = 0;
  int32_t yy = 0;
  int32_t xy = 0;
};

bool NearSingularPoint(const RefinedPointList& points, int v, int u) {
  const int count = std::min<int>(points.count, kMaxRefinedPoints);
  for (int i = 0; i < count; ++i) {
    // Blocks are measured from 2v + 2 down but from 2u across, so a point at row 100 is level with
    // v = 49.
    const int dy = points.rows[i] - (2 * v + 2);
    const int dx = points.columns[i] - 2 * u;
    if (Wrap32(int64_t{dy} * dy + int64_t{dx} * dx) < kSingularRadiusSquared) return true;
  }
  return false;
}

// Compares the squares of xx - yy and 2 * xy with the square of xx + yy, in scaled units. With xx
// = 190000 and the others 0, p is 1000, q_scale is 1000000 / 62024 = 16 and coherence is 62500, so
// class 1. With xx = yy = 95000 and xy = 0 the spread is 0, so class 2.
uint8_t CoherenceClass(const Moments& sums) {
  const int32_t p = sums.xx / 190;
  const int32_t q = sums.yy / 190;
  const int32_t s = sums.xy / 95;
  const int32_t q_scale = Wrap32(int64_t{p + q} * (p + q)) / 62024;
  // Guards the division below. A p + q from 0 to 249 squares to less than 62024 and ends here, so
  // weak gradients get class 2.
  if (q_scale == 0) return 2;
  const uint32_t spread = WrapU32(int64_t{s} * s + int64_t{q - p} * (q - p));
  const uint32_t coherence = spread / static_cast<uint32_t>(q_scale);
  if (coherence > 63756) return 0;
  if (coherence >= 61257) return 1;
  return 2;
}

}  // namespace

void GradeBlocks(std::span<const uint8_t, kImageBytes> work,
                 std::span<uint8_t, kHalfBytes> half_plane,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, const PackingMode& mode) {
  std::array<std::array<uint8_t, kImageWidth>, kBandRows> band;
  std::array<MomentSampleRow, kSampleRing> samples;
  std::array<Moments, kHalfWidth> column_sums{};
  std::array<uint8_t, kHalfWidth> classes;
  int next_row = 0;
  for (int k = 0; k < kHalfHeight + kWindowRadius; ++k) {
    MomentSampleRow& slot = samples[k % kSampleRing];
    // Thirteen slots match the window exactly, so the oldest row sits in the slot about to be
    // refilled and must be subtracted first.
    if (k >= kSampleRing) {
      for (int t = 0; t < kHalfWidth; ++t) {
        column_sums[t].xx -= slot.xx[t];
        column_sums[t].yy -= slot.yy[t];
        column_sums[t].xy -= slot.xy[t];
      }
    }
    if (k < kHalfHeight) {
      const int y = SampleImageRow(k);
      for (; next_row <= y + 1; ++next_row) {
        mode.unpacker(work.data() + next_row * mode.stride, band[next_row % kBandRows].data(),
                      kImageWidth);
      }
      const uint8_t* above = band[(y - 1) % kBandRows].data();
      const uint8_t* row = band[y % kBandRows].data();
      const uint8_t* below = band[(y + 1) % kBandRows].data();
      SampleMoments(above, row, below, slot);
      for (int t = 0; t < kHalfWidth; ++t) {
        column_sums[t].xx += slot.xx[t];
        column_sums[t].yy += slot.yy[t];
        column_sums[t].xy += slot.xy[t];
      }
    }
    const int v = k - kWindowRadius;
    if (v < 0) continue;
    Moments window;
    for (int t = 0; t < kWindowRadius; ++t) {
      window.xx += column_sums[t].xx;
      window.yy += column_sums[t].yy;
      window.xy += column_sums[t].xy;
    }
    uint8_t* blocks = half_plane.data() + v * kHalfWidth;
    for (int u = 0; u < kHalfWidth; ++u) {
      if (u + kWindowRadius < kHalfWidth) {
        const Moments& entering = column_sums[u + kWindowRadius];
        window.xx += entering.xx;
        window.yy += entering.yy;
        window.xy += entering.xy;
      }
      if (u - kWindowRadius - 1 >= 0) {
        const Moments& leaving = column_sums[u - kWindowRadius - 1];
        window.xx -= leaving.xx;
        window.yy -= leaving.yy;
        window.xy -= leaving.xy;
      }
      // Background blocks keep their byte and get class 0, but only after the window has moved, so
      // the next block's totals hold.
      if ((blocks[u] & kBackgroundFlag) != 0) {
        classes[u] = 0;
        continue;
      }
      blocks[u] = RidgeOrientation(window.xx - window.yy, window.xy);
      classes[u] = NearSingularPoint(refined_points, v, u) ? 0 : CoherenceClass(window);
    }
    PackClasses(classes, class_map.subspan(v * kClassMapRowBytes, kClassMapRowBytes));
  }
}

}  // namespace oru::extract::reference
