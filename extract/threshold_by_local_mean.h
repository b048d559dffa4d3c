// Two-level image from the mean of a 16 x 16 neighbourhood around each 2 x 2 block.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// ThresholdByLocalMean: in place. Reads packed rows of the current mode; each pixel becomes 255
// when it is at least the truncated mean of its block's window (rows 2m - 7 .. 2m + 8, columns
// 2k - 7 .. 2k + 8, cut to rows 0..294 and columns 0..254), else 0. The result is always stored as
// 5-bit packed rows (stride 160), whatever the mode.
void ThresholdByLocalMean(std::span<uint8_t, kImageBytes> work, const PackingMode& mode);
// The same with the given instruction set, which the processor must support.
void ThresholdByLocalMean(std::span<uint8_t, kImageBytes> work, const PackingMode& mode, Isa isa);

// Window sums are below 2^16 and divisors at most 256, so (sum * kMeanReciprocals[divisor]) >> 32
// is the truncated quotient.
inline constexpr int kMaxWindowPixels = 256;
uint32_t MeanReciprocal(int divisor);

}  // namespace oru::extract
