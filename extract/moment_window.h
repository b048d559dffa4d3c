// The gradient moments of every 2 x 2 block summed over the 13 x 13 samples around it, windows
// clipped at the plane's edges: the common first half of FineOrientation and GradeBlocks, made one
// half-plane row at a time from packed rows, each row unpacked once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

inline constexpr int kMomentWindowRadius = 6;

namespace detail {

inline constexpr int kMomentSampleRing = 2 * kMomentWindowRadius + 1;
inline constexpr int kMomentRowRing = 4;
inline constexpr int kMomentColumnPad = kMomentWindowRadius;
inline constexpr int kMomentPaddedColumns = kHalfWidth + 2 * kMomentColumnPad;

// One row of scaled gradient moments, one sample per block column.
struct MomentSampleRow {
  std::array<int16_t, kHalfWidth> xx;
  std::array<int16_t, kHalfWidth> yy;
  std::array<int16_t, kHalfWidth> xy;
};

// What the window keeps between rows.
struct MomentWindowState {
  int next_image_row = 0;
  int next_sample_row = 0;
  int next_output_row = 0;
  // Unpacked image rows by row % 4, and the same rows split into even and odd columns.
  std::array<std::array<uint8_t, kImageWidth>, kMomentRowRing> rows;
  std::array<std::array<int16_t, kHalfWidth>, kMomentRowRing> even_columns;
  std::array<std::array<int16_t, kHalfWidth>, kMomentRowRing> odd_columns;
  std::array<MomentSampleRow, kMomentSampleRing> samples;
  // Sample sums over the window's rows, block column t at kMomentColumnPad + t, with zeros on
  // both sides for the windows that reach past the plane's edges.
  std::array<int32_t, kMomentPaddedColumns> column_xx{};
  std::array<int32_t, kMomentPaddedColumns> column_yy{};
  std::array<int32_t, kMomentPaddedColumns> column_xy{};
};

}  // namespace detail

class MomentWindow {
 public:
  MomentWindow(std::span<const uint8_t, kImageBytes> image, const PackingMode& mode, Isa isa);

  // Moves to the next half-plane row (the first call gives row 0) and fills xx, yy and xy.
  void NextRow();

  std::array<int32_t, kHalfWidth> xx;
  std::array<int32_t, kHalfWidth> yy;
  std::array<int32_t, kHalfWidth> xy;

 private:
  std::span<const uint8_t, kImageBytes> image_;
  PackingMode mode_;
  Isa isa_;
  detail::MomentWindowState state_;
};

}  // namespace oru::extract
