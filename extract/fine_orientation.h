// The orientation field at half resolution.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

enum class FineOrientationMode {
  // Writes every position and flags the weak or incoherent ones as background.
  kDefining,
  // Refreshes the foreground positions and sets the flagged ones to exactly 128.
  kUpdating,
};

// Whether window moments are too weak or too incoherent to trust: the energy B = (Sxx >> 7) +
// (Syy >> 7) below 1819, or (B * B) >> 16 zero, or Z * Z + (Y - X) * (Y - X) below 3628 times
// that, both sides taken as unsigned 32-bit values.
bool UnreliableFlow(int32_t sxx, int32_t syy, int32_t sxy);

// Orientation of every 2 x 2 block from the gradient moments of a 13 x 13 sample window, read
// from 6-bit or 5-bit packed rows.
void FineOrientation(Packed6Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run);
void FineOrientation(Packed5Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run);
// The same with the instructions of `isa`.
void FineOrientation(Packed6Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run, Isa isa);
void FineOrientation(Packed5Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run, Isa isa);

}  // namespace oru::extract
