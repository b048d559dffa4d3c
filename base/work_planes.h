// Typed views of the full-size work plane, one type per pixel format. A stage takes the format it
// reads and returns the view of what it leaves over the same bytes, so running a stage on the wrong
// format does not compile. Views are made only where the format is known: by the codecs, which
// write it, and by the stages, which produce it.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru {

enum class PlaneFormat : uint8_t {
  // 296 rows of 256 8-bit pixels.
  kGray8,
  // 296 rows of 6-bit pixels packed from offset 0, 192 bytes a row.
  kPacked6,
  // 296 rows of 5-bit pixels packed from offset 0, 160 bytes a row.
  kPacked5,
  // The same 5-bit rows moved to the end of the plane.
  kRaisedPacked5,
  // One byte a pixel: 1 on ridges, 0 elsewhere.
  kRidgeMap,
  // The ridge map thinned to one-pixel-wide ridges, relabelled by minutia detection.
  kSkeleton,
};

template <PlaneFormat Format>
class WorkPlane;

// The one way to declare what bytes hold: for the codecs and the stages only.
namespace planes {
template <typename Plane>
constexpr Plane Over(std::span<uint8_t, kImageBytes> bytes);
}  // namespace planes

template <PlaneFormat Format>
class WorkPlane {
 public:
  static constexpr PlaneFormat kFormat = Format;

  constexpr std::span<uint8_t, kImageBytes> bytes() const { return bytes_; }

 private:
  explicit constexpr WorkPlane(std::span<uint8_t, kImageBytes> bytes) : bytes_(bytes) {}
  template <typename Plane>
  friend constexpr Plane planes::Over(std::span<uint8_t, kImageBytes> bytes);

  std::span<uint8_t, kImageBytes> bytes_;
};

using Gray8Plane = WorkPlane<PlaneFormat::kGray8>;
using Packed6Plane = WorkPlane<PlaneFormat::kPacked6>;
using Packed5Plane = WorkPlane<PlaneFormat::kPacked5>;
using RaisedPacked5Plane = WorkPlane<PlaneFormat::kRaisedPacked5>;
using RidgeMap = WorkPlane<PlaneFormat::kRidgeMap>;
using Skeleton = WorkPlane<PlaneFormat::kSkeleton>;

namespace planes {

template <typename Plane>
constexpr Plane Over(std::span<uint8_t, kImageBytes> bytes) {
  return Plane(bytes);
}

// The bytes `plane` views, in the format the stage that just ran over them leaves.
template <typename Plane, PlaneFormat Format>
constexpr Plane After(WorkPlane<Format> plane) {
  return Over<Plane>(plane.bytes());
}

}  // namespace planes

}  // namespace oru
