// Extra oriented smoothing gated by the ridge classes: twice for class 2, once for class 1.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// SmoothByClass: two passes in place, each reading the image the previous one left (6-bit or
// 5-bit rows at first) and storing 5-bit rows. In each pass every block with a non-zero class has
// its class lowered by 1 and its four pixels replaced by their oriented means along the block's
// orientation; the class map ends all zero.
Packed5Plane SmoothByClass(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map);
Packed5Plane SmoothByClass(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map);
// The same with the vector instructions of `isa`, which the processor must support.
Packed5Plane SmoothByClass(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map, Isa isa);
Packed5Plane SmoothByClass(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map, Isa isa);

}  // namespace oru::extract
