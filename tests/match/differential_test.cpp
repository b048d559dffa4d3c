// The matcher against its plain model (tests/match/reference): byte grids, byte masks and direct
// look-ups. Every score of every mode, rotation and template kind must be the model's.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "match/matcher_context.h"
#include "tests/match/match_test_util.h"
#include "tests/match/reference/reference_matcher.h"

namespace oru::match {
namespace {

using testing::Bytes;
using testing::Template;

struct Pair {
  Template reference;
  Template second;
};

// Genuine-like pairs (small and large turns), unrelated pairs, crowded model templates and
// arbitrary bytes.
std::vector<Pair> GeneratedPairs(int count) {
  std::mt19937 random(2024);
  std::vector<Pair> pairs;
  for (int k = 0; k < count; ++k) {
    switch (k % 5) {
      case 0:
      case 1: {
        const auto finger = testing::RandomFinger(random, 12 + static_cast<int>(random() % 31));
        const int turn = k % 5 == 0 ? 12 : static_cast<int>(random() % 360) - 180;
        pairs.push_back({testing::TemplateOf(finger),
                         testing::TemplateOf(testing::SecondImpression(random, finger, turn, 6))});
        break;
      }
      case 2:
        pairs.push_back({testing::TemplateOf(
                             testing::RandomFinger(random, 1 + static_cast<int>(random() % 42))),
                         testing::TemplateOf(
                             testing::RandomFinger(random, 1 + static_cast<int>(random() % 42)))});
        break;
      case 3:
        pairs.push_back({testing::ModelTemplate(random), testing::ModelTemplate(random)});
        break;
      default:
        pairs.push_back({testing::ArbitraryTemplate(random), testing::ArbitraryTemplate(random)});
        break;
    }
  }
  return pairs;
}

TEST(MatcherDifferential, ScoresAgreeWithThePlainModel) {
  auto context = std::make_unique<MatcherContext>();
  auto pair_context = std::make_unique<MatcherContext>();
  const std::vector<Pair> pairs = GeneratedPairs(400);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Pair& pair = pairs[p];
    ASSERT_TRUE(PrepareReference(*context, Bytes(pair.reference)));
    for (uint16_t rotation : {0, 1, 30, 90, 179, 180, 65535}) {
      for (ScoreMode mode : {ScoreMode::kFull, ScoreMode::kQuick}) {
        ASSERT_EQ(
            ScoreCandidate(*context, Bytes(pair.second), rotation, mode),
            reference::ReferenceScore(Bytes(pair.reference), Bytes(pair.second), rotation, mode))
            << "pair " << p << " rotation " << rotation << " mode " << static_cast<int>(mode);
      }
      ASSERT_EQ(ScorePair(*pair_context, Bytes(pair.reference), Bytes(pair.second), rotation),
                reference::ReferenceScore(Bytes(pair.reference), Bytes(pair.second), rotation,
                                          ScoreMode::kFull))
          << "pair " << p << " rotation " << rotation;
      ASSERT_EQ(
          ScoreGalleryEntry(*context, Bytes(pair.second), rotation),
          reference::ReferenceGalleryScore(Bytes(pair.reference), Bytes(pair.second), rotation))
          << "pair " << p << " rotation " << rotation;
    }
  }
}

// Genuine pairs score high, so the comparison above covers alignments and seed agreement, not
// only early zeros.
TEST(MatcherDifferential, GeneratedPairsReachEveryPathOfTheScore) {
  auto context = std::make_unique<MatcherContext>();
  int high = 0, low_nonzero = 0;
  for (const Pair& pair : GeneratedPairs(100)) {
    if (!PrepareReference(*context, Bytes(pair.reference))) continue;
    const uint16_t score = ScoreCandidate(*context, Bytes(pair.second), 180, ScoreMode::kFull);
    high += score >= 100;
    low_nonzero += score > 0 && score < 20;
  }
  EXPECT_GE(high, 20);
  EXPECT_GE(low_nonzero, 5);
}

}  // namespace
}  // namespace oru::match
