#include <array>

#include "base/int_math.h"
#include "extract/block_orientation.h"
#include "extract/packed_pixels.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"

namespace oru::extract::reference {
namespace {

constexpr int kMaxBlockRows = 20;
constexpr int kRowBufferRows = kMaxBlockRows + 2;

// First image row or column of a block and one past its last; the outer blocks are clipped so
// that the gradient never reads outside the image.
constexpr int BlockRowStart(int k) { return k == 0 ? 4 : 16 * k; }
constexpr int BlockRowEnd(int k) { return k == kBlockRows - 1 ? 292 : 16 * k + 16; }
constexpr int BlockColumnStart(int c) { return c == 0 ? 4 : 16 * c; }
constexpr int BlockColumnEnd(int c) { return c == kBlockColumns - 1 ? 252 : 16 * c + 16; }
static_assert(BlockRowEnd(kBlockRows - 1) - BlockRowStart(kBlockRows - 1) == kMaxBlockRows);

// Moment sums wrap at 32 bits; they are kept unsigned and read as signed.
struct Moments {
  uint32_t xx = 0;
  uint32_t yy = 0;
  uint32_t xy = 0;

  void Add(const Moments& other) {
    xx += other.xx;
    yy += other.yy;
    xy += other.xy;
  }
  void Subtract(const Moments& other) {
    xx -= other.xx;
    yy -= other.yy;
    xy -= other.xy;
  }
};

}  // namespace

void CoarseOrientation(std::span<const uint8_t, kImageBytes> image,
                       std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength) {
  std::array<uint8_t, kRowBufferRows * kImageWidth> rows{};
  std::array<std::array<Moments, kBlockColumns>, 3> ring{};
  std::array<Moments, kBlockColumns> column_sums{};

  for (int k = 0; k <= kBlockRows; ++k) {
    std::array<Moments, kBlockColumns>& slot = ring[k % 3];
    if (k >= 3) {
      for (int c = 0; c < kBlockColumns; ++c) column_sums[c].Subtract(slot[c]);
    }
    if (k < kBlockRows) {
      const int first = BlockRowStart(k) - 1;
      const int last = BlockRowEnd(k);
      for (int y = first; y <= last; ++y) {
        UnpackPixels6(image.data() + y * kPackedStride6, rows.data() + (y - first) * kImageWidth,
                      kImageWidth);
      }
      for (int c = 0; c < kBlockColumns; ++c) {
        Moments moments;
        for (int y = first + 1; y < last; ++y) {
          const uint8_t* row = rows.data() + (y - first) * kImageWidth;
          for (int x = BlockColumnStart(c); x < BlockColumnEnd(c); ++x) {
            const Gradient g = RidgeGradient(row - kImageWidth, row, row + kImageWidth, x);
            moments.xx += static_cast<uint32_t>(g.gx * g.gx);
            moments.yy += static_cast<uint32_t>(g.gy * g.gy);
            moments.xy += static_cast<uint32_t>(g.gx * g.gy);
          }
        }
        slot[c] = moments;
        column_sums[c].Add(moments);
      }
    }
    if (k >= 1) {
      const int block_row = k - 1;
      for (int c = 0; c < kBlockColumns; ++c) {
        Moments window = column_sums[c];
        if (c > 0) window.Add(column_sums[c - 1]);
        if (c + 1 < kBlockColumns) window.Add(column_sums[c + 1]);
        const int32_t p = ScaleMoment(Wrap32(window.xx));
        const int32_t q = ScaleMoment(Wrap32(window.yy));
        const int32_t r = ScaleMoment(Wrap32(window.xy));
        const int index = block_row * kBlockColumns + c;
        block_orientation[index] = RidgeOrientation(Wrap32(int64_t{p} - q), r);
        block_strength[index] = CoherenceStrength(p, q, r);
      }
    }
  }
}

}  // namespace oru::extract::reference
