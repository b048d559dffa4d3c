// Generated templates for the matching benchmarks: minutiae spread over a finger-like ellipse.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/byte_order.h"
#include "base/template_sizes.h"
#include "template/feature_template.h"

namespace oru::bench {

using Template = std::array<uint8_t, kTemplateBufferBytes>;

struct Point {
  int y, x, kind, direction;
};

inline Template Encode(const std::vector<Point>& points) {
  Template feature{};
  feature[0] = static_cast<uint8_t>(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    const Minutia minutia{static_cast<int16_t>(p.y), static_cast<int16_t>(p.x),
                          static_cast<int16_t>(p.kind), static_cast<int16_t>(p.direction)};
    StoreBe32(feature.data() + templates::MinutiaOffset(static_cast<int>(k)),
              templates::PackMinutia(minutia));
  }
  return feature;
}

// `count` minutiae over an elliptic finger area, at least 8 pixels apart.
inline std::vector<Point> RandomFinger(std::mt19937& random, int count) {
  std::vector<Point> points;
  while (static_cast<int>(points.size()) < count) {
    const int y = 40 + static_cast<int>(random() % 210);
    const int x = 30 + static_cast<int>(random() % 190);
    const double ey = (y - 145) / 105.0, ex = (x - 125) / 95.0;
    if (ey * ey + ex * ex > 1.0) continue;
    const bool crowded = std::any_of(points.begin(), points.end(), [&](const Point& p) {
      return (p.y - y) * (p.y - y) + (p.x - x) * (p.x - x) < 64;
    });
    if (crowded) continue;
    points.push_back(
        Point{y, x, 1 + static_cast<int>(random() % 2), 1 + static_cast<int>(random() % 360)});
  }
  return points;
}

// A copy of `finger` with up to 3 pixels and 5 degrees of noise and a sixth of it lost.
inline Template Jittered(std::mt19937& random, const std::vector<Point>& finger) {
  std::vector<Point> points;
  for (const Point& p : finger) {
    if (random() % 6 == 0) continue;
    const int y = std::clamp(p.y + static_cast<int>(random() % 7) - 3, 0, 295);
    const int x = std::clamp(p.x + static_cast<int>(random() % 7) - 3, 0, 255);
    const int direction = (p.direction - 1 + 355 + static_cast<int>(random() % 11)) % 360 + 1;
    points.push_back(Point{y, x, p.kind, direction});
  }
  return Encode(points);
}

}  // namespace oru::bench
