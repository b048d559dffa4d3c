#include "extract/moment_window.h"

#include "extract/ridge_gradient.h"

namespace oru::extract {
namespace {

using detail::kMomentColumnPad;
using detail::kMomentPaddedColumns;
using detail::kMomentRowRing;
using detail::kMomentSampleRing;
using detail::MomentSampleRow;
using detail::MomentWindowState;

// ScaledProduct of components within +-1,530 in 16-bit lanes: the low and high halves of the
// 32-bit product (one multiply instruction each) shifted together, which keeps bits 7..22 of the
// product, its arithmetic shift by 7 cut to 16 bits.
ORU_KERNEL_INLINE int16_t ScaledProduct16(int16_t a, int16_t b) {
  const auto low = static_cast<uint16_t>(uint32_t{static_cast<uint16_t>(a)} *
                                         uint32_t{static_cast<uint16_t>(b)});
  const auto high = static_cast<uint16_t>((int32_t{a} * b) >> 16);
  return static_cast<int16_t>(static_cast<uint16_t>(high << 9) | (low >> 7));
}

// Window sums from the padded column sums: out[u] sums columns u - 6 .. u + 6 inside the plane,
// that is 13 neighbours in the padded row, added by doubling (2, 4, 8, then 8 + 4 + 1) in
// whole-row passes. Each pass takes the three moments at once, so that their reads of the
// previous pass's stores overlap. Every partial sum stays below 169 * 18,289.
ORU_KERNEL_INLINE void WindowRows(const MomentWindowState& state,
                                  std::array<int32_t, kHalfWidth>& xx,
                                  std::array<int32_t, kHalfWidth>& yy,
                                  std::array<int32_t, kHalfWidth>& xy) {
  constexpr int kPairs = kMomentPaddedColumns - 1;
  constexpr int kFours = kMomentPaddedColumns - 3;
  std::array<int32_t, kPairs> pairs_xx;
  std::array<int32_t, kPairs> pairs_yy;
  std::array<int32_t, kPairs> pairs_xy;
  for (int i = 0; i < kPairs; ++i) {
    pairs_xx[i] = state.column_xx[i] + state.column_xx[i + 1];
    pairs_yy[i] = state.column_yy[i] + state.column_yy[i + 1];
    pairs_xy[i] = state.column_xy[i] + state.column_xy[i + 1];
  }
  std::array<int32_t, kFours> fours_xx;
  std::array<int32_t, kFours> fours_yy;
  std::array<int32_t, kFours> fours_xy;
  for (int i = 0; i < kFours; ++i) {
    fours_xx[i] = pairs_xx[i] + pairs_xx[i + 2];
    fours_yy[i] = pairs_yy[i] + pairs_yy[i + 2];
    fours_xy[i] = pairs_xy[i] + pairs_xy[i + 2];
  }
  for (int u = 0; u < kHalfWidth; ++u) {
    xx[u] = fours_xx[u] + fours_xx[u + 4] + fours_xx[u + 8] + state.column_xx[u + 12];
    yy[u] = fours_yy[u] + fours_yy[u + 4] + fours_yy[u + 8] + state.column_yy[u + 12];
    xy[u] = fours_xy[u] + fours_xy[u + 4] + fours_xy[u + 8] + state.column_xy[u + 12];
  }
}

// Adds a row of moments to the column sums and stores it in its slot; when Replaces, the slot
// still holds the row leaving the window, which the same pass takes out.
template <bool Replaces>
ORU_KERNEL_INLINE void EnterSampleRow(const MomentSampleRow& entering, MomentSampleRow& slot,
                                      MomentWindowState& state) {
  for (int t = 0; t < kHalfWidth; ++t) {
    const int column = kMomentColumnPad + t;
    if constexpr (Replaces) {
      state.column_xx[column] += entering.xx[t] - slot.xx[t];
      state.column_yy[column] += entering.yy[t] - slot.yy[t];
      state.column_xy[column] += entering.xy[t] - slot.xy[t];
    } else {
      state.column_xx[column] += entering.xx[t];
      state.column_yy[column] += entering.yy[t];
      state.column_xy[column] += entering.xy[t];
    }
    slot.xx[t] = entering.xx[t];
    slot.yy[t] = entering.yy[t];
    slot.xy[t] = entering.xy[t];
  }
}

template <bool Replaces>
ORU_KERNEL_INLINE void AddSampleRow(std::span<const uint8_t, kImageBytes> image,
                                    const PackingMode& mode, MomentWindowState& state) {
  const int s = state.next_sample_row++;
  const int y = SampleImageRow(s);
  for (; state.next_image_row <= y + 1; ++state.next_image_row) {
    const int slot = state.next_image_row % kMomentRowRing;
    uint8_t* row = state.rows[slot].data();
    mode.unpacker(image.data() + state.next_image_row * mode.stride, row, kImageWidth);
    for (int t = 0; t < kHalfWidth; ++t) {
      state.even_columns[slot][t] = row[2 * t];
      state.odd_columns[slot][t] = row[2 * t + 1];
    }
  }
  const int above = (y - 1) % kMomentRowRing;
  const int middle = y % kMomentRowRing;
  const int below = (y + 1) % kMomentRowRing;
  MomentSampleRow sample;
  for (int t = 0; t < 2; ++t) {
    const Gradient g = RidgeGradient(state.rows[above].data(), state.rows[middle].data(),
                                     state.rows[below].data(), SampleImageColumn(t));
    sample.xx[t] = ScaledProduct(g.gx, g.gx);
    sample.yy[t] = ScaledProduct(g.gy, g.gy);
    sample.xy[t] = ScaledProduct(g.gx, g.gy);
  }
  // From column 4 on the samples lie on the even columns 2t, whose neighbours are the odd
  // columns t - 1 and t: RidgeGradient on the split rows, whose components fit 16 bits.
  const int16_t* odd_above = state.odd_columns[above].data();
  const int16_t* odd_middle = state.odd_columns[middle].data();
  const int16_t* odd_below = state.odd_columns[below].data();
  const int16_t* even_above = state.even_columns[above].data();
  const int16_t* even_below = state.even_columns[below].data();
  for (int t = 2; t < kHalfWidth; ++t) {
    const auto gx =
        static_cast<int16_t>(4 * (odd_middle[t] - odd_middle[t - 1]) +
                             (odd_above[t] - odd_above[t - 1]) + (odd_below[t] - odd_below[t - 1]));
    const auto gy =
        static_cast<int16_t>(4 * (even_below[t] - even_above[t]) +
                             (odd_below[t - 1] - odd_above[t - 1]) + (odd_below[t] - odd_above[t]));
    sample.xx[t] = ScaledProduct16(gx, gx);
    sample.yy[t] = ScaledProduct16(gy, gy);
    sample.xy[t] = ScaledProduct16(gx, gy);
  }
  EnterSampleRow<Replaces>(sample, state.samples[s % kMomentSampleRing], state);
}

// Brings the column sums to half-plane row v: the sample row leaving the window out, those
// entering in.
ORU_KERNEL_INLINE void MoveColumns(std::span<const uint8_t, kImageBytes> image,
                                   const PackingMode& mode, MomentWindowState& state, int v) {
  const auto enters = [&] {
    return state.next_sample_row < kHalfHeight && state.next_sample_row <= v + kMomentWindowRadius;
  };
  if (v > kMomentWindowRadius) {
    // The leaving row's slot is the one the entering row takes: one pass swaps them.
    const int leaving = v - kMomentWindowRadius - 1;
    if (enters() && state.next_sample_row == leaving + kMomentSampleRing) {
      AddSampleRow<true>(image, mode, state);
    } else {
      const MomentSampleRow& sample = state.samples[leaving % kMomentSampleRing];
      for (int t = 0; t < kHalfWidth; ++t) {
        state.column_xx[kMomentColumnPad + t] -= sample.xx[t];
        state.column_yy[kMomentColumnPad + t] -= sample.yy[t];
        state.column_xy[kMomentColumnPad + t] -= sample.xy[t];
      }
    }
  }
  while (enters()) AddSampleRow<false>(image, mode, state);
}

ORU_KERNEL_INLINE void NextRowKernel(std::span<const uint8_t, kImageBytes> image,
                                     const PackingMode& mode, MomentWindowState& state,
                                     std::array<int32_t, kHalfWidth>& xx,
                                     std::array<int32_t, kHalfWidth>& yy,
                                     std::array<int32_t, kHalfWidth>& xy) {
  const int v = state.next_output_row++;
  // The column sums of row v were made at the end of the previous call (those of row 0 by the
  // first), so that their stores have left the store buffer when the window reads them at
  // neighbouring columns; those of row v + 1 follow.
  if (v == 0) MoveColumns(image, mode, state, 0);
  WindowRows(state, xx, yy, xy);
  if (v + 1 < kHalfHeight) MoveColumns(image, mode, state, v + 1);
}

void NextRowPortable(std::span<const uint8_t, kImageBytes> image, const PackingMode& mode,
                     MomentWindowState& state, std::array<int32_t, kHalfWidth>& xx,
                     std::array<int32_t, kHalfWidth>& yy, std::array<int32_t, kHalfWidth>& xy) {
  NextRowKernel(image, mode, state, xx, yy, xy);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void NextRowSse2(std::span<const uint8_t, kImageBytes> image,
                                 const PackingMode& mode, MomentWindowState& state,
                                 std::array<int32_t, kHalfWidth>& xx,
                                 std::array<int32_t, kHalfWidth>& yy,
                                 std::array<int32_t, kHalfWidth>& xy) {
  NextRowKernel(image, mode, state, xx, yy, xy);
}

ORU_TARGET_AVX2 void NextRowAvx2(std::span<const uint8_t, kImageBytes> image,
                                 const PackingMode& mode, MomentWindowState& state,
                                 std::array<int32_t, kHalfWidth>& xx,
                                 std::array<int32_t, kHalfWidth>& yy,
                                 std::array<int32_t, kHalfWidth>& xy) {
  NextRowKernel(image, mode, state, xx, yy, xy);
}
#endif

}  // namespace

MomentWindow::MomentWindow(std::span<const uint8_t, kImageBytes> image, const PackingMode& mode,
                           Isa isa)
    : image_(image), mode_(mode), isa_(isa) {}

void MomentWindow::NextRow() {
#if ORU_X86_VARIANTS
  if (isa_ == Isa::kAvx2) return NextRowAvx2(image_, mode_, state_, xx, yy, xy);
  if (isa_ == Isa::kSse2) return NextRowSse2(image_, mode_, state_, xx, yy, xy);
#endif
  NextRowPortable(image_, mode_, state_, xx, yy, xy);
}

}  // namespace oru::extract
