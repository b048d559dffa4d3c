#include "match/score_templates.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "match/matcher_context.h"
#include "tests/match/match_test_util.h"
#include "tests/template/hex_table.h"

namespace oru::match {
namespace {

using testing::Bytes;
using testing::MakeTemplate;
using testing::Template;

struct Scores {
  int full;
  int quick;
};

Scores Score(const Template& reference, const Template& candidate, uint16_t max_rotation) {
  auto context = std::make_unique<MatcherContext>();
  EXPECT_TRUE(PrepareReference(*context, Bytes(reference)));
  return Scores{ScoreCandidate(*context, Bytes(candidate), max_rotation, ScoreMode::kFull),
                ScoreCandidate(*context, Bytes(candidate), max_rotation, ScoreMode::kQuick)};
}

TEST(ScoreTemplates, FiveMinutiaeAgainstThemselves) {
  const Scores scores = Score(testing::kFiveMinutiae, testing::kFiveMinutiae, 180);
  EXPECT_EQ(scores.full, 36);
  EXPECT_EQ(scores.quick, 36);
}

TEST(ScoreTemplates, RotationLimitAcrossZeroDegrees) {
  const Template reference = MakeTemplate({{100, 100, 1, 0},
                                           {120, 130, 2, 40},
                                           {150, 90, 1, 80},
                                           {90, 160, 2, 120},
                                           {170, 140, 1, 200}});
  const Template turned = MakeTemplate({{100, 100, 1, 359},
                                        {120, 130, 2, 39},
                                        {150, 90, 1, 79},
                                        {90, 160, 2, 119},
                                        {170, 140, 1, 199}});
  struct Case {
    uint16_t max_rotation;
    int full;
  };
  // With 1 degree the pair of directions 0 and 359 is not a candidate: 360 degrees fall short of
  // a whole 32-bit turn.
  const Case cases[] = {{0, 0}, {1, 56}, {2, 107}, {3, 107}, {180, 107}};
  for (const Case& c : cases) {
    EXPECT_EQ(Score(reference, turned, c.max_rotation).full, c.full) << c.max_rotation;
  }
}

TEST(ScoreTemplates, UnpreparedOrUnusableGivesZero) {
  auto context = std::make_unique<MatcherContext>();
  EXPECT_EQ(ScoreCandidate(*context, Bytes(testing::kFiveMinutiae), 180, ScoreMode::kFull), 0);
  Template empty{};
  EXPECT_FALSE(PrepareReference(*context, Bytes(empty)));
  EXPECT_EQ(ScoreCandidate(*context, Bytes(testing::kFiveMinutiae), 180, ScoreMode::kFull), 0);
  ASSERT_TRUE(PrepareReference(*context, Bytes(testing::kFiveMinutiae)));
  Template too_many = testing::kFiveMinutiae;
  too_many[0] = 43;
  EXPECT_EQ(ScoreCandidate(*context, Bytes(too_many), 180, ScoreMode::kFull), 0);
}

// Exact full and quick scores of structured random templates and edge cases: rotation limits,
// 800 candidates, six seeds, 200 pairs, pair removal through removed pairs, equal pair scores,
// rows 280..295 outside the mask, the quick re-score and its screen at 20.
TEST(ScoreTemplates, GoldenScores) {
  const auto rows = oru::testing::ReadTable(ORU_MATCH_TEST_DATA "/scores.tsv");
  ASSERT_GT(rows.size(), 700u);
  auto context = std::make_unique<MatcherContext>();
  std::map<std::string, int> differ;
  std::map<std::string, int> rows_of_group;
  std::string last_reference;
  for (const auto& row : rows) {
    ++rows_of_group[row.at(5).substr(0, row.at(5).find('+'))];
    const Template reference = oru::testing::TemplateFromHex(row.at(0));
    const Template candidate = oru::testing::TemplateFromHex(row.at(1));
    const auto max_rotation = static_cast<uint16_t>(std::stoul(row.at(2)));
    if (row.at(0) != last_reference) {
      ASSERT_TRUE(PrepareReference(*context, Bytes(reference)));
      last_reference = row.at(0);
    }
    const int full = ScoreCandidate(*context, Bytes(candidate), max_rotation, ScoreMode::kFull);
    const int quick = ScoreCandidate(*context, Bytes(candidate), max_rotation, ScoreMode::kQuick);
    EXPECT_EQ(full, std::stoi(row.at(3))) << row.at(5) << " full, rotation " << max_rotation;
    EXPECT_EQ(quick, std::stoi(row.at(4))) << row.at(5) << " quick, rotation " << max_rotation;
    if (full != std::stoi(row.at(3)) || quick != std::stoi(row.at(4))) ++differ[row.at(5)];
  }
  EXPECT_TRUE(differ.empty());
  // The cases the table must keep: candidate and seed limits, rotation limits, the mask rows,
  // seed agreement, kept-pair weighting, pair removal, ties and the quick screen.
  for (const char* group :
       {"c.cands3", "c.cands4", "c.noseed",  "c.rot0",          "c.outside-mask", "c.oneseed",
        "c.agree",  "c.k2",     "c.chain",   "c.tie",           "c.five-self",    "c.rot-example",
        "c.thin",   "c.nb25",   "c.samepos", "c.fields",        "b.lattice",      "b.groups",
        "b.low",    "b.dir360", "b.quick20", "b.quick-rescore", "b.rotlimit"}) {
    EXPECT_GT(rows_of_group[group], 0) << group;
  }
}

}  // namespace
}  // namespace oru::match
