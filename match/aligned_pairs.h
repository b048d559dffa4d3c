// The candidate pairs of one second template Q against a reference R, laid out so that an
// alignment tests all of them at once: which candidates' minutiae lie within the tolerance of each
// other once Q is turned onto R. A score tests its candidates under up to 18 alignments, so their
// fields are gathered once, in list order, and each alignment turns the Q side itself with
// TurnPoints' arithmetic instead of looking up what TurnPoints wrote.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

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
};

// Bit k % 64 of word k / 64 stands for candidate k.
using CandidateBits = std::array<uint64_t, kMaxCandidatePairs / 64 + 1>;
constexpr int CandidateWords(int count) { return (count + 63) / 64; }

// The candidates whose Q minutia is in `seconds` and R minutia in `references` and whose Q minutia,
// turned by `turn` as TurnPoints turns it, lies within `tolerance` of the R minutia: squared
// distance at most tolerance squared and folded direction difference at most tolerance, in the
// first CandidateWords(pairs.count) words of `found` (the rest are left as they were).
void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found, Isa isa);

}  // namespace oru::match
