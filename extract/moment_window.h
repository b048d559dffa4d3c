// The gradient moments of every 2 x 2 block summed over the 13 x 13 samples around it, windows
// clipped at the plane's edges: the common first half of FineOrientation and GradeBlocks, made one
// half-plane row at a time from packed rows, each row unpacked once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

inline constexpr int kMomentWindowRadius = 6;

class MomentWindow {
 public:
  MomentWindow(std::span<const uint8_t, kImageBytes> image, const PackingMode& mode);

  // Moves to the next half-plane row (the first call gives row 0) and fills xx, yy and xy.
  void NextRow();

  std::array<int32_t, kHalfWidth> xx;
  std::array<int32_t, kHalfWidth> yy;
  std::array<int32_t, kHalfWidth> xy;

 private:
  static constexpr int kSampleRing = 2 * kMomentWindowRadius + 1;
  static constexpr int kRowRing = 4;

  struct SampleRow {
    std::array<int16_t, kHalfWidth> xx;
    std::array<int16_t, kHalfWidth> yy;
    std::array<int16_t, kHalfWidth> xy;
  };

  void AddSampleRow();

  std::span<const uint8_t, kImageBytes> image_;
  PackingMode mode_;
  int next_image_row_ = 0;
  int next_sample_row_ = 0;
  int next_output_row_ = 0;
  // Unpacked image rows by row % 4, and the same rows split into even and odd columns.
  std::array<std::array<uint8_t, kImageWidth>, kRowRing> rows_;
  std::array<std::array<int16_t, kHalfWidth>, kRowRing> even_columns_;
  std::array<std::array<int16_t, kHalfWidth>, kRowRing> odd_columns_;
  std::array<SampleRow, kSampleRing> samples_;
  std::array<int32_t, kHalfWidth> column_xx_{};
  std::array<int32_t, kHalfWidth> column_yy_{};
  std::array<int32_t, kHalfWidth> column_xy_{};
};

}  // namespace oru::extract
