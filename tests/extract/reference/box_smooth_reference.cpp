/*
 * Replaces an image with its 3x3 mean, in place, leaving it in the 6-bit packing whichever form it
 * came in. BoxSmooth holds three unpacked rows in a ring with running column sums, and MeanRow
 * slides across those sums to make an output row. Output trails input by one row, so packed
 * results do not overwrite rows still to be read.
 */
#include <algorithm>
#include <array>

#include "extract/packed_pixels.h"
#include "extract/reference/stage_references.h"
#include "extract/working_store.h"

namespace oru::extract::reference {
namespace {

// One output row from the column sums of `kRows` input rows; the divisors are constants so the
// divisions become multiplications.
template <int kRows>
void MeanRow(const std::array<uint16_t, kImageWidth>& column_sums,
             std::array<uint8_t, kImageWidth>& output) {
  constexpr int kEdgeDivisor = 2 * kRows;
  constexpr int kInnerDivisor = 3 * kRows;
  int sum = column_sums[0] + column_sums[1];
  output[0] = static_cast<uint8_t>(sum / kEdgeDivisor);
  sum += column_sums[2];
  output[1] = static_cast<uint8_t>(sum / kInnerDivisor);
  for (int x = 2; x < kImageWidth - 1; ++x) {
    // At x = 2, column 3 enters and column 0 leaves, so the sum covers columns 1 to 3.
    sum += column_sums[x + 1] - column_sums[x - 2];
    output[x] = static_cast<uint8_t>(sum / kInnerDivisor);
  }
  sum -= column_sums[kImageWidth - 3];
  output[kImageWidth - 1] = static_cast<uint8_t>(sum / kEdgeDivisor);
}

}  // namespace

void BoxSmooth(std::span<uint8_t, kImageBytes> image, bool packed_input) {
  std::array<std::array<uint8_t, kImageWidth>, 3> ring{};
  std::array<uint16_t, kImageWidth> column_sums{};
  std::array<uint8_t, kImageWidth> output{};
  int rows_in_sums = 0;
  const int input_stride = packed_input ? kPackedStride6 : kImageWidth;

  for (int i = 0; i <= kImageHeight; ++i) {
    std::array<uint8_t, kImageWidth>& slot = ring[i % 3];
    // The slot still holds row i - 3, which must leave the sums before row i overwrites it.
    if (i >= 3) {
      for (int x = 0; x < kImageWidth; ++x) {
        column_sums[x] = static_cast<uint16_t>(column_sums[x] - slot[x]);
      }
      --rows_in_sums;
    }
    if (i < kImageHeight) {
      const uint8_t* source = image.data() + i * input_stride;
      if (packed_input) {
        UnpackPixels6(source, slot.data(), kImageWidth);
      } else {
        std::copy(source, source + kImageWidth, slot.begin());
      }
      for (int x = 0; x < kImageWidth; ++x) {
        column_sums[x] = static_cast<uint16_t>(column_sums[x] + slot[x]);
      }
      ++rows_in_sums;
    }
    if (i >= 1) {
      const int row = i - 1;
      if (rows_in_sums == 3) {
        MeanRow<3>(column_sums, output);
      } else {
        // The first and last output rows have only two input rows, so corners divide by 4 and the
        // rest by 6.
        MeanRow<2>(column_sums, output);
      }
      PackPixels6(output.data(), image.data() + row * kPackedStride6, kImageWidth);
    }
  }
}

}  // namespace oru::extract::reference
