#include "match/aligned_pairs.h"

#include <algorithm>

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::match {

namespace {

// One candidate under the turn: whether it is a pair, and what it scores if it is.
struct AlignedCandidate {
  bool found;
  int pair_score;
  int near_score;
};

AlignedCandidate AlignCandidate(const CandidatePairs& pairs, int k, const PointTurn& turn,
                                uint64_t seconds, uint64_t references, int32_t tolerance) {
  const auto [y, x, direction] =
      TurnPoint(pairs.second_y[k], pairs.second_x[k], pairs.second_direction[k], turn);
  const int32_t ey = pairs.reference_y[k] - y;
  const int32_t ex = pairs.reference_x[k] - x;
  const int32_t distance_squared = ey * ey + ex * ex;
  const int angle = FoldedDifference(Wrap16(pairs.reference_direction[k] - direction));
  const bool found = ((seconds >> pairs.second_index[k]) & 1u) != 0 &&
                     ((references >> pairs.reference_index[k]) & 1u) != 0 &&
                     distance_squared <= tolerance * tolerance && angle <= tolerance;
  if (!found) return {false, 0, 0};
  const int pair_score = PairScore(distance_squared, angle, pairs.same_kind[k] != 0);
  const int32_t ry = pairs.reference_y[k] - turn.to_y, rx = pairs.reference_x[k] - turn.to_x;
  const int32_t qy = y - turn.to_y, qx = x - turn.to_x;
  const int32_t nearest = std::min(ry * ry + rx * rx, qy * qy + qx * qx);
  return {true, pair_score, nearest <= kNearRadiusSquared ? pair_score : 0};
}

void FindAlignedPairsPlain(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                           uint64_t references, int32_t tolerance, CandidateBits& found) {
  std::fill_n(found.begin(), CandidateWords(pairs.count), 0);
  for (int k = 0; k < pairs.count; ++k) {
    const bool hit = AlignCandidate(pairs, k, turn, seconds, references, tolerance).found;
    found[k / 64] |= uint64_t{hit} << (k % 64);
  }
}

AlignedPairSums SumAlignedPairsPlain(const CandidatePairs& pairs, const PointTurn& turn,
                                     uint64_t seconds, uint64_t references, int32_t tolerance) {
  AlignedPairSums sums;
  for (int k = 0; k < pairs.count; ++k) {
    const AlignedCandidate candidate =
        AlignCandidate(pairs, k, turn, seconds, references, tolerance);
    sums.pair_sum += std::max(candidate.pair_score, 0);
    sums.near_sum += std::max(candidate.near_score, 0);
    sums.count += static_cast<int>(candidate.found);
  }
  return sums;
}

#if ORU_X86_VARIANTS
// Eight candidates' field from candidate k on, widened.
ORU_TARGET_AVX2 ORU_KERNEL_INLINE __m256i Lanes(const CandidateField& field, int k) {
  return _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(&field[k])));
}

// Bit `index` of the 64-bit set split into `low` and `high` words, in bit 0. A shift by 32 or more
// gives 0, so it is the low word shifted by the index or the high word shifted by the index - 32,
// whichever shift is in range.
ORU_TARGET_AVX2 ORU_KERNEL_INLINE __m256i Member(__m256i low, __m256i high, __m256i index) {
  return _mm256_or_si256(_mm256_srlv_epi32(low, index),
                         _mm256_srlv_epi32(high, _mm256_sub_epi32(index, _mm256_set1_epi32(32))));
}

ORU_TARGET_AVX2 ORU_KERNEL_INLINE __m256i SquaredLength(__m256i y, __m256i x) {
  return _mm256_add_epi32(_mm256_mullo_epi32(y, y), _mm256_mullo_epi32(x, x));
}

// The loop-invariant lanes of one turn and its sets.
struct AlignedLanes {
  __m256i c9, s9, from_x, from_y, to_x, to_y, phi;
  __m256i within_distance, within_angle;
  __m256i seconds_low, seconds_high, references_low, references_high;
};

ORU_TARGET_AVX2 ORU_KERNEL_INLINE AlignedLanes MakeLanes(const PointTurn& turn, uint64_t seconds,
                                                         uint64_t references, int32_t tolerance) {
  return AlignedLanes{
      .c9 = _mm256_set1_epi32(turn.c9),
      .s9 = _mm256_set1_epi32(turn.s9),
      .from_x = _mm256_set1_epi32(turn.from_x),
      .from_y = _mm256_set1_epi32(turn.from_y),
      .to_x = _mm256_set1_epi32(turn.to_x),
      .to_y = _mm256_set1_epi32(turn.to_y),
      .phi = _mm256_set1_epi32(turn.phi),
      .within_distance = _mm256_set1_epi32(tolerance * tolerance + 1),
      .within_angle = _mm256_set1_epi32(tolerance + 1),
      .seconds_low = _mm256_set1_epi32(static_cast<int32_t>(seconds)),
      .seconds_high = _mm256_set1_epi32(static_cast<int32_t>(seconds >> 32)),
      .references_low = _mm256_set1_epi32(static_cast<int32_t>(references)),
      .references_high = _mm256_set1_epi32(static_cast<int32_t>(references >> 32)),
  };
}

// Candidates k..k + 7 under the turn: all ones in the lanes of pairs, with their squared
// distances, folded direction differences and turned Q positions.
struct AlignedStep {
  __m256i found, distance_squared, angle, y, x;
};

ORU_TARGET_AVX2 ORU_KERNEL_INLINE AlignedStep AlignStep(const CandidatePairs& pairs, int k,
                                                        const AlignedLanes& lanes) {
  const __m256i full_turn = _mm256_set1_epi32(360);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i dx = _mm256_sub_epi32(Lanes(pairs.second_x, k), lanes.from_x);
  const __m256i dy = _mm256_sub_epi32(Lanes(pairs.second_y, k), lanes.from_y);
  const __m256i y = _mm256_add_epi32(
      _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(lanes.s9, dx), _mm256_mullo_epi32(lanes.c9, dy)), 9),
      lanes.to_y);
  const __m256i x = _mm256_add_epi32(
      _mm256_srai_epi32(
          _mm256_sub_epi32(_mm256_mullo_epi32(lanes.c9, dx), _mm256_mullo_epi32(lanes.s9, dy)), 9),
      lanes.to_x);
  __m256i direction = _mm256_add_epi32(Lanes(pairs.second_direction, k), lanes.phi);
  direction =
      _mm256_add_epi32(direction, _mm256_and_si256(_mm256_cmpgt_epi32(zero, direction), full_turn));
  direction = _mm256_sub_epi32(
      direction,
      _mm256_and_si256(_mm256_cmpgt_epi32(direction, _mm256_set1_epi32(359)), full_turn));
  const __m256i distance_squared = SquaredLength(_mm256_sub_epi32(Lanes(pairs.reference_y, k), y),
                                                 _mm256_sub_epi32(Lanes(pairs.reference_x, k), x));
  const __m256i magnitude =
      _mm256_abs_epi32(_mm256_sub_epi32(Lanes(pairs.reference_direction, k), direction));
  const __m256i angle = _mm256_blendv_epi8(magnitude, _mm256_sub_epi32(full_turn, magnitude),
                                           _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(180)));
  const __m256i members = _mm256_and_si256(
      _mm256_and_si256(
          Member(lanes.seconds_low, lanes.seconds_high, Lanes(pairs.second_index, k)),
          Member(lanes.references_low, lanes.references_high, Lanes(pairs.reference_index, k))),
      one);
  const __m256i found =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(lanes.within_distance, distance_squared),
                                        _mm256_cmpgt_epi32(lanes.within_angle, angle)),
                       _mm256_cmpeq_epi32(members, one));
  return AlignedStep{found, distance_squared, angle, y, x};
}

// The lanes past the count hold padding.
ORU_TARGET_AVX2 ORU_KERNEL_INLINE __m256i BeforeCount(int k, int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count - k),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

ORU_TARGET_AVX2 void FindAlignedPairsAvx2(const CandidatePairs& pairs, const PointTurn& turn,
                                          uint64_t seconds, uint64_t references, int32_t tolerance,
                                          CandidateBits& found) {
  std::fill_n(found.begin(), CandidateWords(pairs.count), 0);
  const AlignedLanes lanes = MakeLanes(turn, seconds, references, tolerance);
  for (int k = 0; k < pairs.count; k += 8) {
    const __m256i hit =
        _mm256_and_si256(AlignStep(pairs, k, lanes).found, BeforeCount(k, pairs.count));
    found[k / 64] |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit))))
        << (k % 64);
  }
}

ORU_TARGET_AVX2 AlignedPairSums SumAlignedPairsAvx2(const CandidatePairs& pairs,
                                                    const PointTurn& turn, uint64_t seconds,
                                                    uint64_t references, int32_t tolerance) {
  const AlignedLanes lanes = MakeLanes(turn, seconds, references, tolerance);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i near_radius = _mm256_set1_epi32(kNearRadiusSquared + 1);
  __m256i pair_sums = zero, near_sums = zero, counts = zero;
  for (int k = 0; k < pairs.count; k += 8) {
    const AlignedStep step = AlignStep(pairs, k, lanes);
    const __m256i hit = _mm256_and_si256(step.found, BeforeCount(k, pairs.count));
    // Found pairs lie within 13 pixels, where the float root is exact and truncates to the floor.
    const __m256i root =
        _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(step.distance_squared)));
    const __m256i five_quarters = _mm256_add_epi32(root, step.angle);
    const __m256i pair_score = _mm256_add_epi32(
        _mm256_sub_epi32(
            _mm256_set1_epi32(kPairBase),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(five_quarters, 2), five_quarters),
                              2)),
        _mm256_mullo_epi32(Lanes(pairs.same_kind, k), _mm256_set1_epi32(kSameKindBonus)));
    const __m256i reference_near =
        SquaredLength(_mm256_sub_epi32(Lanes(pairs.reference_y, k), lanes.to_y),
                      _mm256_sub_epi32(Lanes(pairs.reference_x, k), lanes.to_x));
    const __m256i second_near =
        SquaredLength(_mm256_sub_epi32(step.y, lanes.to_y), _mm256_sub_epi32(step.x, lanes.to_x));
    const __m256i near =
        _mm256_cmpgt_epi32(near_radius, _mm256_min_epi32(reference_near, second_near));
    const __m256i positive = _mm256_and_si256(_mm256_max_epi32(pair_score, zero), hit);
    pair_sums = _mm256_add_epi32(pair_sums, positive);
    near_sums = _mm256_add_epi32(near_sums, _mm256_and_si256(positive, near));
    counts = _mm256_sub_epi32(counts, hit);
  }
  alignas(32) std::array<int32_t, 8> pair_lanes, near_lanes, count_lanes;
  _mm256_store_si256(reinterpret_cast<__m256i*>(pair_lanes.data()), pair_sums);
  _mm256_store_si256(reinterpret_cast<__m256i*>(near_lanes.data()), near_sums);
  _mm256_store_si256(reinterpret_cast<__m256i*>(count_lanes.data()), counts);
  AlignedPairSums sums;
  for (int lane = 0; lane < 8; ++lane) {
    sums.pair_sum += pair_lanes[lane];
    sums.near_sum += near_lanes[lane];
    sums.count += count_lanes[lane];
  }
  return sums;
}
#endif

}  // namespace

void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) {
    FindAlignedPairsAvx2(pairs, turn, seconds, references, tolerance, found);
    return;
  }
#endif
  (void)isa;
  FindAlignedPairsPlain(pairs, turn, seconds, references, tolerance, found);
}

void FindAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                      uint64_t references, int32_t tolerance, CandidateBits& found) {
  FindAlignedPairs(pairs, turn, seconds, references, tolerance, found, ActiveIsa());
}

AlignedPairSums SumAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn,
                                uint64_t seconds, uint64_t references, int32_t tolerance, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return SumAlignedPairsAvx2(pairs, turn, seconds, references, tolerance);
#endif
  (void)isa;
  return SumAlignedPairsPlain(pairs, turn, seconds, references, tolerance);
}

AlignedPairSums SumAlignedPairs(const CandidatePairs& pairs, const PointTurn& turn,
                                uint64_t seconds, uint64_t references, int32_t tolerance) {
  return SumAlignedPairs(pairs, turn, seconds, references, tolerance, ActiveIsa());
}

}  // namespace oru::match
