// Generated sensor frames for device tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/image_geometry.h"

namespace oru::test {

inline std::vector<uint8_t> UniformFrame(uint8_t level) {
  return std::vector<uint8_t>(kImageBytes, level);
}

// Vertical ridges of the given period, gray levels between `low` and `high`.
inline std::vector<uint8_t> RidgeFrame(int low = 20, int high = 235, double period = 9.0) {
  std::vector<uint8_t> frame(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double wave = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * x / period);
      frame[y * kImageWidth + x] = static_cast<uint8_t>(low + (high - low) * wave + 0.5);
    }
  }
  return frame;
}

// A frame whose every pixel differs from its neighbours, to see pixel order.
inline std::vector<uint8_t> CountingFrame(std::size_t size = kImageBytes) {
  std::vector<uint8_t> frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return frame;
}

}  // namespace oru::test
