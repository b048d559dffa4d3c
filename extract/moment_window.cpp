#include "extract/moment_window.h"

#include "base/int_math.h"
#include "extract/ridge_gradient.h"

namespace oru::extract {
namespace {

// The scaled moments of one gradient; |gx|, |gy| <= 1,530, so every product fits 32 bits.
void StoreSample(const Gradient& g, int16_t& xx, int16_t& yy, int16_t& xy) {
  xx = static_cast<int16_t>(ShiftRightArith(g.gx * g.gx, 7));
  yy = static_cast<int16_t>(ShiftRightArith(g.gy * g.gy, 7));
  xy = static_cast<int16_t>(ShiftRightArith(g.gx * g.gy, 7));
}

// Window sums from the column sums by prefix sums: out[u] sums columns u - 6 .. u + 6 inside the
// plane. Every partial sum stays below 128 * 13 * 18,289.
void WindowRow(const std::array<int32_t, kHalfWidth>& columns,
               std::array<int32_t, kHalfWidth>& out) {
  constexpr int kRadius = kMomentWindowRadius;
  std::array<int32_t, kHalfWidth + 1> prefix;
  prefix[0] = 0;
  for (int t = 0; t < kHalfWidth; ++t) prefix[t + 1] = prefix[t] + columns[t];
  for (int u = 0; u < kRadius; ++u) out[u] = prefix[u + kRadius + 1];
  for (int u = kRadius; u < kHalfWidth - kRadius; ++u) {
    out[u] = prefix[u + kRadius + 1] - prefix[u - kRadius];
  }
  for (int u = kHalfWidth - kRadius; u < kHalfWidth; ++u) {
    out[u] = prefix[kHalfWidth] - prefix[u - kRadius];
  }
}

}  // namespace

MomentWindow::MomentWindow(std::span<const uint8_t, kImageBytes> image, const PackingMode& mode)
    : image_(image), mode_(mode) {}

void MomentWindow::AddSampleRow() {
  const int s = next_sample_row_++;
  const int y = SampleImageRow(s);
  for (; next_image_row_ <= y + 1; ++next_image_row_) {
    const int slot = next_image_row_ % kRowRing;
    mode_.unpacker(image_.data() + next_image_row_ * mode_.stride, rows_[slot].data(), kImageWidth);
    for (int t = 0; t < kHalfWidth; ++t) {
      even_columns_[slot][t] = rows_[slot][2 * t];
      odd_columns_[slot][t] = rows_[slot][2 * t + 1];
    }
  }
  const int above = (y - 1) % kRowRing;
  const int middle = y % kRowRing;
  const int below = (y + 1) % kRowRing;
  SampleRow& sample = samples_[s % kSampleRing];
  for (int t = 0; t < 2; ++t) {
    StoreSample(RidgeGradient(rows_[above].data(), rows_[middle].data(), rows_[below].data(),
                              SampleImageColumn(t)),
                sample.xx[t], sample.yy[t], sample.xy[t]);
  }
  // From column 4 on the samples lie on the even columns 2t, whose neighbours are the odd
  // columns t - 1 and t: RidgeGradient on the split rows, in 16 bits (|gx|, |gy| <= 1,530).
  const int16_t* odd_above = odd_columns_[above].data();
  const int16_t* odd_middle = odd_columns_[middle].data();
  const int16_t* odd_below = odd_columns_[below].data();
  const int16_t* even_above = even_columns_[above].data();
  const int16_t* even_below = even_columns_[below].data();
  for (int t = 2; t < kHalfWidth; ++t) {
    const int32_t gx = 4 * (odd_middle[t] - odd_middle[t - 1]) + (odd_above[t] - odd_above[t - 1]) +
                       (odd_below[t] - odd_below[t - 1]);
    const int32_t gy = 4 * (even_below[t] - even_above[t]) + (odd_below[t - 1] - odd_above[t - 1]) +
                       (odd_below[t] - odd_above[t]);
    StoreSample(Gradient{gx, gy}, sample.xx[t], sample.yy[t], sample.xy[t]);
  }
  for (int t = 0; t < kHalfWidth; ++t) {
    column_xx_[t] += sample.xx[t];
    column_yy_[t] += sample.yy[t];
    column_xy_[t] += sample.xy[t];
  }
}

void MomentWindow::NextRow() {
  const int v = next_output_row_++;
  // The leaving row's slot is the one the entering row takes, so it leaves first.
  if (v > kMomentWindowRadius) {
    const SampleRow& leaving = samples_[(v - kMomentWindowRadius - 1) % kSampleRing];
    for (int t = 0; t < kHalfWidth; ++t) {
      column_xx_[t] -= leaving.xx[t];
      column_yy_[t] -= leaving.yy[t];
      column_xy_[t] -= leaving.xy[t];
    }
  }
  while (next_sample_row_ < kHalfHeight && next_sample_row_ <= v + kMomentWindowRadius) {
    AddSampleRow();
  }
  WindowRow(column_xx_, xx);
  WindowRow(column_yy_, yy);
  WindowRow(column_xy_, xy);
}

}  // namespace oru::extract
