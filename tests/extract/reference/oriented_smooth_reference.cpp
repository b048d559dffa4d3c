/*
 * Smooths each foreground pixel with OrientedMean at its block's orientation and paints background
 * pixels 255, using the same packing for input and output. The callback reads pixels from the band
 * and writes only to the strip that RunBandPass hands it.
 */
#include "extract/reference/oriented_smooth_reference.h"

#include "extract/oriented_mean.h"
#include "extract/reference/packed_pixels_reference.h"

namespace oru::extract::reference {

void OrientedSmooth(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane, int bits_per_pixel) {
  // Any value other than 6 selects the 5-bit codecs.
  const bool six = bits_per_pixel == 6;
  const PackedRows rows{six ? kPackedStride6 : kPackedStride5, six ? UnpackPixels6 : UnpackPixels5};
  const PackedRows packed{six ? kPackedStride6 : kPackedStride5, six ? PackPixels6 : PackPixels5};
  RunBandPass(work, rows, packed, [&](const BandView& band, int first_row, StripBuffer& strip) {
    for (int row = 0; row < kStripRows; ++row) {
      const int y = first_row + row;
      const uint8_t* blocks = half_plane.data() + (y / 2) * kHalfWidth;
      uint8_t* out = strip.data() + row * kImageWidth;
      for (int x = 0; x < kImageWidth; ++x) {
        // One half-plane byte governs a 2x2 square: x = 7, y = 3 uses block column 3 of block row
        // 1.
        const uint8_t block = blocks[x / 2];
        out[x] = (block & kBackgroundFlag) != 0
                     ? 255
                     : OrientedMean(band, block & kOrientationMask, y, x);
      }
    }
  });
}

}  // namespace oru::extract::reference
