#include "minutiae/reference/detect_minutiae_reference.h"

#include <algorithm>
#include <cstring>

#include "minutiae/arctan512.h"

namespace oru::minutiae::reference {
namespace {

// Recorded minutiae keep three pixels from every border.
constexpr int kWindowMargin = 3;

constexpr int kBrokenRidgeDistanceSquared = 225;
constexpr int kBrokenRidgeOpposition = 213;
constexpr int kBrokenRidgeAlignment = 43;
constexpr int kClosePairDistanceSquared = 64;

constexpr int kSkippedGroup = 8;

constexpr int Opposite(int direction) { return (direction + 256) % 512; }

constexpr bool InDetectionWindow(Point p) {
  return p.x >= kWindowMargin && p.x < kImageWidth - kWindowMargin && p.y >= kWindowMargin &&
         p.y < kImageHeight - kWindowMargin;
}

void Record(RecordedPoints& recorded, Point p) {
  if (recorded.count < kMaxRecordedPoints && InDetectionWindow(p)) {
    recorded.points[recorded.count++] = p;
  }
}

// The neighbours as offsets into the plane, in their circular order.
constexpr std::array<std::ptrdiff_t, 8> kNeighbourStrides = [] {
  std::array<std::ptrdiff_t, 8> strides{};
  for (std::size_t i = 0; i < strides.size(); ++i) {
    strides[i] = std::ptrdiff_t{kNeighbourOffsets[i].y} * kImageWidth + kNeighbourOffsets[i].x;
  }
  return strides;
}();

// Zero / non-zero changes around the eight neighbours of an interior pixel.
int CrossingChanges(const uint8_t* pixel) {
  int changes = 0;
  bool previous = pixel[kNeighbourStrides.back()] != kErased;
  for (const std::ptrdiff_t offset : kNeighbourStrides) {
    const bool current = pixel[offset] != kErased;
    changes += current != previous;
    previous = current;
  }
  return changes;
}

int DistanceSquared(const Candidate& a, const Candidate& b) {
  const int rows = a.row - b.row;
  const int columns = a.column - b.column;
  return rows * rows + columns * columns;
}

void Reject(Candidate& candidate) { candidate.direction = kRejectedMark; }

}  // namespace

void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations) {
  endings.count = 0;
  bifurcations.count = 0;
  for (int y = 1; y < kImageHeight - 1; ++y) {
    const uint8_t* row = skeleton.data() + static_cast<std::size_t>(y) * kImageWidth;
    for (int group = 0; group < kImageWidth; group += kSkippedGroup) {
      // Most of a skeleton is empty: skip eight empty pixels at a time.
      uint64_t pixels;
      std::memcpy(&pixels, row + group, sizeof pixels);
      if (pixels == 0) continue;
      const int first = std::max(group, 1);
      const int last = std::min(group + kSkippedGroup, kImageWidth - 1);
      for (int x = first; x < last; ++x) {
        if (row[x] != kRidge) continue;
        const Point p{x, y};
        const int crossing_number = CrossingChanges(row + x) / 2;
        if (crossing_number == 1) {
          SetPixel(skeleton, p, kEndingLabel);
          Record(endings, p);
        } else if (crossing_number == 3) {
          SetPixel(skeleton, p, kBifurcationLabel);
          Record(bifurcations, p);
        }
      }
    }
  }
}

void RemoveBrokenRidges(CandidateList& candidates) {
  for (int i = 0; i + 1 < candidates.count; ++i) {
    Candidate& p = candidates.entries[i];
    if (IsRejected(p) || p.kind != kRidgeEnding) continue;
    for (int j = 0; j < candidates.count; ++j) {
      Candidate& r = candidates.entries[j];
      if (j == i || IsRejected(r) || r.kind != kRidgeEnding) continue;
      if (DistanceSquared(p, r) > kBrokenRidgeDistanceSquared) continue;
      // Once p is rejected it keeps being compared, its mark standing in for its direction.
      if (CircularDifference(p.direction, r.direction) < kBrokenRidgeOpposition) continue;
      const int towards_p = Opposite(Arctan512(r.column - p.column, r.row - p.row));
      if (CircularDifference(p.direction, towards_p) > kBrokenRidgeAlignment) continue;
      Reject(p);
      Reject(r);
    }
  }
}

void RemoveClosePairs(CandidateList& candidates) {
  for (int j = 0; j + 1 < candidates.count; ++j) {
    Candidate& first = candidates.entries[j];
    if (IsRejected(first)) continue;
    for (int k = j + 1; k < candidates.count; ++k) {
      Candidate& second = candidates.entries[k];
      if (IsRejected(second) || second.kind != first.kind) continue;
      if (DistanceSquared(first, second) > kClosePairDistanceSquared) continue;
      Reject(first);
      Reject(second);
    }
  }
}

void DetectMinutiae(SkeletonPlane skeleton, BackgroundPlane background, MinutiaList& list) {
  RecordedPoints endings;
  RecordedPoints bifurcations;
  reference::ScanCrossingNumbers(skeleton, endings, bifurcations);
  CandidateList candidates;
  candidates.count = 0;
  minutiae::EvaluateEndings(skeleton, background, endings, candidates);
  minutiae::EvaluateBifurcations(skeleton, background, bifurcations, candidates);
  reference::RemoveBrokenRidges(candidates);
  reference::RemoveClosePairs(candidates);
  minutiae::ConfirmEndings(skeleton, background, candidates);
  minutiae::LimitToBorderFirst(candidates);
  minutiae::WriteMinutiaList(candidates, list);
}

}  // namespace oru::minutiae::reference
