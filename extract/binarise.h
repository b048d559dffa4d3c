// The binary ridge map: the packed two-level image, moved up inside the work image, unpacked in
// place to one byte a pixel, 1 where most of the 3 x 3 neighbourhood is black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// Where the packed rows sit once moved: the end of the work image.
inline constexpr std::size_t kMovedRowsOffset = kImageBytes - kPacked5Bytes;
static_assert(kMovedRowsOffset == 28'416);

// Moves the 296 packed 5-bit rows at the start of the work image to its end; the overlapping move
// keeps every byte.
RaisedPacked5Plane MovePackedRowsUp(Packed5Plane work);

// Binarise: reads the moved 5-bit rows, whitens (255) the pixels of rows 1..295 that the binary
// plane flags as background, and writes from offset 0 one byte a pixel: 1 when the nine values of
// the 3 x 3 neighbourhood sum to f with (7 f) >> 13 = 0, else 0; the frame rows and columns are 0.
RidgeMap Binarise(RaisedPacked5Plane work, std::span<const uint8_t, kBinaryPlaneBytes> background);
// The same with the given instruction set, which the processor must support.
RidgeMap Binarise(RaisedPacked5Plane work, std::span<const uint8_t, kBinaryPlaneBytes> background,
                  Isa isa);

}  // namespace oru::extract
