/*
 * Smooths the image in two passes, each limited to blocks whose two-bit class is not yet zero.
 * Pixels of such blocks get OrientedMean and others are copied, then the strip's classes are
 * lowered, so class 1 is smoothed once and class 2 twice. The class map is used up on the way; a
 * caller that still needs the classes must copy it first.
 */
#include "extract/reference/smooth_by_class_reference.h"

#include "extract/grade_blocks.h"
#include "extract/oriented_mean.h"
#include "extract/packed_pixels.h"

namespace oru::extract::reference {
namespace {

constexpr int kPasses = 2;

// Lowers every non-zero two-bit class field of a byte by one.
constexpr uint8_t LowerClasses(uint8_t packed) {
  for (int shift = 0; shift < 8; shift += 2) {
    // Testing each field first prevents a borrow from the next: fields 2, 1, 0, 3 from the low
    // end, 198, become 1, 0, 0, 2, or 129.
    if (((packed >> shift) & 3) != 0) packed = static_cast<uint8_t>(packed - (1 << shift));
  }
  return packed;
}

}  // namespace

void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode) {
  const PackedRows rows{mode.stride, mode.unpacker};
  const PackedRows packed{kPackedStride5, PackPixels5};
  for (int pass = 0; pass < kPasses; ++pass) {
    RunBandPass(work, rows, packed, [&](const BandView& band, int first_row, StripBuffer& strip) {
      for (int row = 0; row < kStripRows; ++row) {
        const int y = first_row + row;
        const uint8_t* blocks = half_plane.data() + (y / 2) * kHalfWidth;
        const uint8_t* classes = class_map.data() + (y / 2) * kClassMapRowBytes;
        uint8_t* out = strip.data() + row * kImageWidth;
        for (int x = 0; x < kImageWidth; ++x) {
          // x & 6 is twice the block's place in its byte: x = 13 is block 6, read from byte 1 at
          // shift 4.
          const bool smoothed = ((classes[x / 8] >> (x & 6)) & 3) != 0;
          out[x] = smoothed ? OrientedMean(band, blocks[x / 2] & kOrientationMask, y, x)
                            : BandPixel(band, y, x);
        }
      }
      uint8_t* strip_classes = class_map.data() + (first_row / 2) * kClassMapRowBytes;
      for (int i = 0; i < kStripRows / 2 * kClassMapRowBytes; ++i) {
        strip_classes[i] = LowerClasses(strip_classes[i]);
      }
    });
  }
}

}  // namespace oru::extract::reference
