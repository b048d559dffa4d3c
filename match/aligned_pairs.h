// The candidate pairs of one second template Q against a reference R, laid out so that an
// alignment tests all of them at once: which candidates' minutiae lie within the tolerance of each
// other once Q is turned onto R. A score tests its candidates under up to 18 alignments, so their
// fields are gathered once, in list order, and each alignment turns the Q side itself with
// TurnPoints' arithmetic instead of looking up what TurnPoints wrote.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "base/int_math.h"
#include "match/match_tables.h"
#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

// A pair within the tolerance scores kPairBase less five quarters of its root distance plus its
// direction difference, and kSameKindBonus more when both minutiae are of one kind; its near score
// is the same when either minutia lies within the near radius of the seed, else 0.
inline constexpr int kPairBase = 25;
inline constexpr int kSameKindBonus = 10;
inline constexpr int32_t kNearRadiusSquared = 8'100;

// Only for a squared distance of 0..169 (a tolerance of at most 13).
constexpr int PairScore(int32_t distance_squared, int angle, bool same_kind) {
  return kPairBase - FloorDiv32((kIntRoot169[distance_squared] + angle) * 5, 4) +
         (same_kind ? kSameKindBonus : 0);
}

inline constexpr int kMaxCandidatePairs = 800;
static_assert(kMaxCandidatePairs % 8 == 0, "whole eight-lane steps");
// Room for a whole step of eight written past the last candidate.
inline constexpr int kCandidateSlots = kMaxCandidatePairs + 8;
using CandidateField = std::array<int16_t, kCandidateSlots>;

struct CandidatePairs {
  int count = 0;
  // Candidate k pairs R minutia reference_index[k] with Q minutia second_index[k]; the other
  // fields are those minutiae's. Entries from `count` on are unspecified.
  alignas(32) CandidateField reference_index;
  alignas(32) CandidateField second_index;
  alignas(32) CandidateField reference_y;
  alignas(32) CandidateField reference_x;
  alignas(32) CandidateField reference_direction;
  alignas(32) CandidateField second_y;
  alignas(32) CandidateField second_x;
  alignas(32) CandidateField second_direction;
  alignas(32) CandidateField same_kind;  // 1 when both minutiae are of one kind, else 0
};

// Bit k % 64 of word k / 64 stands for candidate k.
using CandidateBits = std::array<uint64_t, kMaxCandidatePairs / 64 + 1>;
constexpr int CandidateWords(int count) { return (count + 63) / 64; }

// The candidates whose Q minutia is in `seconds` and R minutia in `references` and whose Q minutia,
// turned by `turn` as TurnPoints turns it, lies within `tolerance` (at most 13) of the R minutia:
// squared distance at most tolerance squared and folded direction difference at most tolerance, in
// the first CandidateWords(pairs.count) words of `found` (the rest are left as they were).
void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found, Isa isa);

// What the pairs FindAlignedPairs finds can add up to: the sums of their positive pair and near
// scores, the seed being the turn's target point (to_y, to_x), and how many there are.
struct AlignedPairSums {
  int32_t pair_sum = 0;
  int32_t near_sum = 0;
  int count = 0;
};
AlignedPairSums SumAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn,
                                uint64_t seconds, uint64_t references, int32_t tolerance);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
AlignedPairSums SumAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn,
                                uint64_t seconds, uint64_t references, int32_t tolerance, Isa isa);

}  // namespace oru::match
