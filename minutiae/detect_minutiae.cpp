#include "minutiae/detect_minutiae.h"

#include <algorithm>
#include <cstring>

#include "minutiae/arctan512.h"
#include "minutiae/probe.h"

namespace oru::minutiae {

namespace {

// Recorded minutiae keep three pixels from every border.
constexpr int kWindowMargin = 3;

constexpr int kEndingWalkSteps = 19;
// A dead end before this step marks a short spur, which is erased.
constexpr int kEndingShortestRidge = 12;
// A bifurcation met up to this step lies too close to the ending.
constexpr int kEndingNearestBifurcation = 14;

constexpr int kBranchWalkSteps = 13;
constexpr int kBranchShortestRidge = 10;
// Bifurcations are probed at the point a branch reaches after this many moves.
constexpr int kBranchProbeStep = 5;

constexpr int kBrokenRidgeDistanceSquared = 225;
constexpr int kBrokenRidgeOpposition = 213;
constexpr int kBrokenRidgeAlignment = 43;
constexpr int kClosePairDistanceSquared = 64;

constexpr int kBorderLine = 2;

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

// The pixels a walk moved to, in order; the start is not among them.
struct WalkPath {
  int moves = 0;
  std::array<Point, kEndingWalkSteps> points{};
};

enum class WalkEnd {
  kCompleted,    // made every step allowed
  kBifurcation,  // the next pixel is a bifurcation, which is not walked onto
  kDeadEnd,      // no next pixel
};

struct WalkOutcome {
  WalkEnd end;
  int step;  // the move being attempted when the walk ended (steps count from 1)
};

WalkOutcome Walk(ConstSkeletonPlane skeleton, Point start, int previous, int steps,
                 WalkPath& path) {
  Point at = start;
  for (int step = 1; step <= steps; ++step) {
    const int next = NextNeighbour(skeleton, at, previous);
    if (next == kNoDirection) return {WalkEnd::kDeadEnd, step};
    const Point target = Neighbour(at, next);
    if (PixelAt(skeleton, target) == kBifurcationLabel) return {WalkEnd::kBifurcation, step};
    path.points[path.moves++] = target;
    at = target;
    previous = next;
  }
  return {WalkEnd::kCompleted, steps};
}

// Direction from `origin` towards the walked pixels.
int PathDirection(const WalkPath& path, Point origin) {
  int32_t sum_x = 0;
  int32_t sum_y = 0;
  for (int i = 0; i < path.moves; ++i) {
    sum_x += path.points[i].x - origin.x;
    sum_y += path.points[i].y - origin.y;
  }
  return Arctan512(sum_x, sum_y);
}

void Erase(SkeletonPlane skeleton, const WalkPath& path) {
  for (int i = 0; i < path.moves; ++i) SetPixel(skeleton, path.points[i], kErased);
}

void AddCandidate(CandidateList& candidates, Point p, int16_t kind, int direction) {
  if (candidates.count >= kMaxCandidates) return;
  candidates.entries[candidates.count++] = {static_cast<int16_t>(p.y), static_cast<int16_t>(p.x),
                                            kind, static_cast<int16_t>(direction)};
}

void EvaluateEnding(SkeletonPlane skeleton, BackgroundPlane background, Point ending,
                    CandidateList& candidates) {
  WalkPath path;
  const WalkOutcome outcome = Walk(skeleton, ending, kNoDirection, kEndingWalkSteps, path);
  if (outcome.end == WalkEnd::kBifurcation && outcome.step <= kEndingNearestBifurcation) return;
  if (outcome.end == WalkEnd::kDeadEnd && outcome.step < kEndingShortestRidge) {
    SetPixel(skeleton, ending, kErased);
    Erase(skeleton, path);
    return;
  }
  const int direction = PathDirection(path, ending);
  if (outcome.end == WalkEnd::kDeadEnd) {
    // A ridge of moderate length: an ending only if ridges continue past this end and not past
    // the other one.
    const Point far_end = path.points[path.moves - 1];
    const bool near_side = Probe(skeleton, background, ending, direction, false, true);
    const bool far_side = Probe(skeleton, background, far_end, Opposite(direction), false, true);
    if (near_side == far_side) {
      SetPixel(skeleton, ending, kErased);
      Erase(skeleton, path);
    }
    if (!near_side || far_side) return;
  }
  AddCandidate(candidates, ending, kRidgeEnding, direction);
}

struct Branch {
  int direction;
  Point probe_point;
};

// Walks one branch of a bifurcation from its first pixel; false rejects the bifurcation.
bool EvaluateBranch(SkeletonPlane skeleton, BackgroundPlane background, Point first,
                    int direction_from_centre, Branch& branch) {
  WalkPath path;
  const WalkOutcome outcome = Walk(skeleton, first, direction_from_centre, kBranchWalkSteps, path);
  bool rejected = outcome.end == WalkEnd::kBifurcation;
  if (outcome.end == WalkEnd::kDeadEnd && outcome.step < kBranchShortestRidge) {
    Erase(skeleton, path);
    rejected = true;
  }
  if (!rejected) {
    branch.direction = PathDirection(path, first);
    branch.probe_point = path.points[kBranchProbeStep - 1];
    if (outcome.end == WalkEnd::kDeadEnd && Probe(skeleton, background, path.points[path.moves - 1],
                                                  Opposite(branch.direction), false, true)) {
      Erase(skeleton, path);
      rejected = true;
    }
  }
  if (rejected) SetPixel(skeleton, first, kErased);
  return !rejected;
}

void EvaluateBifurcation(SkeletonPlane skeleton, BackgroundPlane background, Point centre,
                         CandidateList& candidates) {
  if (CountRidgeNeighbours(skeleton, centre) != 3) return;
  std::array<Branch, 3> branches{};
  int found = 0;
  for (int direction = 0; direction < 8 && found < 3; ++direction) {
    const Point first = Neighbour(centre, direction);
    if (PixelAt(skeleton, first) == kErased) continue;
    if (!EvaluateBranch(skeleton, background, first, direction, branches[found])) return;
    ++found;
  }
  int confirmed = 0;
  for (const Branch& branch : branches) {
    if (Probe(skeleton, background, branch.probe_point, Opposite(branch.direction), false, false)) {
      ++confirmed;
    }
  }
  if (confirmed >= 2) {
    AddCandidate(
        candidates, centre, kBifurcation,
        BifurcationDirection(branches[0].direction, branches[1].direction, branches[2].direction));
  }
}

int DistanceSquared(const Candidate& a, const Candidate& b) {
  const int rows = a.row - b.row;
  const int columns = a.column - b.column;
  return rows * rows + columns * columns;
}

void Reject(Candidate& candidate) { candidate.direction = kRejectedMark; }

int CountRemaining(const CandidateList& candidates) {
  int remaining = 0;
  for (int i = 0; i < candidates.count; ++i) {
    if (!IsRejected(candidates.entries[i])) ++remaining;
  }
  return remaining;
}

}  // namespace

int BifurcationDirection(int first, int second, int third) {
  const std::array<int, 3> directions = {first, second, third};
  static constexpr std::array<std::array<int, 2>, 3> kPairs = {{{0, 1}, {1, 2}, {0, 2}}};
  int best = 0;
  int best_difference = 513;
  for (int pair = 0; pair < 3; ++pair) {
    const int difference =
        CircularDifference(directions[kPairs[pair][0]], directions[kPairs[pair][1]]);
    if (difference < best_difference) {
      best = pair;
      best_difference = difference;
    }
  }
  const int e = directions[kPairs[best][0]];
  const int f = directions[kPairs[best][1]];
  const int mean = (e + f) >> 1;
  if (e - f > 256 || f - e > 256) return e + f < 512 ? mean + 256 : mean - 256;
  return mean;
}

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

void EvaluateEndings(SkeletonPlane skeleton, BackgroundPlane background,
                     const RecordedPoints& endings, CandidateList& candidates) {
  for (int i = 0; i < endings.count; ++i) {
    EvaluateEnding(skeleton, background, endings.points[i], candidates);
  }
}

void EvaluateBifurcations(SkeletonPlane skeleton, BackgroundPlane background,
                          const RecordedPoints& bifurcations, CandidateList& candidates) {
  for (int i = 0; i < bifurcations.count; ++i) {
    EvaluateBifurcation(skeleton, background, bifurcations.points[i], candidates);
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

void ConfirmEndings(ConstSkeletonPlane skeleton, BackgroundPlane background,
                    CandidateList& candidates) {
  for (int i = 0; i < candidates.count; ++i) {
    Candidate& candidate = candidates.entries[i];
    if (IsRejected(candidate) || candidate.kind != kRidgeEnding) continue;
    if (!Probe(skeleton, background, {candidate.column, candidate.row}, candidate.direction, true,
               true)) {
      Reject(candidate);
    }
  }
}

void LimitToBorderFirst(CandidateList& candidates) {
  int remaining = CountRemaining(candidates);
  for (int inset = 0; remaining > kMaxMinutiae && inset < kImageWidth / 2; ++inset) {
    const int left = kBorderLine + inset;
    const int right = kImageWidth - 1 - kBorderLine - inset;
    const int top = kBorderLine + inset;
    const int bottom = kImageHeight - 1 - kBorderLine - inset;
    for (int i = 0; i < candidates.count && remaining > kMaxMinutiae; ++i) {
      Candidate& candidate = candidates.entries[i];
      if (IsRejected(candidate)) continue;
      if (candidate.column == left || candidate.column == right || candidate.row == top ||
          candidate.row == bottom) {
        Reject(candidate);
        --remaining;
      }
    }
  }
}

void WriteMinutiaList(const CandidateList& candidates, MinutiaList& list) {
  list.count = 0;
  for (int i = 0; i < candidates.count && list.count < kMaxMinutiae; ++i) {
    const Candidate& candidate = candidates.entries[i];
    if (IsRejected(candidate)) continue;
    list.entries[list.count++] = {candidate.row, candidate.column, candidate.kind,
                                  static_cast<int16_t>((candidate.direction * 180) >> 8)};
  }
}

void DetectMinutiae(SkeletonPlane skeleton, BackgroundPlane background, MinutiaList& list) {
  RecordedPoints endings;
  RecordedPoints bifurcations;
  ScanCrossingNumbers(skeleton, endings, bifurcations);
  CandidateList candidates;
  candidates.count = 0;
  EvaluateEndings(skeleton, background, endings, candidates);
  EvaluateBifurcations(skeleton, background, bifurcations, candidates);
  RemoveBrokenRidges(candidates);
  RemoveClosePairs(candidates);
  ConfirmEndings(skeleton, background, candidates);
  LimitToBorderFirst(candidates);
  WriteMinutiaList(candidates, list);
}

}  // namespace oru::minutiae
