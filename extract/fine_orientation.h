// The orientation field at half resolution.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

enum class FineOrientationMode {
  // Writes every position and flags the weak or incoherent ones as background.
  kDefining,
  // Refreshes the foreground positions and sets the flagged ones to exactly 128.
  kUpdating,
};

// Orientation of every 2 x 2 block from the gradient moments of a 13 x 13 sample window, read
// from packed rows of the current packing mode.
void FineOrientation(std::span<const uint8_t, kImageBytes> image,
                     std::span<uint8_t, kHalfBytes> half_plane, const PackingMode& mode,
                     FineOrientationMode run);

}  // namespace oru::extract
