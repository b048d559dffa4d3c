// Test planes: typed views over test buffers, declared as the codecs and stages declare them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/image_geometry.h"
#include "base/work_planes.h"

namespace oru::test {

// The bytes of a test buffer, declared to hold `Plane`'s format.
template <typename Plane>
Plane ViewAs(std::span<uint8_t, kImageBytes> bytes) {
  return planes::Over<Plane>(bytes);
}
template <typename Plane>
Plane ViewAs(std::vector<uint8_t>& bytes) {
  return planes::Over<Plane>(std::span<uint8_t, kImageBytes>(bytes));
}

// Runs `run` on the bytes viewed as 6-bit or 5-bit packed rows.
template <typename Run>
void WithPackedPlane(int bits, std::span<uint8_t, kImageBytes> bytes, Run&& run) {
  if (bits == 6) {
    run(planes::Over<Packed6Plane>(bytes));
  } else {
    run(planes::Over<Packed5Plane>(bytes));
  }
}

}  // namespace oru::test
