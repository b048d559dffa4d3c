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

// Minutiae on a lattice with one direction look alike from every minutia, so that nearly every
// pair is a candidate: the list reaches its limit of 800 and many seeds tie on their votes.
testing::Template LatticeTemplate(std::mt19937& random, int spacing, int jitter) {
  std::vector<MatchMinutia> points;
  const int direction = 1 + static_cast<int>(random() % 360);
  for (int row = 0; row < 7; ++row) {
    for (int column = 0; column < 6; ++column) {
      const int offset_y = jitter > 0 ? static_cast<int>(random() % (2 * jitter + 1)) - jitter : 0;
      const int offset_x = jitter > 0 ? static_cast<int>(random() % (2 * jitter + 1)) - jitter : 0;
      points.push_back({static_cast<int16_t>(60 + row * spacing + offset_y),
                        static_cast<int16_t>(50 + column * spacing + offset_x),
                        static_cast<int16_t>(1 + (row + column) % 2 * (random() % 2)),
                        static_cast<int16_t>(direction)});
    }
  }
  return testing::TemplateOf(points);
}

TEST(MatcherDifferential, CrowdedListsAgreeWithThePlainModel) {
  auto context = std::make_unique<MatcherContext>();
  std::mt19937 random(77);
  for (int round = 0; round < 24; ++round) {
    const int spacing = 14 + round % 4 * 4;
    const Template reference = LatticeTemplate(random, spacing, round % 3);
    const Template second = LatticeTemplate(random, spacing, (round + 1) % 3);
    ASSERT_TRUE(PrepareReference(*context, Bytes(reference)));
    for (uint16_t rotation : {0, 30, 180}) {
      for (ScoreMode mode : {ScoreMode::kFull, ScoreMode::kQuick}) {
        ASSERT_EQ(ScoreCandidate(*context, Bytes(second), rotation, mode),
                  reference::ReferenceScore(Bytes(reference), Bytes(second), rotation, mode))
            << "round " << round << " rotation " << rotation << " mode " << static_cast<int>(mode);
      }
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
