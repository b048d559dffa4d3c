// The stand-in's device context: an RGB surface in caller-owned memory that StretchDIBits paints
// into, so that painting can be checked pixel by pixel.
#pragma once

#include <cstdint>

namespace oru::platform {

struct MemorySurface {
  int32_t width;
  int32_t height;
  // width * height pixels, row 0 at the top, 3 bytes each in the order red, green, blue.
  uint8_t* rgb;
};

}  // namespace oru::platform
