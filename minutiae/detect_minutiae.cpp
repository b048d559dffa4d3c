#include "minutiae/detect_minutiae.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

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
// The largest row or column difference within those distances.
constexpr int kBrokenRidgeReach = 15;
constexpr int kClosePairReach = 8;
static_assert(kBrokenRidgeReach * kBrokenRidgeReach == kBrokenRidgeDistanceSquared);
static_assert(kClosePairReach * kClosePairReach == kClosePairDistanceSquared);

constexpr int kBorderLine = 2;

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

static_assert(std::endian::native == std::endian::little, "rows load as little-endian words");

constexpr int kWords = kImageWidth / 64;

// One row as bits, pixel 64k + i at bit i of word k.
using RowBits = std::array<uint64_t, kWords>;

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
constexpr uint64_t kHigh = 0x8080808080808080;
constexpr uint64_t kOnes = 0x0101010101010101;

// Gathers bit 7 of every byte, byte i landing at bit i.
constexpr uint64_t GatherHighBits(uint64_t high) {
  return ((high >> 7) * 0x0102040810204080) >> 56;
}

// Bit i set where byte i of `bytes` is non-zero, or is exactly kRidge: adding 0x7F to the low
// seven bits of a byte carries into its top bit exactly when they are not all zero.
constexpr uint64_t NonZeroBytes(uint64_t bytes) {
  return GatherHighBits((((bytes & kLow7) + kLow7) | bytes) & kHigh);
}

constexpr uint64_t RidgeBytes(uint64_t bytes) {
  const uint64_t difference = bytes ^ (kOnes * kRidge);
  return GatherHighBits(~(((difference & kLow7) + kLow7) | difference) & kHigh);
}

// The non-zero and, when asked for, the kRidge pixels of a row, skipping empty stretches.
void LoadRowBits(const uint8_t* row, RowBits& nonzero, RowBits* ridge) {
  for (int k = 0; k < kWords; ++k) {
    std::array<uint64_t, 8> groups;
    std::memcpy(groups.data(), row + 64 * k, sizeof groups);
    uint64_t any = 0;
    for (const uint64_t bytes : groups) any |= bytes;
    uint64_t set = 0;
    uint64_t ridges = 0;
    for (int group = 0; group < 8 && any != 0; ++group) {
      const uint64_t bytes = groups[group];
      if (bytes == 0) continue;
      set |= NonZeroBytes(bytes) << (8 * group);
      ridges |= RidgeBytes(bytes) << (8 * group);
    }
    nonzero[k] = set;
    if (ridge != nullptr) (*ridge)[k] = ridges;
  }
}

#if ORU_X86_VARIANTS
// LoadRowBits by byte compares and one move of their masks per vector, without skipping.
ORU_TARGET_SSE2 void LoadRowBitsSse2(const uint8_t* row, RowBits& nonzero, RowBits* ridge) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ridge_bytes = _mm_set1_epi8(static_cast<char>(kRidge));
  for (int k = 0; k < kWords; ++k) {
    uint64_t set = 0;
    uint64_t ridges = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * k + 16 * part));
      const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
      const auto ones =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ridge_bytes)));
      set |= uint64_t{~zeros & 0xFFFFu} << (16 * part);
      ridges |= uint64_t{ones} << (16 * part);
    }
    nonzero[k] = set;
    if (ridge != nullptr) (*ridge)[k] = ridges;
  }
}

ORU_TARGET_AVX2 void LoadRowBitsAvx2(const uint8_t* row, RowBits& nonzero, RowBits* ridge) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ridge_bytes = _mm256_set1_epi8(static_cast<char>(kRidge));
  for (int k = 0; k < kWords; ++k) {
    uint64_t set = 0;
    uint64_t ridges = 0;
    for (int part = 0; part < 2; ++part) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 64 * k + 32 * part));
      const auto zeros =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)));
      const auto ones =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, ridge_bytes)));
      set |= uint64_t{~zeros} << (32 * part);
      ridges |= uint64_t{ones} << (32 * part);
    }
    nonzero[k] = set;
    if (ridge != nullptr) (*ridge)[k] = ridges;
  }
}
#endif

// Bit i of the row's pixels (x + 1) or (x - 1), across word boundaries.
constexpr uint64_t Next(const RowBits& bits, int k) {
  return (bits[k] >> 1) | (k + 1 < kWords ? bits[k + 1] << 63 : 0);
}
constexpr uint64_t Previous(const RowBits& bits, int k) {
  return (bits[k] << 1) | (k > 0 ? bits[k - 1] >> 63 : 0);
}

// Masks of the pixels whose eight neighbours change between zero and non-zero exactly two or
// exactly six times around the circle: crossing numbers 1 and 3.
struct CrossingMasks {
  uint64_t one;
  uint64_t three;
};

constexpr CrossingMasks Crossings(const RowBits& above, const RowBits& row, const RowBits& below,
                                  int k) {
  // The neighbours in circular order, each change a bit, counted by a carry-save adder tree.
  const std::array<uint64_t, 8> ring = {Previous(above, k), above[k],        Next(above, k),
                                        Next(row, k),       Next(below, k),  below[k],
                                        Previous(below, k), Previous(row, k)};
  std::array<uint64_t, 8> changes{};
  for (int i = 0; i < 8; ++i) changes[i] = ring[i] ^ ring[(i + 1) % 8];
  const auto full_add = [](uint64_t a, uint64_t b, uint64_t c, uint64_t& carry) {
    carry = (a & b) | (c & (a ^ b));
    return a ^ b ^ c;
  };
  uint64_t carry1, carry2, carry3, carry4, carry5;
  const uint64_t sum1 = full_add(changes[0], changes[1], changes[2], carry1);
  const uint64_t sum2 = full_add(changes[3], changes[4], changes[5], carry2);
  const uint64_t sum3 = changes[6] ^ changes[7];
  carry3 = changes[6] & changes[7];
  const uint64_t bit0 = full_add(sum1, sum2, sum3, carry4);
  const uint64_t twos = full_add(carry1, carry2, carry3, carry5);
  const uint64_t bit1 = twos ^ carry4;
  const uint64_t fours = twos & carry4;
  const uint64_t bit2 = carry5 ^ fours;
  const uint64_t bit3 = carry5 & fours;
  const uint64_t even_below_eight = ~bit0 & ~bit3;
  return {even_below_eight & bit1 & ~bit2, even_below_eight & bit1 & bit2};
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

// Candidate coordinates as separate arrays, for the distance filters to run as vector loops, in
// slots rounded up to whole groups of eight flags.
constexpr int kCandidateSlots = (kMaxCandidates + 7) / 8 * 8;

struct CandidateCoordinates {
  std::array<uint16_t, kCandidateSlots> rows;
  std::array<uint16_t, kCandidateSlots> columns;
};

using NearFlags = std::array<uint8_t, kCandidateSlots>;

void LoadCoordinates(const CandidateList& candidates, int count,
                     CandidateCoordinates& coordinates) {
  coordinates.rows.fill(0);
  coordinates.columns.fill(0);
  for (int i = 0; i < count; ++i) {
    coordinates.rows[i] = static_cast<uint16_t>(candidates.entries[i].row);
    coordinates.columns[i] = static_cast<uint16_t>(candidates.entries[i].column);
  }
}

// near[j] = 1 where candidate j lies within `reach` rows and columns of candidate i: all that can
// be within a distance of `reach`, and a few more, as 16-bit differences wrap. The flags past
// `count` are 0.
void MarkNear(const CandidateCoordinates& coordinates, int count, int i, int reach,
              NearFlags& near) {
  const uint16_t row = coordinates.rows[i];
  const uint16_t column = coordinates.columns[i];
  const auto span = static_cast<uint16_t>(2 * reach);
  for (int j = 0; j < kCandidateSlots; ++j) {
    const auto rows = static_cast<uint16_t>(coordinates.rows[j] - row + reach);
    const auto columns = static_cast<uint16_t>(coordinates.columns[j] - column + reach);
    near[j] = static_cast<uint8_t>(rows <= span && columns <= span);
  }
  std::fill(near.begin() + count, near.end(), 0);
}

// Calls visit(j) for every flagged j in increasing order, skipping eight clear flags at a time.
template <typename Visit>
void ForEachNear(const NearFlags& near, int first, Visit&& visit) {
  for (int group = first / 8 * 8; group < kCandidateSlots; group += 8) {
    uint64_t flags;
    std::memcpy(&flags, near.data() + group, sizeof flags);
    while (flags != 0) {
      const int j = group + std::countr_zero(flags) / 8;
      flags &= flags - 1;
      if (j >= first) visit(j);
    }
  }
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

namespace {

template <void (*kLoadRowBits)(const uint8_t*, RowBits&, RowBits*)>
void ScanCrossingNumbersWith(SkeletonPlane skeleton, RecordedPoints& endings,
                             RecordedPoints& bifurcations) {
  endings.count = 0;
  bifurcations.count = 0;
  // Relabelling keeps pixels non-zero and only touches pixels already scanned, so the bits of a
  // row stay valid while the rows below it are scanned.
  std::array<RowBits, 3> nonzero;
  RowBits ridge;
  kLoadRowBits(skeleton.data(), nonzero[0], nullptr);
  kLoadRowBits(skeleton.data() + kImageWidth, nonzero[1], &ridge);
  // The first and last columns have no crossing number.
  const auto inner_columns = [](int k) {
    uint64_t mask = ~uint64_t{0};
    if (k == 0) mask &= ~uint64_t{1};
    if (k == kWords - 1) mask &= ~(uint64_t{1} << 63);
    return mask;
  };
  for (int y = 1; y < kImageHeight - 1; ++y) {
    const RowBits& above = nonzero[(y - 1) % 3];
    const RowBits& row = nonzero[y % 3];
    RowBits& below = nonzero[(y + 1) % 3];
    uint8_t* pixels = skeleton.data() + static_cast<std::size_t>(y) * kImageWidth;
    RowBits next_ridge;
    kLoadRowBits(pixels + kImageWidth, below, &next_ridge);
    for (int k = 0; k < kWords; ++k) {
      uint64_t candidates = ridge[k] & inner_columns(k);
      if (candidates == 0) continue;
      const CrossingMasks crossings = Crossings(above, row, below, k);
      candidates &= crossings.one | crossings.three;
      while (candidates != 0) {
        const int bit = std::countr_zero(candidates);
        candidates &= candidates - 1;
        const Point p{64 * k + bit, y};
        if (((crossings.one >> bit) & 1) != 0) {
          pixels[p.x] = kEndingLabel;
          Record(endings, p);
        } else {
          pixels[p.x] = kBifurcationLabel;
          Record(bifurcations, p);
        }
      }
    }
    ridge = next_ridge;
  }
}

}  // namespace

void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations) {
  ScanCrossingNumbers(skeleton, endings, bifurcations, ActiveIsa());
}

void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) {
    return ScanCrossingNumbersWith<LoadRowBitsAvx2>(skeleton, endings, bifurcations);
  }
  if (isa == Isa::kSse2) {
    return ScanCrossingNumbersWith<LoadRowBitsSse2>(skeleton, endings, bifurcations);
  }
#endif
  (void)isa;
  ScanCrossingNumbersWith<LoadRowBits>(skeleton, endings, bifurcations);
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
  const int count = std::clamp(candidates.count, 0, kMaxCandidates);
  CandidateCoordinates coordinates;
  LoadCoordinates(candidates, count, coordinates);
  NearFlags near;
  for (int i = 0; i + 1 < count; ++i) {
    Candidate& p = candidates.entries[i];
    if (IsRejected(p) || p.kind != kRidgeEnding) continue;
    // Only candidates near p can be rejected with it, and which those are never changes.
    MarkNear(coordinates, count, i, kBrokenRidgeReach, near);
    ForEachNear(near, 0, [&](int j) {
      Candidate& r = candidates.entries[j];
      if (j == i || IsRejected(r) || r.kind != kRidgeEnding) return;
      if (DistanceSquared(p, r) > kBrokenRidgeDistanceSquared) return;
      // Once p is rejected it keeps being compared, its mark standing in for its direction.
      if (CircularDifference(p.direction, r.direction) < kBrokenRidgeOpposition) return;
      const int towards_p = Opposite(Arctan512(r.column - p.column, r.row - p.row));
      if (CircularDifference(p.direction, towards_p) > kBrokenRidgeAlignment) return;
      Reject(p);
      Reject(r);
    });
  }
}

void RemoveClosePairs(CandidateList& candidates) {
  const int count = std::clamp(candidates.count, 0, kMaxCandidates);
  CandidateCoordinates coordinates;
  LoadCoordinates(candidates, count, coordinates);
  NearFlags near;
  for (int j = 0; j + 1 < count; ++j) {
    Candidate& first = candidates.entries[j];
    if (IsRejected(first)) continue;
    MarkNear(coordinates, count, j, kClosePairReach, near);
    ForEachNear(near, j + 1, [&](int k) {
      Candidate& second = candidates.entries[k];
      if (IsRejected(second) || second.kind != first.kind) return;
      if (DistanceSquared(first, second) > kClosePairDistanceSquared) return;
      Reject(first);
      Reject(second);
    });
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

void DetectMinutiae(Skeleton labelled, BackgroundPlane background, MinutiaList& list) {
  const SkeletonPlane skeleton = labelled.bytes();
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
