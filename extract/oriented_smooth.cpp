#include "extract/oriented_smooth.h"

#include "extract/oriented_mean.h"

namespace oru::extract {

void OrientedSmooth(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane, const PackingMode& mode) {
  const PackedRows rows{mode.stride, mode.unpacker};
  const PackedRows packed{mode.stride, mode.packer};
  RunBandPass(work, rows, packed, [&](const BandView& band, int first_row, StripBuffer& strip) {
    for (int row = 0; row < kStripRows; ++row) {
      const int y = first_row + row;
      const uint8_t* blocks = half_plane.data() + (y / 2) * kHalfWidth;
      uint8_t* out = strip.data() + row * kImageWidth;
      for (int x = 0; x < kImageWidth; ++x) {
        const uint8_t block = blocks[x / 2];
        out[x] = (block & kBackgroundFlag) != 0
                     ? 255
                     : OrientedMean(band, block & kOrientationMask, y, x);
      }
    }
  });
}

}  // namespace oru::extract
