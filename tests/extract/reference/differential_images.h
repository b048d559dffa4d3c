// Inputs for the differential tests of the fast stages: the instruction sets to run, and frames
// of ridges of several shapes, noise with a fixed seed and degenerate frames (black, white, fine
// stripes, a checkerboard, bright edges).
#pragma once

#include <vector>

#include "base/cpu_dispatch.h"
#include "support/planes.h"

namespace oru::test {

// Every instruction set this processor runs, the portable path first.
inline std::vector<Isa> RunnableIsas() {
  std::vector<Isa> isas;
  for (const Isa isa : {Isa::kPortable, Isa::kSse2, Isa::kAvx2}) {
    if (isa <= DetectedIsa()) isas.push_back(isa);
  }
  return isas;
}

inline std::vector<Plane> DifferentialImages() {
  std::vector<Plane> images;
  images.push_back(SinusoidRidges(20, 7.5));
  images.push_back(SinusoidRidges(70, 11.0, 40, 200));
  images.push_back(LoopRidges(120, 140, 9));
  images.push_back(DeltaRidges(130, 150, 8));
  images.push_back(RingRidges(100, 160, 10));
  images.push_back(NoisePlane(17));
  images.push_back(NoisePlane(18, 100, 140));
  for (const uint8_t level : {uint8_t{0}, uint8_t{255}}) images.push_back(MakePlane(level));
  Plane stripes = MakePlane();
  Plane checkerboard = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      At(stripes, y, x) = x % 2 == 0 ? 255 : 0;
      At(checkerboard, y, x) = (x / 3 + y / 3) % 2 == 0 ? 255 : 0;
    }
  }
  images.push_back(std::move(stripes));
  images.push_back(std::move(checkerboard));
  // Bright only in the last three rows and the first three columns: stages that run a row or
  // more ahead of their output must still finish the last rows from their own sums.
  Plane edges = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      At(edges, y, x) = y >= kImageHeight - 3 || x < 3 ? 255 : 0;
    }
  }
  images.push_back(std::move(edges));
  return images;
}

}  // namespace oru::test
