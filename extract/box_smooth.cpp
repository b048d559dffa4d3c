#include "extract/box_smooth.h"

#include <algorithm>
#include <array>

#include "extract/packed_pixels.h"
#include "extract/working_store.h"

namespace oru::extract {

void BoxSmooth(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  std::array<std::array<uint8_t, kImageWidth>, 3> ring{};
  std::array<uint16_t, kImageWidth> column_sums{};
  std::array<uint8_t, kImageWidth> output{};
  int rows_in_sums = 0;
  const int input_stride = packed_input ? kPackedStride6 : kImageWidth;

  for (int i = 0; i <= kImageHeight; ++i) {
    std::array<uint8_t, kImageWidth>& slot = ring[i % 3];
    if (i >= 3) {
      for (int x = 0; x < kImageWidth; ++x)
        column_sums[x] = static_cast<uint16_t>(column_sums[x] - slot[x]);
      --rows_in_sums;
    }
    if (i < kImageHeight) {
      const uint8_t* source = image.data() + i * input_stride;
      if (packed_input) {
        UnpackPixels6(source, slot.data(), kImageWidth);
      } else {
        std::copy(source, source + kImageWidth, slot.begin());
      }
      for (int x = 0; x < kImageWidth; ++x)
        column_sums[x] = static_cast<uint16_t>(column_sums[x] + slot[x]);
      ++rows_in_sums;
    }
    if (i >= 1) {
      const int row = i - 1;
      const int edge_divisor = 2 * rows_in_sums;
      const int inner_divisor = 3 * rows_in_sums;
      int sum = column_sums[0] + column_sums[1];
      output[0] = static_cast<uint8_t>(sum / edge_divisor);
      sum += column_sums[2];
      output[1] = static_cast<uint8_t>(sum / inner_divisor);
      for (int x = 2; x < kImageWidth - 1; ++x) {
        sum += column_sums[x + 1] - column_sums[x - 2];
        output[x] = static_cast<uint8_t>(sum / inner_divisor);
      }
      sum -= column_sums[kImageWidth - 3];
      output[kImageWidth - 1] = static_cast<uint8_t>(sum / edge_divisor);
      PackPixels6(output.data(), image.data() + row * kPackedStride6, kImageWidth);
    }
  }
}

}  // namespace oru::extract
