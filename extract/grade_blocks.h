// Ridge grading: a fresh orientation for every foreground 2 x 2 block and a class that says how
// often the extra smoothing runs over it (0 never, 1 once for highly coherent flow, 2 twice).
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

inline constexpr int kClassesPerByte = 4;
inline constexpr int kClassBits = 2;

// A block's class: how many more passes of the extra smoothing it takes.
enum SmoothingClass : uint8_t {
  kSmoothNever = 0,
  kSmoothOnce = 1,
  kSmoothTwice = 2,
};

// PackClasses: packs the low two bits of classes.size() class bytes, four to a byte, the first
// class in the lowest bits; writes classes.size() / 4 bytes of `packed`.
void PackClasses(std::span<const uint8_t> classes, std::span<uint8_t> packed);

// GradeBlocks: reads 5-bit packed rows, rewrites the orientation of every block
// without the background bit and writes the whole class map (148 rows of 32 bytes).
void GradeBlocks(Packed5Plane work, std::span<uint8_t, kHalfBytes> orientation,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points);
// The same with the instructions of `isa`.
void GradeBlocks(Packed5Plane work, std::span<uint8_t, kHalfBytes> orientation,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, Isa isa);

}  // namespace oru::extract
