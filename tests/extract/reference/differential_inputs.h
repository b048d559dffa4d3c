// Inputs and instruction sets for the differential tests of the ridge-map stages: every fast
// variant this processor runs, on generated and degenerate images, against the reference.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "extract/reference/differential_images.h"
#include "support/planes.h"

namespace oru::test {

inline const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:
      return "avx2";
    case Isa::kSse2:
      return "sse2";
    default:
      return "portable";
  }
}

struct NamedImage {
  std::string name;
  Plane image;
};

// Noise, curved ridges and the degenerate cases: black, white, one-pixel stripes both ways, a
// checkerboard and a staircase of every level.
inline std::vector<NamedImage> NamedDifferentialImages() {
  std::vector<NamedImage> images;
  images.push_back({"noise", NoisePlane(31)});
  images.push_back({"ridges", RidgeImage(32, 9)});
  images.push_back({"black", Plane(kImageBytes, 0)});
  images.push_back({"white", Plane(kImageBytes, 255)});
  Plane rows(kImageBytes);
  Plane columns(kImageBytes);
  Plane checker(kImageBytes);
  Plane levels(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      At(rows, y, x) = y % 2 == 0 ? 255 : 0;
      At(columns, y, x) = x % 2 == 0 ? 255 : 0;
      At(checker, y, x) = (x + y) % 2 == 0 ? 255 : 0;
      At(levels, y, x) = static_cast<uint8_t>(x + y);
    }
  }
  images.push_back({"row stripes", rows});
  images.push_back({"column stripes", columns});
  images.push_back({"checkerboard", checker});
  images.push_back({"levels", levels});
  return images;
}

// A work buffer with the image packed at `bits` and noise in the bytes after the packed rows,
// which no stage may change.
inline Plane PackedWork(const Plane& image, int bits, uint32_t seed) {
  Plane work = MakePlane();
  std::mt19937 random(seed);
  for (uint8_t& byte : work) byte = static_cast<uint8_t>(random());
  StorePacked(image, bits, work);
  return work;
}

}  // namespace oru::test
