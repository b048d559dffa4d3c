// Block orientation, block strength, the block mask and the coarse singular points.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// Orientation and coherence of every 16 x 16 block from the gradient moments of the 3 x 3 blocks
// around it, read from 6-bit packed rows.
void CoarseOrientation(std::span<const uint8_t, kImageBytes> image,
                       std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength);
// The same with the instructions of `isa`.
void CoarseOrientation(std::span<const uint8_t, kImageBytes> image,
                       std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength, Isa isa);

// Flags as background every block with at most four strong blocks in its 3 x 3 neighbourhood.
void MaskWeakBlocks(std::span<uint8_t, kBlockBytes> block_orientation,
                    std::span<const uint8_t, kBlockBytes> block_strength);

// Lists the blocks whose inner and outer rings of foreground blocks turn the same way.
void FindSingularBlocks(std::span<const uint8_t, kBlockBytes> block_orientation,
                        SingularPointList& singular_points);

// Total turn of a ring of orientations, in half turns.
int16_t PoincareIndex(std::span<const uint8_t> ring);

// A 3 x 3 block moment sum scaled down by 2304 with 1152 added first, truncated toward zero: the
// rounding is lopsided: 1 from 1152 up, but -1 only from -3456 down.
int32_t ScaleMoment(int32_t sum);

// Coherence 0..255 of the scaled moment sums Sxx, Syy and Sxy; 0 below the energy floor.
uint8_t CoherenceStrength(int32_t moment_xx, int32_t moment_yy, int32_t moment_xy);

// Nearest integer square root, capped at 255.
uint8_t StrengthRoot(int32_t value);

}  // namespace oru::extract
