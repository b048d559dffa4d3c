// The 3 x 3 mean filter of the enhancement, in place over the work image.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"

namespace oru::extract {

// Replaces every pixel by the truncated mean of its 3 x 3 neighbourhood inside the image and leaves
// the result as 6-bit packed rows; bytes past the packed rows are not written.
Packed6Plane BoxSmooth(Gray8Plane image);
Packed6Plane BoxSmooth(Packed6Plane image);
// The same with the instructions of `isa`.
Packed6Plane BoxSmooth(Gray8Plane image, Isa isa);
Packed6Plane BoxSmooth(Packed6Plane image, Isa isa);

}  // namespace oru::extract
