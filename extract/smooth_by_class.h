// Extra oriented smoothing gated by the ridge classes: twice for class 2, once for class 1.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract {

// SmoothByClass: two passes in place, each reading the image the previous one left (through the
// mode's unpacker) and storing 5-bit rows. In each pass every block with a non-zero class has its
// class lowered by 1 and its four pixels replaced by their oriented means along the block's
// orientation; the class map ends all zero.
void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode);
// The same with the vector instructions of `isa`, which the processor must support.
void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode, Isa isa);

}  // namespace oru::extract
