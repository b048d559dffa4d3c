#include "match/aligned_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/int_math.h"
#include "match/match_tables.h"

namespace oru::match {
namespace {

int16_t Field(std::mt19937& random) { return static_cast<int16_t>(random() % 512); }

// Every instruction set finds exactly the pairs that the one-pair model accepts, and sums the
// positive pair and near scores of exactly those: lists of every length around the word and step
// boundaries, half of the R minutiae placed near their turned Q minutia (so that both tests
// decide), directions over the whole decoded range (so that differences fold below 0), seeds near
// and far, sets with holes.
TEST(AlignedPairs, EveryInstructionSetAgreesWithThePairModel) {
  std::mt19937 random(11);
  constexpr std::array<int, 12> kEdgeCounts{0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 799, 800};
  for (int round = 0; round < 1'500; ++round) {
    const int phi = static_cast<int>(random() % 360);
    const Q9Turn q9 = Q9CosSin(phi);
    const PointTurn turn{phi,           q9.c9,         round % 5 == 0 ? -q9.s9 : q9.s9,
                         Field(random), Field(random), Field(random),
                         Field(random)};
    const int32_t tolerance = round % 2 == 0 ? 12 : 13;
    CandidatePairs pairs;
    pairs.count = round < static_cast<int>(kEdgeCounts.size())
                      ? kEdgeCounts[round]
                      : static_cast<int>(random() % (kMaxCandidatePairs + 1));
    std::vector<bool> expected(pairs.count);
    AlignedPairSums expected_sums;
    const uint64_t seconds = round % 3 == 0 ? ~uint64_t{0} : (uint64_t{random()} << 32 | random());
    const uint64_t references =
        round % 4 == 0 ? ~uint64_t{0} : (uint64_t{random()} << 32 | random());
    for (int k = 0; k < pairs.count; ++k) {
      const int i = static_cast<int>(random() % kMaxMinutiae);
      const int j = static_cast<int>(random() % kMaxMinutiae);
      pairs.reference_index[k] = static_cast<int16_t>(i);
      pairs.second_index[k] = static_cast<int16_t>(j);
      pairs.second_y[k] = Field(random);
      pairs.second_x[k] = Field(random);
      pairs.second_direction[k] = Field(random);
      pairs.same_kind[k] = static_cast<int16_t>(random() % 2);
      const int32_t dx = pairs.second_x[k] - turn.from_x;
      const int32_t dy = pairs.second_y[k] - turn.from_y;
      const int32_t y =
          static_cast<int32_t>(ShiftRightArith(turn.s9 * dx + turn.c9 * dy, 9)) + turn.to_y;
      const int32_t x =
          static_cast<int32_t>(ShiftRightArith(turn.c9 * dx - turn.s9 * dy, 9)) + turn.to_x;
      int direction = pairs.second_direction[k] + turn.phi;
      if (direction >= 360) direction -= 360;
      if (random() % 2 == 0) {
        const auto near = [&](int32_t value, int spread) {
          return static_cast<int16_t>(std::clamp(
              value + static_cast<int32_t>(random() % (2 * spread + 1)) - spread, 0, 511));
        };
        pairs.reference_y[k] = near(y, 15);
        pairs.reference_x[k] = near(x, 15);
        pairs.reference_direction[k] = near(direction, 16);
      } else {
        pairs.reference_y[k] = Field(random);
        pairs.reference_x[k] = Field(random);
        pairs.reference_direction[k] = Field(random);
      }
      const int32_t ey = pairs.reference_y[k] - y, ex = pairs.reference_x[k] - x;
      const int angle = FoldedDifference(Wrap16(pairs.reference_direction[k] - direction));
      expected[k] = ((seconds >> j) & 1u) != 0 && ((references >> i) & 1u) != 0 &&
                    ey * ey + ex * ex <= tolerance * tolerance && angle <= tolerance;
      if (!expected[k]) continue;
      const int pair_score = kPairBase -
                             FloorDiv32((kIntRoot169[ey * ey + ex * ex] + angle) * 5, 4) +
                             (pairs.same_kind[k] != 0 ? kSameKindBonus : 0);
      const auto squared = [](int32_t dy, int32_t dx) { return dy * dy + dx * dx; };
      const bool near =
          std::min(squared(pairs.reference_y[k] - turn.to_y, pairs.reference_x[k] - turn.to_x),
                   squared(y - turn.to_y, x - turn.to_x)) <= kNearRadiusSquared;
      expected_sums.pair_sum += std::max(pair_score, 0);
      expected_sums.near_sum += near ? std::max(pair_score, 0) : 0;
      ++expected_sums.count;
    }
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      CandidateBits found;
      found.fill(0x5A5A5A5A5A5A5A5Au);
      FindAlignedPairs(pairs, turn, seconds, references, tolerance, found, static_cast<Isa>(isa));
      const int words = CandidateWords(pairs.count);
      for (int k = 0; k < words * 64; ++k) {
        const bool bit = ((found[k / 64] >> (k % 64)) & 1u) != 0;
        ASSERT_EQ(bit, k < pairs.count && expected[k])
            << "round " << round << " isa " << isa << " candidate " << k;
      }
      for (std::size_t word = words; word < found.size(); ++word) {
        ASSERT_EQ(found[word], 0x5A5A5A5A5A5A5A5Au) << "round " << round << " word " << word;
      }
      const AlignedPairSums sums =
          SumAlignedPairs(pairs, turn, seconds, references, tolerance, static_cast<Isa>(isa));
      ASSERT_EQ(sums.count, expected_sums.count) << "round " << round << " isa " << isa;
      ASSERT_EQ(sums.pair_sum, expected_sums.pair_sum) << "round " << round << " isa " << isa;
      ASSERT_EQ(sums.near_sum, expected_sums.near_sum) << "round " << round << " isa " << isa;
    }
  }
}

}  // namespace
}  // namespace oru::match
