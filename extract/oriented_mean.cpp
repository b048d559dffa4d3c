#include "extract/oriented_mean.h"

namespace oru::extract {
namespace {

// Tap offsets in band bytes, per orientation.
struct BandOffsets {
  std::array<int16_t, kMaxTaps> offsets;
  int count;
};

constexpr std::array<BandOffsets, kOrientations> BuildBandOffsets() {
  std::array<BandOffsets, kOrientations> table{};
  for (int d = 0; d < kOrientations; ++d) {
    table[d].count = kOrientedTaps[d].count;
    for (int k = 0; k < kMaxTaps; ++k) {
      const Tap tap = kOrientedTaps[d].taps[k];
      table[d].offsets[k] = static_cast<int16_t>(tap.dy * kBandStride + tap.dx);
    }
  }
  return table;
}

constexpr std::array<BandOffsets, kOrientations> kBandOffsets = BuildBandOffsets();

// Farthest reach of any tap, in rows or columns.
constexpr int kTapReach = 5;

constexpr bool Inside(int y, int x) {
  return y >= 0 && y < kImageHeight && x >= 0 && x < kImageWidth;
}

}  // namespace

uint8_t OrientedMean(const BandView& band, int d, int y, int x) {
  const BandOffsets& row = kBandOffsets[d];
  const uint8_t* center = band.pixels + (y - band.first_row) * kBandStride + kBandMargin + x;
  unsigned sum = *center;
  for (int k = 0; k < row.count; ++k) {
    sum += center[row.offsets[k]] + center[-row.offsets[k]];
  }
  unsigned weight = 2 * row.count + 1;
  const bool interior = y >= kTapReach && y < kImageHeight - kTapReach && x >= kTapReach &&
                        x < kImageWidth - kTapReach;
  if (!interior) {
    weight = 1;
    for (int k = 0; k < row.count; ++k) {
      const Tap tap = kOrientedTaps[d].taps[k];
      weight += Inside(y + tap.dy, x + tap.dx) ? 1 : 0;
      weight += Inside(y - tap.dy, x - tap.dx) ? 1 : 0;
    }
  }
  return static_cast<uint8_t>(sum / weight);
}

}  // namespace oru::extract
