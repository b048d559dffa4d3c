// Generated sensor frames for device tests; ridge frames are in support/planes.h.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image_geometry.h"

namespace oru::test {

inline std::vector<uint8_t> UniformFrame(uint8_t level) {
  return std::vector<uint8_t>(kImageBytes, level);
}

// A frame whose every pixel differs from its neighbours, to see pixel order.
inline std::vector<uint8_t> CountingFrame(std::size_t size = kImageBytes) {
  std::vector<uint8_t> frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return frame;
}

}  // namespace oru::test
