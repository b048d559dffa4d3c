/*
 * Estimates a ridge orientation for half-plane blocks from gradient moments summed over a 13x13
 * window of samples. Image rows are unpacked into a ring of four, SampleMoments turns three of
 * them into a sample row, and per-column sums gain and lose sample rows as j advances. A second
 * sliding sum runs along those columns and feeds RidgeOrientation. The defining run also decides
 * which blocks are background; any other run obeys the flags already stored.
 */
#include <array>

#include "base/int_math.h"
#include "extract/fine_orientation.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"

namespace oru::extract::reference {
namespace {

constexpr int kWindowHalf = 6;
// One slot more than the 13 rows of the window: at step j, row j - 14 leaves while row j - 1
// enters another slot.
constexpr int kSampleRing = 2 * kWindowHalf + 2;
constexpr int kRowRing = 4;
constexpr int kMinimumEnergy = 1819;
constexpr int kCoherenceLevel = 3628;

}  // namespace

void FineOrientation(std::span<const uint8_t, kImageBytes> image,
                     std::span<uint8_t, kHalfBytes> half_plane, const PackingMode& mode,
                     FineOrientationMode run) {
  std::array<MomentSampleRow, kSampleRing> samples{};
  std::array<int32_t, kHalfWidth> sum_xx{};
  std::array<int32_t, kHalfWidth> sum_yy{};
  std::array<int32_t, kHalfWidth> sum_xy{};
  std::array<std::array<uint8_t, kImageWidth>, kRowRing> rows{};
  const auto read_row = [&](int y) {
    mode.unpacker(image.data() + y * mode.stride, rows[y % kRowRing].data(), kImageWidth);
  };
  const bool defining = run == FineOrientationMode::kDefining;

  for (int j = 0; j < kHalfHeight + kWindowHalf + 1; ++j) {
    if (j >= kSampleRing) {
      const MomentSampleRow& leaving = samples[(j - kSampleRing) % kSampleRing];
      for (int t = 0; t < kHalfWidth; ++t) {
        sum_xx[t] -= leaving.xx[t];
        sum_yy[t] -= leaving.yy[t];
        sum_xy[t] -= leaving.xy[t];
      }
    }
    if (j <= kHalfHeight) {
      if (j == 0) {
        read_row(0);
      } else if (j < kHalfHeight) {
        read_row(2 * j - 1);
        read_row(2 * j);
      } else {
        read_row(kImageHeight - 1);
      }
      if (j >= 1) {
        const int s = j - 1;
        // The sampled row and both neighbours must be among the four newest rows: at j = 3 the
        // ring holds rows 3 to 6, so y can be 4 or 5.
        const int y = SampleImageRow(s);
        const uint8_t* above = rows[(y - 1) % kRowRing].data();
        const uint8_t* row = rows[y % kRowRing].data();
        const uint8_t* below = rows[(y + 1) % kRowRing].data();
        MomentSampleRow& entering = samples[s % kSampleRing];
        SampleMoments(above, row, below, entering);
        for (int t = 0; t < kHalfWidth; ++t) {
          sum_xx[t] += entering.xx[t];
          sum_yy[t] += entering.yy[t];
          sum_xy[t] += entering.xy[t];
        }
      }
    }
    if (j > kWindowHalf) {
      uint8_t* out = half_plane.data() + (j - kWindowHalf - 1) * kHalfWidth;
      int32_t sxx = 0;
      int32_t syy = 0;
      int32_t sxy = 0;
      for (int t = 0; t < kWindowHalf; ++t) {
        sxx += sum_xx[t];
        syy += sum_yy[t];
        sxy += sum_xy[t];
      }
      for (int u = 0; u < kHalfWidth; ++u) {
        if (u + kWindowHalf < kHalfWidth) {
          sxx += sum_xx[u + kWindowHalf];
          syy += sum_yy[u + kWindowHalf];
          sxy += sum_xy[u + kWindowHalf];
        }
        if (u > kWindowHalf) {
          sxx -= sum_xx[u - kWindowHalf - 1];
          syy -= sum_yy[u - kWindowHalf - 1];
          sxy -= sum_xy[u - kWindowHalf - 1];
        }
        // The skip comes after both window updates, so the running sums stay right for the next
        // block. Orientation bits under the flag are cleared here.
        if (!defining && (out[u] & kBackgroundFlag) != 0) {
          out[u] = kBackgroundFlag;
          continue;
        }
        const uint8_t orientation = RidgeOrientation(sxx - syy, sxy);
        out[u] =
            defining && UnreliableFlow(sxx, syy, sxy) ? orientation | kBackgroundFlag : orientation;
      }
    }
  }
}

}  // namespace oru::extract::reference
