// The labelled skeleton as minutia detection sees it, and the one step of a walk along a ridge.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::minutiae {

using SkeletonPlane = std::span<uint8_t, kImageBytes>;
using ConstSkeletonPlane = std::span<const uint8_t, kImageBytes>;
using BackgroundPlane = std::span<const uint8_t, kBinaryPlaneBytes>;

// Skeleton labels: detection relabels endings and bifurcations and erases rejected segments.
inline constexpr uint8_t kErased = 0;
inline constexpr uint8_t kRidge = 1;
inline constexpr uint8_t kEndingLabel = 2;
inline constexpr uint8_t kBifurcationLabel = 3;

struct Point {
  int x;
  int y;
  friend constexpr bool operator==(Point, Point) = default;
};

// Neighbour c of (x, y) is (x, y) + kNeighbourOffsets[c]: 0 = (x-1, y-1), then anticlockwise on
// the screen through W, SW, S, SE, E, NE and N.
inline constexpr std::array<Point, 8> kNeighbourOffsets = {
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}}};

// A walk tries the four edge neighbours before the four corners.
inline constexpr std::array<int, 8> kWalkOrder = {1, 3, 5, 7, 0, 2, 4, 6};

inline constexpr int kNoDirection = -1;

constexpr Point Neighbour(Point at, int direction) {
  return {at.x + kNeighbourOffsets[direction].x, at.y + kNeighbourOffsets[direction].y};
}

constexpr bool InImage(Point p) {
  return p.x >= 0 && p.x < kImageWidth && p.y >= 0 && p.y < kImageHeight;
}

// Pixel value, 0 outside the image, so that walks over an arbitrary plane never leave it.
inline uint8_t PixelAt(ConstSkeletonPlane skeleton, Point p) {
  return InImage(p) ? skeleton[static_cast<std::size_t>(p.y) * kImageWidth + p.x] : kErased;
}

inline void SetPixel(SkeletonPlane skeleton, Point p, uint8_t value) {
  if (InImage(p)) skeleton[static_cast<std::size_t>(p.y) * kImageWidth + p.x] = value;
}

// The three neighbours behind a move in direction `previous` are not looked at on the next step.
constexpr bool IsBehind(int candidate, int previous) {
  if (previous == kNoDirection) return false;
  const int relative = (candidate - previous + 8) % 8;
  return relative >= 3 && relative <= 5;
}

// Number of the first non-zero neighbour of `at` in walk order, skipping those behind the move
// `previous` (kNoDirection for none); kNoDirection when there is none.
inline int NextNeighbour(ConstSkeletonPlane skeleton, Point at, int previous) {
  for (const int candidate : kWalkOrder) {
    if (IsBehind(candidate, previous)) continue;
    if (PixelAt(skeleton, Neighbour(at, candidate)) != kErased) return candidate;
  }
  return kNoDirection;
}

inline int CountRidgeNeighbours(ConstSkeletonPlane skeleton, Point at) {
  int count = 0;
  for (int direction = 0; direction < 8; ++direction) {
    if (PixelAt(skeleton, Neighbour(at, direction)) != kErased) ++count;
  }
  return count;
}

}  // namespace oru::minutiae
