// Two-level image from the mean of a 16 x 16 neighbourhood around each 2 x 2 block.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// ThresholdByLocalMean: in place. Reads 6-bit or 5-bit packed rows; each pixel becomes 255
// when it is at least the truncated mean of its block's window (rows 2m - 7 .. 2m + 8, columns
// 2k - 7 .. 2k + 8, cut to rows 0..294 and columns 0..254), else 0. The result is always stored as
// 5-bit packed rows (stride 160), whatever the input width.
Packed5Plane ThresholdByLocalMean(Packed6Plane work);
Packed5Plane ThresholdByLocalMean(Packed5Plane work);
// The same with the given instruction set, which the processor must support.
Packed5Plane ThresholdByLocalMean(Packed6Plane work, Isa isa);
Packed5Plane ThresholdByLocalMean(Packed5Plane work, Isa isa);

// A window holds 81 to 256 pixels and sums to less than 2^16; for such sums and any divisor
// 2..256 the truncated quotient is (sum * MeanReciprocal(divisor)) >> 32.
inline constexpr int kMaxWindowPixels = 256;
constexpr uint32_t MeanReciprocal(int divisor) {
  return static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(divisor) + 1);
}

}  // namespace oru::extract
