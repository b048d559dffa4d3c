// Small drawn skeletons and background maps for the minutiae tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "base/image_geometry.h"
#include "minutiae/skeleton_walk.h"

namespace oru::minutiae::testing {

struct SkeletonCanvas {
  std::array<uint8_t, kImageBytes> skeleton{};
  std::array<uint8_t, kBinaryPlaneBytes> background{};

  SkeletonPlane Skeleton() { return SkeletonPlane(skeleton); }
  ConstSkeletonPlane ConstSkeleton() const { return ConstSkeletonPlane(skeleton); }
  BackgroundPlane Background() const { return BackgroundPlane(background); }

  uint8_t& At(int x, int y) { return skeleton[static_cast<std::size_t>(y) * kImageWidth + x]; }
  uint8_t At(int x, int y) const { return skeleton[static_cast<std::size_t>(y) * kImageWidth + x]; }

  void Set(int x, int y, uint8_t value = kRidge) { At(x, y) = value; }

  // An 8-connected digital line from (x0, y0) to (x1, y1), both ends included.
  void Line(int x0, int y0, int x1, int y1, uint8_t value = kRidge) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int step_x = x0 < x1 ? 1 : -1;
    const int step_y = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      Set(x0, y0, value);
      if (x0 == x1 && y0 == y1) return;
      const int doubled = 2 * error;
      if (doubled >= dy) {
        error += dy;
        x0 += step_x;
      }
      if (doubled <= dx) {
        error += dx;
        y0 += step_y;
      }
    }
  }

  // Rows of text drawn with their first character at (x, y): '#' a ridge pixel, digits that
  // value, anything else nothing.
  void Draw(int x, int y, std::initializer_list<std::string_view> rows) {
    for (const std::string_view row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '#') Set(x + static_cast<int>(i), y, kRidge);
        if (c >= '1' && c <= '9') Set(x + static_cast<int>(i), y, static_cast<uint8_t>(c - '0'));
      }
      ++y;
    }
  }

  // Marks the 2 x 2 block holding pixel (x, y) as outside the finger.
  void MarkOutside(int x, int y) {
    background[static_cast<std::size_t>(y / 2) * kBinaryPlaneRowBytes + x / 8] |=
        static_cast<uint8_t>(0x40 >> (x & 6));
  }

  // A brick wall of horizontal ridges six rows apart, each broken by gaps of 19 pixels that the
  // neighbouring rows bridge: every inner gap gives two true endings, far more than 42 in all.
  void BrickWall() {
    for (int row = 10, line = 0; row <= 285; row += 6, ++line) {
      const int offset = line % 2 == 0 ? 0 : 40;
      int start = 6;
      for (int gap = 40 + offset; gap < 240; gap += 80) {
        Line(start, row, gap, row);
        start = gap + 20;
      }
      Line(start, row, 249, row);
    }
  }

  int CountNonZero() const {
    int count = 0;
    for (const uint8_t value : skeleton) count += value != 0;
    return count;
  }
};

}  // namespace oru::minutiae::testing
