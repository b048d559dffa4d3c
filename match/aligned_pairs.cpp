#include "match/aligned_pairs.h"

#include <algorithm>

#include "base/int_math.h"
#include "match/match_tables.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::match {

namespace {

void FindAlignedPairsPlain(const CandidatePairs& pairs, const PointTurn& turn, uint64_t seconds,
                           uint64_t references, int32_t tolerance, CandidateBits& found) {
  std::fill_n(found.begin(), CandidateWords(pairs.count), 0);
  const int32_t tolerance_squared = tolerance * tolerance;
  for (int k = 0; k < pairs.count; ++k) {
    const int32_t dx = pairs.second_x[k] - turn.from_x;
    const int32_t dy = pairs.second_y[k] - turn.from_y;
    const int32_t y = ShiftRightArith32(turn.s9 * dx + turn.c9 * dy, 9) + turn.to_y;
    const int32_t x = ShiftRightArith32(turn.c9 * dx - turn.s9 * dy, 9) + turn.to_x;
    int32_t direction = pairs.second_direction[k] + turn.phi;
    if (direction < 0) direction += 360;
    if (direction >= 360) direction -= 360;
    const int32_t ey = pairs.reference_y[k] - y;
    const int32_t ex = pairs.reference_x[k] - x;
    const int angle = FoldedDifference(Wrap16(pairs.reference_direction[k] - direction));
    const bool hit = ((seconds >> pairs.second_index[k]) & 1u) != 0 &&
                     ((references >> pairs.reference_index[k]) & 1u) != 0 &&
                     ey * ey + ex * ex <= tolerance_squared && angle <= tolerance;
    found[k / 64] |= uint64_t{hit} << (k % 64);
  }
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

ORU_TARGET_AVX2 void FindAlignedPairsAvx2(const CandidatePairs& pairs, const PointTurn& turn,
                                          uint64_t seconds, uint64_t references, int32_t tolerance,
                                          CandidateBits& found) {
  std::fill_n(found.begin(), CandidateWords(pairs.count), 0);
  const __m256i c9 = _mm256_set1_epi32(turn.c9);
  const __m256i s9 = _mm256_set1_epi32(turn.s9);
  const __m256i from_x = _mm256_set1_epi32(turn.from_x);
  const __m256i from_y = _mm256_set1_epi32(turn.from_y);
  const __m256i to_x = _mm256_set1_epi32(turn.to_x);
  const __m256i to_y = _mm256_set1_epi32(turn.to_y);
  const __m256i phi = _mm256_set1_epi32(turn.phi);
  const __m256i full_turn = _mm256_set1_epi32(360);
  const __m256i last_degree = _mm256_set1_epi32(359);
  const __m256i half_turn = _mm256_set1_epi32(180);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i within_distance = _mm256_set1_epi32(tolerance * tolerance + 1);
  const __m256i within_angle = _mm256_set1_epi32(tolerance + 1);
  const __m256i seconds_low = _mm256_set1_epi32(static_cast<int32_t>(seconds));
  const __m256i seconds_high = _mm256_set1_epi32(static_cast<int32_t>(seconds >> 32));
  const __m256i references_low = _mm256_set1_epi32(static_cast<int32_t>(references));
  const __m256i references_high = _mm256_set1_epi32(static_cast<int32_t>(references >> 32));
  for (int k = 0; k < pairs.count; k += 8) {
    const __m256i dx = _mm256_sub_epi32(Lanes(pairs.second_x, k), from_x);
    const __m256i dy = _mm256_sub_epi32(Lanes(pairs.second_y, k), from_y);
    const __m256i y = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s9, dx), _mm256_mullo_epi32(c9, dy)),
                          9),
        to_y);
    const __m256i x = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(c9, dx), _mm256_mullo_epi32(s9, dy)),
                          9),
        to_x);
    __m256i direction = _mm256_add_epi32(Lanes(pairs.second_direction, k), phi);
    direction = _mm256_add_epi32(direction,
                                 _mm256_and_si256(_mm256_cmpgt_epi32(zero, direction), full_turn));
    direction = _mm256_sub_epi32(
        direction, _mm256_and_si256(_mm256_cmpgt_epi32(direction, last_degree), full_turn));

    const __m256i ey = _mm256_sub_epi32(Lanes(pairs.reference_y, k), y);
    const __m256i ex = _mm256_sub_epi32(Lanes(pairs.reference_x, k), x);
    const __m256i distance_squared =
        _mm256_add_epi32(_mm256_mullo_epi32(ey, ey), _mm256_mullo_epi32(ex, ex));
    const __m256i magnitude =
        _mm256_abs_epi32(_mm256_sub_epi32(Lanes(pairs.reference_direction, k), direction));
    const __m256i angle = _mm256_blendv_epi8(magnitude, _mm256_sub_epi32(full_turn, magnitude),
                                             _mm256_cmpgt_epi32(magnitude, half_turn));
    const __m256i members = _mm256_and_si256(
        _mm256_and_si256(Member(seconds_low, seconds_high, Lanes(pairs.second_index, k)),
                         Member(references_low, references_high, Lanes(pairs.reference_index, k))),
        one);
    const __m256i hit =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(within_distance, distance_squared),
                                          _mm256_cmpgt_epi32(within_angle, angle)),
                         _mm256_cmpeq_epi32(members, one));
    found[k / 64] |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit))))
        << (k % 64);
  }
  // The last step's lanes past the count hold padding.
  if (pairs.count % 64 != 0) found[pairs.count / 64] &= (uint64_t{1} << (pairs.count % 64)) - 1;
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

}  // namespace oru::match
