/*
 * Turns a template's minutia columns under one alignment, and measures squared distances from a
 * point, each time returning a 64-bit set in which bit k stands for minutia k. Each operation has
 * a plain loop and, in x86 builds, an AVX2 loop of eight lanes; the overload without an
 * instruction set takes ActiveIsa() and passes it to the one that picks the loop. Both loops must
 * agree on the set and on the entries below count, since the processor decides which one runs.
 */
#include "match/turn_points.h"

#include "base/int_math.h"
#include "match/region_mask.h"

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::match {

namespace {

// The AVX2 loop tests these pixel limits itself, while the plain loop leaves the test to
// InsideRegion; both must draw the same border.
constexpr int32_t kMaskWidth = kMaskColumns * kMaskCellPixels;
constexpr int32_t kMaskHeight = kMaskRows * kMaskCellPixels;

uint64_t TurnPointsPlain(const MinutiaColumns& points, int count, const PointTurn& turn,
                         const RegionMask& mask, int skip, TurnedColumns& turned) {
  uint64_t inside = 0;
  for (int k = 0; k < count; ++k) {
    const TurnedPoint point = TurnPoint(points.y[k], points.x[k], points.direction[k], turn);
    turned.y[k] = point.y;
    turned.x[k] = point.x;
    turned.direction[k] = point.direction;
    // The skipped minutia still gets its turned columns and loses only its bit; a negative skip
    // leaves none out.
    if (k != skip && InsideRegion(mask, point.y, point.x)) inside |= uint64_t{1} << k;
  }
  return inside;
}

#if ORU_X86_VARIANTS
// Works in whole steps of eight: 42 minutiae take six steps, and the last also turns entries 42 to
// 47, so the columns need room for count rounded up to a multiple of eight.
ORU_TARGET_AVX2 uint64_t TurnPointsAvx2(const MinutiaColumns& points, int count,
                                        const PointTurn& turn, const RegionMask& mask, int skip,
                                        TurnedColumns& turned) {
  const __m256i c9 = _mm256_set1_epi32(turn.c9);
  const __m256i s9 = _mm256_set1_epi32(turn.s9);
  const __m256i from_x = _mm256_set1_epi32(turn.from_x);
  const __m256i from_y = _mm256_set1_epi32(turn.from_y);
  const __m256i to_x = _mm256_set1_epi32(turn.to_x);
  const __m256i to_y = _mm256_set1_epi32(turn.to_y);
  const __m256i phi = _mm256_set1_epi32(turn.phi);
  const __m256i full_turn = _mm256_set1_epi32(360);
  const __m256i last_degree = _mm256_set1_epi32(359);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i width = _mm256_set1_epi32(kMaskWidth);
  const __m256i height = _mm256_set1_epi32(kMaskHeight);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i skipped = _mm256_set1_epi32(skip);
  const __m256i counted = _mm256_set1_epi32(count);
  // Each mask row is read as one 32-bit word, so a row number serves directly as the gather index.
  const auto* rows = reinterpret_cast<const int*>(mask.data());
  uint64_t inside = 0;
  for (int k = 0; k < count; k += 8) {
    const __m256i dx =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(&points.x[k])), from_x);
    const __m256i dy =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(&points.y[k])), from_y);
    // In Q9, 512 stands for 1: a quarter turn (c9 = 0, s9 = 512) takes dx = 10, dy = 0 to y = to_y
    // + 10, x = to_x. The arithmetic shift rounds down, so a sum of -100 gives -1, not 0.
    const __m256i y = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s9, dx), _mm256_mullo_epi32(c9, dy)),
                          9),
        to_y);
    const __m256i x = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(c9, dx), _mm256_mullo_epi32(s9, dy)),
                          9),
        to_x);
    __m256i direction = _mm256_add_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&points.direction[k])), phi);
    // The compare gives all ones or zero per lane, so the AND yields 360 or nothing: 10 turned by
    // -30 gives -20, then 340. One correction is enough only while direction + phi lies in
    // -360..719.
    direction = _mm256_add_epi32(direction,
                                 _mm256_and_si256(_mm256_cmpgt_epi32(zero, direction), full_turn));
    direction = _mm256_sub_epi32(
        direction, _mm256_and_si256(_mm256_cmpgt_epi32(direction, last_degree), full_turn));
    _mm256_store_si256(reinterpret_cast<__m256i*>(&turned.y[k]), y);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&turned.x[k]), x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&turned.direction[k]), direction);

    // Inside the mask's pixels (0 <= x < width and 0 <= y < height, as unsigned comparisons),
    // then the cell's bit; outside lanes look up row 0 and are masked off.
    const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    // AVX2 compares integers as signed only; flipping the top bit on both sides orders them as
    // unsigned, so x = -1 becomes the largest value and fails the one test against width.
    const __m256i in_x =
        _mm256_cmpgt_epi32(_mm256_xor_si256(width, bias), _mm256_xor_si256(x, bias));
    const __m256i in_y =
        _mm256_cmpgt_epi32(_mm256_xor_si256(height, bias), _mm256_xor_si256(y, bias));
    const __m256i lane_index = _mm256_add_epi32(lanes, _mm256_set1_epi32(k));
    const __m256i wanted = _mm256_andnot_si256(_mm256_cmpeq_epi32(lane_index, skipped),
                                               _mm256_cmpgt_epi32(counted, lane_index));
    const __m256i in = _mm256_and_si256(_mm256_and_si256(in_x, in_y), wanted);
    const __m256i row = _mm256_and_si256(_mm256_srai_epi32(y, 3), in);
    const __m256i cells = _mm256_mask_i32gather_epi32(zero, rows, row, in, 4);
    // The shifts by 3 divide by a cell side of eight pixels: y = 35, x = 19 reads bit 2 of row 4,
    // counted from the lowest bit.
    const __m256i bit = _mm256_and_si256(
        _mm256_srlv_epi32(cells, _mm256_and_si256(_mm256_srai_epi32(x, 3), in)), one);
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi32(bit, one), in);
    inside |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit))))
        << k;
  }
  return inside;
}
#endif

// The radius is inclusive: offsets 3 and 4 are within a radius_squared of 25. The sum fits 32 bits
// as long as neither offset exceeds 32767 in size.
uint64_t DistancesWithinPlain(const MinutiaColumns& points, int count, int32_t y, int32_t x,
                              int32_t radius_squared,
                              std::array<int32_t, kColumnLength>& distances) {
  uint64_t within = 0;
  for (int k = 0; k < count; ++k) {
    const int32_t dy = points.y[k] - y;
    const int32_t dx = points.x[k] - x;
    distances[k] = dy * dy + dx * dx;
    if (distances[k] <= radius_squared) within |= uint64_t{1} << k;
  }
  return within;
}

#if ORU_X86_VARIANTS
ORU_TARGET_AVX2 uint64_t DistancesWithinAvx2(const MinutiaColumns& points, int count, int32_t y,
                                             int32_t x, int32_t radius_squared,
                                             std::array<int32_t, kColumnLength>& distances) {
  const __m256i centre_y = _mm256_set1_epi32(y);
  const __m256i centre_x = _mm256_set1_epi32(x);
  const __m256i radius = _mm256_set1_epi32(radius_squared);
  uint64_t within = 0;
  for (int k = 0; k < count; k += 8) {
    const __m256i dy = _mm256_sub_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&points.y[k])), centre_y);
    const __m256i dx = _mm256_sub_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&points.x[k])), centre_x);
    const __m256i squared =
        _mm256_add_epi32(_mm256_mullo_epi32(dy, dy), _mm256_mullo_epi32(dx, dx));
    // An unaligned store, because distances lacks the 32-byte alignment declared for the columns.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&distances[k]), squared);
    const __m256i beyond = _mm256_cmpgt_epi32(squared, radius);
    // Inverting the lanes beyond the radius keeps the equal case inside; the 0xFF drops the ones
    // that ~ sets above the eight lanes, which would otherwise mark later minutiae.
    within |= static_cast<uint64_t>(
                  static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(beyond)) & 0xFF))
              << k;
  }
  // Padding entries may fall within the radius too, so the bits from count up are cleared: for 42,
  // bits 42 to 47. Shifting by 64 would be undefined, hence the separate case.
  return count >= 64 ? within : within & ((uint64_t{1} << count) - 1);
}
#endif

}  // namespace

uint64_t DistancesWithin(const MinutiaColumns& points, int count, int32_t y, int32_t x,
                         int32_t radius_squared, std::array<int32_t, kColumnLength>& distances,
                         Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return DistancesWithinAvx2(points, count, y, x, radius_squared, distances);
#endif
  (void)isa;
  return DistancesWithinPlain(points, count, y, x, radius_squared, distances);
}

uint64_t DistancesWithin(const MinutiaColumns& points, int count, int32_t y, int32_t x,
                         int32_t radius_squared, std::array<int32_t, kColumnLength>& distances) {
  return DistancesWithin(points, count, y, x, radius_squared, distances, ActiveIsa());
}

MinutiaColumns ColumnsOf(const MatchList& list) {
  // The braces zero the entries past list.count, so the eight-lane loads find defined values
  // there.
  MinutiaColumns columns{};
  for (int k = 0; k < list.count; ++k) {
    columns.y[k] = list.minutiae[k].y;
    columns.x[k] = list.minutiae[k].x;
    columns.direction[k] = list.minutiae[k].direction;
  }
  return columns;
}

uint64_t TurnPoints(const MinutiaColumns& points, int count, const PointTurn& turn,
                    const RegionMask& mask, int skip, TurnedColumns& turned, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return TurnPointsAvx2(points, count, turn, mask, skip, turned);
#endif
  (void)isa;
  return TurnPointsPlain(points, count, turn, mask, skip, turned);
}

uint64_t TurnPoints(const MinutiaColumns& points, int count, const PointTurn& turn,
                    const RegionMask& mask, int skip, TurnedColumns& turned) {
  return TurnPoints(points, count, turn, mask, skip, turned, ActiveIsa());
}

}  // namespace oru::match
