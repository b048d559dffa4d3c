// The 3 x 3 mean filter of the enhancement, in place over the work image.
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"

namespace oru::extract {

// Replaces every pixel by the truncated mean of its 3 x 3 neighbourhood inside the image and leaves
// the result as 6-bit packed rows. The input is 8-bit rows, or 6-bit packed rows when packed_input
// is set; bytes past the packed rows are not written.
void BoxSmooth(std::span<uint8_t, kImageBytes> image, bool packed_input);
// The same with the instructions of `isa`.
void BoxSmooth(std::span<uint8_t, kImageBytes> image, bool packed_input, Isa isa);

}  // namespace oru::extract
