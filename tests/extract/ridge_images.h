// Generated test images for the extraction stages: sinusoidal ridges, a loop (core), a delta,
// concentric rings, random noise, and the packing helpers that turn 8-bit planes into the packed
// rows the stages read.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>

#include "base/image_geometry.h"
#include "extract/packed_pixels.h"
#include "extract/working_store.h"

namespace oru::extract::test {

using Plane = std::array<uint8_t, kImageBytes>;

inline std::unique_ptr<Plane> MakePlane() { return std::make_unique<Plane>(); }

inline uint8_t& At(Plane& plane, int y, int x) { return plane[y * kImageWidth + x]; }
inline uint8_t At(const Plane& plane, int y, int x) { return plane[y * kImageWidth + x]; }

inline uint8_t Level(double wave, int low, int high) {
  return static_cast<uint8_t>(std::lround(low + (high - low) * (0.5 + 0.5 * wave)));
}

// Straight ridges whose direction makes `orientation` (128 steps per half turn, from the x axis
// towards increasing row) with the rows; `period` pixels from ridge to ridge.
inline std::unique_ptr<Plane> SinusoidRidges(double orientation, double period, int low = 0,
                                             int high = 255) {
  auto plane = MakePlane();
  const double angle = orientation * std::numbers::pi / 128.0;
  const double normal_x = -std::sin(angle);
  const double normal_y = std::cos(angle);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double phase = 2.0 * std::numbers::pi * (x * normal_x + y * normal_y) / period;
      At(*plane, y, x) = Level(std::cos(phase), low, high);
    }
  }
  return plane;
}

// Nested U-shaped ridges around (centre_x, centre_y), their straight legs running towards
// increasing column: the flow turns by half a turn around the centre, as around a core. The level
// 2 r |sin(angle / 2)| grows by the radius on the closed side and by the row offset on the legs.
inline std::unique_ptr<Plane> LoopRidges(double centre_x, double centre_y, double period) {
  auto plane = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double dx = x - centre_x;
      const double dy = y - centre_y;
      const double level = 2.0 * std::hypot(dx, dy) * std::abs(std::sin(std::atan2(dy, dx) / 2));
      At(*plane, y, x) = Level(std::cos(std::numbers::pi * level / period), 0, 255);
    }
  }
  return plane;
}

// Three-armed ridges around (centre_x, centre_y): the flow turns by minus half a turn, as around
// a delta.
inline std::unique_ptr<Plane> DeltaRidges(double centre_x, double centre_y, double period) {
  auto plane = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double dx = x - centre_x;
      const double dy = y - centre_y;
      const double radius = std::hypot(dx, dy);
      const double angle = std::atan2(dy, dx);
      const double level = radius * std::pow(std::abs(std::sin(1.5 * angle)), 2.0 / 3.0);
      At(*plane, y, x) = Level(std::cos(2.0 * std::numbers::pi * level / period), 0, 255);
    }
  }
  return plane;
}

// Ridges along the rows with a dislocation at each given point: every point adds or removes one
// ridge around it, so each gives a ridge ending or a bifurcation.
struct Dislocation {
  double x;
  double y;
  int sign;
};
inline std::unique_ptr<Plane> ForkedRidges(std::initializer_list<Dislocation> points,
                                           double period) {
  auto plane = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      double phase = 2.0 * std::numbers::pi * y / period;
      for (const Dislocation& point : points)
        phase += point.sign * std::atan2(y - point.y, x - point.x);
      At(*plane, y, x) = Level(std::cos(phase), 0, 255);
    }
  }
  return plane;
}

// Concentric rings: the flow turns by a full turn around the centre, as around a whorl.
inline std::unique_ptr<Plane> RingRidges(double centre_x, double centre_y, double period) {
  auto plane = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double radius = std::hypot(x - centre_x, y - centre_y);
      At(*plane, y, x) = Level(std::cos(2.0 * std::numbers::pi * radius / period), 0, 255);
    }
  }
  return plane;
}

inline std::unique_ptr<Plane> NoisePlane(uint32_t seed, int low = 0, int high = 255) {
  auto plane = MakePlane();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(low, high);
  for (uint8_t& pixel : *plane) pixel = static_cast<uint8_t>(level(random));
  return plane;
}

// Every pixel with its low bits cleared, as a packed plane unpacks.
inline std::unique_ptr<Plane> Quantised(const Plane& plane, uint8_t mask) {
  auto out = MakePlane();
  for (std::size_t i = 0; i < plane.size(); ++i) (*out)[i] = plane[i] & mask;
  return out;
}

// The plane as packed rows from offset 0; the bytes after them are set to `rest`.
inline std::unique_ptr<Plane> Packed(const Plane& plane, int bits, uint8_t rest = 0) {
  auto packed = MakePlane();
  packed->fill(rest);
  const int stride = bits == 6 ? kPackedStride6 : kPackedStride5;
  for (int y = 0; y < kImageHeight; ++y) {
    const uint8_t* row = plane.data() + y * kImageWidth;
    uint8_t* out = packed->data() + y * stride;
    if (bits == 6) {
      PackPixels6(row, out, kImageWidth);
    } else {
      PackPixels5(row, out, kImageWidth);
    }
  }
  return packed;
}

inline std::unique_ptr<Plane> Unpacked(const Plane& packed, int bits) {
  auto plane = MakePlane();
  const int stride = bits == 6 ? kPackedStride6 : kPackedStride5;
  for (int y = 0; y < kImageHeight; ++y) {
    const uint8_t* row = packed.data() + y * stride;
    uint8_t* out = plane->data() + y * kImageWidth;
    if (bits == 6) {
      UnpackPixels6(row, out, kImageWidth);
    } else {
      UnpackPixels5(row, out, kImageWidth);
    }
  }
  return plane;
}

}  // namespace oru::extract::test
