#include "minutiae/probe.h"

#include "base/int_math.h"
#include "base/sine_table.h"

namespace oru::minutiae {

namespace {

constexpr int kFirstProbeDistance = 3;
constexpr int kLastSideDistance = 16;
constexpr int kLastLookAheadDistance = 10;
constexpr int kContinuationSteps = 8;

bool WalkContinues(ConstSkeletonPlane skeleton, Point start, int direction_from_centre) {
  Point at = start;
  int previous = direction_from_centre;
  for (int step = 1; step <= kContinuationSteps; ++step) {
    const int next = NextNeighbour(skeleton, at, previous);
    if (next == kNoDirection) return false;
    at = Neighbour(at, next);
    previous = next;
    if (PixelAt(skeleton, at) == kBifurcationLabel) return true;
    // Reaching the border band ends well: the ridge leaves the image.
    if (!IsValidProbePoint(at)) return true;
  }
  return true;
}

// The cosine and sine of a probe angle, looked up once for all the distances along it.
struct ProbeRay {
  Point origin;
  int64_t cosine;
  int64_t sine;
};

ProbeRay MakeRay(Point origin, int angle) {
  const int16_t step = static_cast<int16_t>(angle);
  return {origin, CosLookup(step), SinLookup(step)};
}

// ProbePoint along a ray: dividing by 32768 rounding down is the arithmetic shift by 15.
Point RayPoint(const ProbeRay& ray, int distance) {
  return {ray.origin.x + static_cast<int>(ShiftRightArith(distance * ray.cosine, 15)),
          ray.origin.y + static_cast<int>(ShiftRightArith(distance * ray.sine, 15))};
}

// Looks along `angle` from `origin` at distances 3..16 for a ridge that is not outside.
bool ProbeSide(ConstSkeletonPlane skeleton, BackgroundPlane background, Point origin, int angle,
               bool check_ridge) {
  const ProbeRay ray = MakeRay(origin, angle);
  for (int distance = kFirstProbeDistance; distance <= kLastSideDistance; ++distance) {
    Point p = RayPoint(ray, distance);
    if (!IsValidProbePoint(p) || IsOutside(background, p)) return false;
    if (RidgeNear(skeleton, p)) return !check_ridge || RidgeContinues(skeleton, p);
  }
  return false;
}

}  // namespace

bool IsOutside(BackgroundPlane background, Point p) {
  return FlagsBackground(background[BackgroundMapIndex(p.x, p.y)], p.x);
}

Point ProbePoint(Point origin, int distance, int angle) {
  return RayPoint(MakeRay(origin, angle), distance);
}

bool RidgeNear(ConstSkeletonPlane skeleton, Point& p) {
  const Point candidates[] = {{p.x - 1, p.y}, {p.x, p.y - 1}, p, {p.x, p.y + 1}, {p.x + 1, p.y}};
  for (const Point candidate : candidates) {
    if (PixelAt(skeleton, candidate) != kErased) {
      p = candidate;
      return true;
    }
  }
  return false;
}

bool RidgeContinues(ConstSkeletonPlane skeleton, Point p) {
  const int neighbours = CountRidgeNeighbours(skeleton, p);
  if (neighbours < 2) return false;
  if (neighbours > 2) return true;
  for (int direction = 0; direction < 8; ++direction) {
    const Point start = Neighbour(p, direction);
    if (PixelAt(skeleton, start) == kErased) continue;
    if (!WalkContinues(skeleton, start, direction)) return false;
  }
  return true;
}

bool Probe(ConstSkeletonPlane skeleton, BackgroundPlane background, Point origin, int direction,
           bool check_ridge, bool look_ahead) {
  const int side1 = static_cast<int>(FloorMod(2 * direction + 256, 1024));
  const int side2 = static_cast<int>(FloorMod(2 * direction - 256, 1024));
  if (!ProbeSide(skeleton, background, origin, side1, check_ridge)) return false;
  if (!ProbeSide(skeleton, background, origin, side2, check_ridge)) return false;
  if (!look_ahead) return true;
  const int ahead = 2 * static_cast<int>(FloorMod(direction, 512));
  const ProbeRay ray = MakeRay(origin, ahead);
  Point last = origin;
  for (int distance = kFirstProbeDistance; distance <= kLastLookAheadDistance; ++distance) {
    Point p = RayPoint(ray, distance);
    if (!IsValidProbePoint(p)) return false;
    last = p;
    if (IsOutside(background, p)) break;
    if (RidgeNear(skeleton, p)) return true;
  }
  return ProbeSide(skeleton, background, last, side1, false) &&
         ProbeSide(skeleton, background, last, side2, false);
}

}  // namespace oru::minutiae
