// The labelled skeleton as minutia detection sees it, and the one step of a walk along a ridge.
#pragma once

#include <array>
#include <cstddef>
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

namespace detail {

// The neighbours a step looks at after each move (index previous + 1, kNoDirection first), in
// walk order.
struct StepCandidates {
  std::array<uint8_t, 8> directions;
  int count;
};

constexpr std::array<StepCandidates, 9> kStepCandidates = [] {
  std::array<StepCandidates, 9> table{};
  for (int previous = kNoDirection; previous < 8; ++previous) {
    StepCandidates& entry = table[previous + 1];
    for (const int candidate : kWalkOrder) {
      if (!IsBehind(candidate, previous)) {
        entry.directions[entry.count++] = static_cast<uint8_t>(candidate);
      }
    }
  }
  return table;
}();

// The neighbours as offsets into the plane.
constexpr std::array<std::ptrdiff_t, 8> kNeighbourStrides = [] {
  std::array<std::ptrdiff_t, 8> strides{};
  for (std::size_t i = 0; i < strides.size(); ++i) {
    strides[i] = std::ptrdiff_t{kNeighbourOffsets[i].y} * kImageWidth + kNeighbourOffsets[i].x;
  }
  return strides;
}();

// Every neighbour of an inner pixel lies inside the image.
constexpr bool IsInner(Point p) {
  return p.x >= 1 && p.x < kImageWidth - 1 && p.y >= 1 && p.y < kImageHeight - 1;
}

}  // namespace detail

// Number of the first non-zero neighbour of `at` in walk order, skipping those behind the move
// `previous` (kNoDirection for none); kNoDirection when there is none.
inline int NextNeighbour(ConstSkeletonPlane skeleton, Point at, int previous) {
  const detail::StepCandidates& candidates = detail::kStepCandidates[previous + 1];
  if (detail::IsInner(at)) {
    const uint8_t* centre = skeleton.data() + static_cast<std::size_t>(at.y) * kImageWidth + at.x;
    for (int i = 0; i < candidates.count; ++i) {
      const int candidate = candidates.directions[i];
      if (centre[detail::kNeighbourStrides[candidate]] != kErased) return candidate;
    }
    return kNoDirection;
  }
  for (int i = 0; i < candidates.count; ++i) {
    const int candidate = candidates.directions[i];
    if (PixelAt(skeleton, Neighbour(at, candidate)) != kErased) return candidate;
  }
  return kNoDirection;
}

inline int CountRidgeNeighbours(ConstSkeletonPlane skeleton, Point at) {
  int count = 0;
  if (detail::IsInner(at)) {
    const uint8_t* centre = skeleton.data() + static_cast<std::size_t>(at.y) * kImageWidth + at.x;
    for (const std::ptrdiff_t stride : detail::kNeighbourStrides) {
      if (centre[stride] != kErased) ++count;
    }
    return count;
  }
  for (int direction = 0; direction < 8; ++direction) {
    if (PixelAt(skeleton, Neighbour(at, direction)) != kErased) ++count;
  }
  return count;
}

}  // namespace oru::minutiae
