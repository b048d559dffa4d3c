// Arbitrary template bytes through every matcher stage; run under the sanitizers, any access
// outside a buffer fails the run.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "api/OruScanner.h"
#include "base/byte_order.h"
#include "match/decode_template.h"
#include "match/matcher_context.h"
#include "match/neighbourhoods.h"
#include "match/region_mask.h"
#include "template/feature_template.h"
#include "tests/match/match_test_util.h"

namespace oru::match {
namespace {

using testing::Bytes;
using testing::Template;

using testing::ArbitraryTemplate;
using testing::ModelTemplate;

TEST(MatcherRobustness, ArbitraryTemplateBytes) {
  std::mt19937 random(4242);
  auto context = std::make_unique<MatcherContext>();
  for (int round = 0; round < 60; ++round) {
    const Template reference = ArbitraryTemplate(random);
    ASSERT_TRUE(PrepareReference(*context, Bytes(reference)));
    for (int k = 0; k < 4; ++k) {
      const Template candidate = k == 0 ? reference : ArbitraryTemplate(random);
      const auto rotation = static_cast<uint16_t>(random() % 200);
      const uint16_t full = ScoreCandidate(*context, Bytes(candidate), rotation, ScoreMode::kFull);
      const uint16_t quick =
          ScoreCandidate(*context, Bytes(candidate), rotation, ScoreMode::kQuick);
      EXPECT_EQ(ScoreCandidate(*context, Bytes(candidate), rotation, ScoreMode::kFull), full);
      EXPECT_EQ(ScoreCandidate(*context, Bytes(candidate), rotation, ScoreMode::kQuick), quick);
      EXPECT_EQ(OruMatch(reference.data(), candidate.data(), 0, rotation), full >= 20 ? 0 : 1);
    }
  }
}

TEST(MatcherRobustness, CodesStayInsideTheirGridBlock) {
  std::mt19937 random(99);
  for (int round = 0; round < 300; ++round) {
    const Template feature = ArbitraryTemplate(random);
    const MatchList list = DecodeTemplate(Bytes(feature));
    NeighbourCodes codes;
    BuildNeighbourhoods(list, codes);
    for (int k = 0; k < list.count; ++k) {
      for (uint16_t code : codes[k]) {
        ASSERT_TRUE(code == kNoCode || code < kNeighbourhoodCodes) << code;
      }
    }
  }
}

TEST(MatcherRobustness, ScoresInsideTheModelStayBounded) {
  std::mt19937 random(7);
  auto context = std::make_unique<MatcherContext>();
  int nonzero = 0;
  for (int round = 0; round < 60; ++round) {
    const Template reference = ModelTemplate(random);
    ASSERT_TRUE(PrepareReference(*context, Bytes(reference)));
    for (int k = 0; k < 3; ++k) {
      const Template candidate = k == 0 ? reference : ModelTemplate(random);
      for (ScoreMode mode : {ScoreMode::kFull, ScoreMode::kQuick}) {
        const uint16_t score = ScoreCandidate(*context, Bytes(candidate), 180, mode);
        EXPECT_LE(score, 1171);
        nonzero += score > 0;
      }
    }
  }
  EXPECT_GT(nonzero, 0);
}

// Fields outside the data model are scored as given, neither rejected nor clamped.
TEST(MatcherRobustness, OutsideTheModelIsScoredAsGiven) {
  std::mt19937 random(17);
  Template feature{};
  const int count = 24;
  feature[0] = count;
  for (int k = 0; k < count; ++k) {
    const uint32_t y = 60 + random() % 160, x = 40 + random() % 160;
    const uint32_t direction = 361 + random() % 151;  // 361..511
    const uint32_t kind = 1 + random() % 2;
    const uint32_t value = (y << 23) | (x << 14) | (direction << 5) | kind;
    StoreBe32(feature.data() + templates::MinutiaOffset(k), value);
  }
  auto context = std::make_unique<MatcherContext>();
  ASSERT_TRUE(PrepareReference(*context, Bytes(feature)));
  const uint16_t self = ScoreCandidate(*context, Bytes(feature), 180, ScoreMode::kFull);
  EXPECT_GT(self, 0);
  EXPECT_EQ(OruMatch(feature.data(), feature.data(), 0, 180), self >= 20 ? 0 : 1);
}

TEST(MatcherRobustness, ArbitraryGalleries) {
  std::mt19937 random(1234);
  for (int round = 0; round < 10; ++round) {
    std::vector<uint8_t> gallery(20 * 256);
    for (uint8_t& byte : gallery) byte = static_cast<uint8_t>(random());
    const Template probe = ArbitraryTemplate(random);
    const int32_t result = OruMatchNEx(probe.data(), gallery.data(), 20, 0, 180);
    EXPECT_GE(result, -1);
    EXPECT_LT(result, 20);
  }
}

}  // namespace
}  // namespace oru::match
