// A fingerprint-like test image: curved ridges of period 9 (arcs around a far centre) with
// minutiae placed on purpose. Each placed point adds a spiral turn of the ridge phase, which
// makes one ridge end or fork exactly there. The pattern can be shifted and turned as a whole.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/image_geometry.h"

namespace oru::test {

struct PlacedPoint {
  double x;
  double y;
  int turn;  // +1 or -1: which way the extra ridge opens
};

struct RidgePattern {
  double centre_x = 128.0;
  double centre_y = -260.0;
  double period = 9.0;
  std::vector<PlacedPoint> points;
  // The whole pattern turned by `rotation` radians about the image centre, then shifted.
  double rotation = 0.0;
  double shift_x = 0.0;
  double shift_y = 0.0;
};

// Where a point of the pattern lands in the image.
inline PlacedPoint PlaceInImage(const RidgePattern& pattern, PlacedPoint point) {
  const double cx = 127.5;
  const double cy = 147.5;
  const double c = std::cos(pattern.rotation);
  const double s = std::sin(pattern.rotation);
  const double dx = point.x - cx;
  const double dy = point.y - cy;
  return {cx + c * dx - s * dy + pattern.shift_x, cy + s * dx + c * dy + pattern.shift_y,
          point.turn};
}

// Dark ridges on a light background filling the frame, with a white margin of 8 pixels.
inline std::vector<uint8_t> RenderRidgePattern(const RidgePattern& pattern) {
  std::vector<uint8_t> image(kImageBytes, 255);
  const double cx = 127.5;
  const double cy = 147.5;
  const double c = std::cos(-pattern.rotation);
  const double s = std::sin(-pattern.rotation);
  for (int y = 8; y < kImageHeight - 8; ++y) {
    for (int x = 8; x < kImageWidth - 8; ++x) {
      // The pattern point this pixel shows: undo the shift, then the turn.
      const double ux = x - pattern.shift_x - cx;
      const double uy = y - pattern.shift_y - cy;
      const double px = cx + c * ux - s * uy;
      const double py = cy + s * ux + c * uy;
      double phase = std::hypot(px - pattern.centre_x, py - pattern.centre_y) / pattern.period;
      for (const PlacedPoint& point : pattern.points) {
        phase += point.turn * std::atan2(py - point.y, px - point.x) / (2.0 * std::numbers::pi);
      }
      const double wave = std::cos(2.0 * std::numbers::pi * phase);
      image[y * kImageWidth + x] = static_cast<uint8_t>(std::lround(128.0 - 110.0 * wave));
    }
  }
  return image;
}

}  // namespace oru::test
