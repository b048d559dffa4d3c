// The oriented mean (a pixel averaged with its taps on both sides along a block's orientation)
// and the banded pass that the oriented smoothing stages run over the packed image in place.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/image_geometry.h"
#include "extract/oriented_taps.h"
#include "extract/working_store.h"

namespace oru::extract {

inline constexpr int kBandMargin = 8;
inline constexpr int kBandStride = kImageWidth + 2 * kBandMargin;
inline constexpr int kStripRows = 8;
inline constexpr int kBandRows = 3 * kStripRows;
inline constexpr int kStrips = kImageHeight / kStripRows;
static_assert(kStrips * kStripRows == kImageHeight);

// Unpacked image rows first_row .. first_row + kBandRows - 1, each with kBandMargin zero bytes on
// both sides; rows outside the image are all zero. Pixel (y, x) is at
// pixels[(y - first_row) * kBandStride + kBandMargin + x].
struct BandView {
  const uint8_t* pixels;
  int first_row;
};

namespace detail {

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

inline constexpr std::array<BandOffsets, kOrientations> kBandOffsets = BuildBandOffsets();

// Farthest reach of any tap, in rows or columns.
inline constexpr int kTapReach = 5;

constexpr bool Inside(int y, int x) {
  return y >= 0 && y < kImageHeight && x >= 0 && x < kImageWidth;
}

}  // namespace detail

// OrientedMean: pixel (y, x) plus its taps along orientation d (0..127) on both sides, divided by
// one more than the number of tap positions inside the image (truncating). Taps must stay inside
// the band; positions outside the image add 0.
inline uint8_t OrientedMean(const BandView& band, int d, int y, int x) {
  const detail::BandOffsets& row = detail::kBandOffsets[d];
  const uint8_t* center = band.pixels + (y - band.first_row) * kBandStride + kBandMargin + x;
  // A four-tap row holds offset 0 in the fifth place: summing all five adds the centre twice
  // more, taken off again, which keeps the loop's bound fixed.
  unsigned sum = *center;
  for (int k = 0; k < kMaxTaps; ++k) {
    sum += center[row.offsets[k]] + center[-row.offsets[k]];
  }
  if (row.count < kMaxTaps) sum -= 2 * *center;
  unsigned weight = 2 * row.count + 1;
  const bool interior = y >= detail::kTapReach && y < kImageHeight - detail::kTapReach &&
                        x >= detail::kTapReach && x < kImageWidth - detail::kTapReach;
  if (!interior) {
    weight = 1;
    for (int k = 0; k < row.count; ++k) {
      const Tap tap = kOrientedTaps[d].taps[k];
      weight += detail::Inside(y + tap.dy, x + tap.dx) ? 1 : 0;
      weight += detail::Inside(y - tap.dy, x - tap.dx) ? 1 : 0;
    }
  }
  return static_cast<uint8_t>(sum / weight);
}

// Unpacked value of pixel (y, x) of the band.
inline uint8_t BandPixel(const BandView& band, int y, int x) {
  return band.pixels[(y - band.first_row) * kBandStride + kBandMargin + x];
}

// Format of the packed rows a band pass reads or writes.
struct PackedRows {
  int stride;
  PixelCodec codec;
};

using StripBuffer = std::array<uint8_t, kStripRows * kImageWidth>;

// Runs one pass over the packed image in strips of 8 rows: the band holds the strip above, the
// strip and the strip below as they were before the pass; make_strip(band, first_row, strip)
// fills the strip's new values, which are packed back only after the strip below has been read,
// so in place the pass behaves as if it wrote into a separate image.
template <typename MakeStrip>
void RunBandPass(std::span<uint8_t, kImageBytes> work, PackedRows source, PackedRows target,
                 MakeStrip&& make_strip) {
  std::array<uint8_t, kBandRows * kBandStride> band{};
  StripBuffer strip;
  const auto unpack_into = [&](int image_row, int band_row) {
    uint8_t* destination = band.data() + band_row * kBandStride + kBandMargin;
    if (image_row < kImageHeight) {
      source.codec(work.data() + image_row * source.stride, destination, kImageWidth);
    } else {
      std::memset(destination, 0, kImageWidth);
    }
  };
  for (int band_row = kStripRows; band_row < kBandRows; ++band_row) {
    unpack_into(band_row - kStripRows, band_row);
  }
  for (int strip_index = 0; strip_index < kStrips; ++strip_index) {
    const int first_row = strip_index * kStripRows;
    if (strip_index > 0) {
      std::memmove(band.data(), band.data() + kStripRows * kBandStride,
                   2 * kStripRows * kBandStride);
      for (int row = 0; row < kStripRows; ++row) {
        unpack_into(first_row + kStripRows + row, 2 * kStripRows + row);
      }
    }
    make_strip(BandView{band.data(), first_row - kStripRows}, first_row, strip);
    for (int row = 0; row < kStripRows; ++row) {
      target.codec(strip.data() + row * kImageWidth,
                   work.data() + (first_row + row) * target.stride, kImageWidth);
    }
  }
}

}  // namespace oru::extract
