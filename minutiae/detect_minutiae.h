// Ridge endings and bifurcations of a one-pixel-wide skeleton: found by their crossing numbers,
// given directions by walks along their ridges, checked by probes, thinned out and limited.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "base/minutia_list.h"
#include "base/work_planes.h"
#include "minutiae/skeleton_walk.h"

namespace oru::minutiae {

inline constexpr int kMaxRecordedPoints = 200;
inline constexpr int kMaxCandidates = 250;
// A candidate is rejected exactly when its direction holds this mark.
inline constexpr int16_t kRejectedMark = -10;

// Points relabelled by the crossing-number scan, in scan order (top row first, left to right).
struct RecordedPoints {
  int count;
  std::array<Point, kMaxRecordedPoints> points;
};

// A minutia under test, direction in 512 steps per turn.
struct Candidate {
  int16_t row;
  int16_t column;
  int16_t kind;
  int16_t direction;
};

struct CandidateList {
  int count;
  std::array<Candidate, kMaxCandidates> entries;
};

constexpr bool IsRejected(const Candidate& candidate) {
  return candidate.direction == kRejectedMark;
}

// Finds minutiae on `labelled` (1 = ridge), which it relabels (2 ending, 3 bifurcation) and from
// which it erases rejected short segments; `background` marks the area outside the finger.
// Writes at most 42 minutiae, directions in degrees.
void DetectMinutiae(Skeleton labelled, BackgroundPlane background, MinutiaList& list);

// The steps of DetectMinutiae, in the order it runs them.

// Relabels every pixel of crossing number 1 or 3 and records those inside the detection window.
void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations);
void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations, Isa isa);

// Walks from each ending; accepted endings join `candidates`.
void EvaluateEndings(SkeletonPlane skeleton, BackgroundPlane background,
                     const RecordedPoints& endings, CandidateList& candidates);

// Walks the three branches of each bifurcation; accepted bifurcations join `candidates`.
void EvaluateBifurcations(SkeletonPlane skeleton, BackgroundPlane background,
                          const RecordedPoints& bifurcations, CandidateList& candidates);

// Rejects pairs of endings that face each other across a short gap: one broken ridge.
void RemoveBrokenRidges(CandidateList& candidates);

// Rejects both minutiae of every close pair of the same kind.
void RemoveClosePairs(CandidateList& candidates);

// Rejects endings that lack continuing ridges beside them.
void ConfirmEndings(ConstSkeletonPlane skeleton, BackgroundPlane background,
                    CandidateList& candidates);

// Rejects minutiae nearest the image border first until at most 42 remain.
void LimitToBorderFirst(CandidateList& candidates);

// Writes the remaining candidates in list order, directions converted to degrees.
void WriteMinutiaList(const CandidateList& candidates, MinutiaList& list);

// Direction of a bifurcation from those of its three branches: the circular mean of the two that
// lie closest together (ties go to the first and second, then the second and third).
int BifurcationDirection(int first, int second, int third);

// Circular difference of two directions of 512 steps per turn.
constexpr int CircularDifference(int a, int b) {
  const int difference = a > b ? a - b : b - a;
  return difference > 256 ? 512 - difference : difference;
}

}  // namespace oru::minutiae
