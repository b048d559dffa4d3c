// Perpendicular and forward probes that tell a true minutia from noise: a true ending or
// bifurcation has ridges running beside it on both sides.
#pragma once

#include "minutiae/skeleton_walk.h"

namespace oru::minutiae {

// True when the background map marks (x, y) as outside the usable finger area.
bool IsOutside(BackgroundPlane background, Point p);

// Probe points must keep two pixels from the image border.
constexpr bool IsValidProbePoint(Point p) {
  return p.x >= 2 && p.x <= kImageWidth - 3 && p.y >= 2 && p.y <= kImageHeight - 3;
}

// The point at distance `distance` from `origin` along `angle` (1024 steps per turn).
Point ProbePoint(Point origin, int distance, int angle);

// Looks for a ridge pixel at p and its four edge neighbours; on success p becomes that pixel.
bool RidgeNear(ConstSkeletonPlane skeleton, Point& p);

// Whether the ridge pixel p lies on a ridge that goes on for a while in both directions (or
// reaches a bifurcation or the border) rather than on a short fragment.
bool RidgeContinues(ConstSkeletonPlane skeleton, Point p);

// Probes both sides of `origin` across `direction` (512 steps per turn) for a ridge within 3..16
// pixels, optionally checking that the ridges found continue, and optionally looks ahead along
// the direction for a ridge or for ridges on both sides a little further on.
bool Probe(ConstSkeletonPlane skeleton, BackgroundPlane background, Point origin, int direction,
           bool check_ridge, bool look_ahead);

}  // namespace oru::minutiae
