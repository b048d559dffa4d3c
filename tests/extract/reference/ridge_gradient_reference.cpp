/*
 * Turns gradients into moment samples, and summed moments into an orientation from 0 to 127 by
 * table lookup.
 */
#include <cstdlib>

#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"

namespace oru::extract::reference {

uint8_t RidgeOrientation(int32_t d, int32_t c) {
  uint64_t u = static_cast<uint64_t>(std::llabs(int64_t{d}));
  uint64_t w = static_cast<uint64_t>(std::llabs(2 * int64_t{c}));
  const uint64_t m = u > w ? u : w;
  if (m >= kAtanSide) {
    // Rounds both to a 0 to 49 scale for the table: d = 100, c = 25 gives 100 and 50, then 49 and
    // 25.
    u = (49 * u + m / 2) / m;
    w = (49 * w + m / 2) / m;
  }
  const int t = kAtanTable[u + kAtanSide * w];
  int gradient;
  // The table sees magnitudes only, so the signs of d and c put the angle back in its quadrant.
  if (d > 0) {
    gradient = c >= 0 ? t : 128 - t;
  } else {
    gradient = c > 0 ? 64 - t : 64 + t;
  }
  return static_cast<uint8_t>((gradient + 64) & 127);
}

void SampleMoments(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                   MomentSampleRow& samples) {
  for (int t = 0; t < kHalfWidth; ++t) {
    const Gradient g = RidgeGradient(above, row, below, SampleImageColumn(t));
    samples.xx[t] = ScaledProduct(g.gx, g.gx);
    samples.yy[t] = ScaledProduct(g.gy, g.gy);
    samples.xy[t] = ScaledProduct(g.gx, g.gy);
  }
}

}  // namespace oru::extract::reference
