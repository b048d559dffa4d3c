#include "match/matcher_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "base/byte_order.h"
#include "template/feature_template.h"
#include "tests/match/match_test_util.h"
#include "tests/template/hex_table.h"

namespace oru::match {
namespace {

using testing::Bytes;
using testing::Template;

struct GoldenRow {
  Template reference;
  Template candidate;
  uint16_t max_rotation;
  int full;
};

std::vector<GoldenRow> GoldenRows() {
  std::vector<GoldenRow> rows;
  for (const auto& row : oru::testing::ReadTable(ORU_MATCH_TEST_DATA "/scores.tsv")) {
    rows.push_back(GoldenRow{oru::testing::TemplateFromHex(row.at(0)),
                             oru::testing::TemplateFromHex(row.at(1)),
                             static_cast<uint16_t>(std::stoul(row.at(2))), std::stoi(row.at(3))});
  }
  return rows;
}

TEST(LevelThreshold, Table) {
  const int expected[] = {20, 25, 30, 35, 42, 50, 58, 65, 70, 75};
  for (int16_t level = 0; level < 10; ++level) EXPECT_EQ(LevelThreshold(level), expected[level]);
  EXPECT_EQ(LevelThreshold(10), 50);
  EXPECT_EQ(LevelThreshold(12), 50);
  EXPECT_EQ(LevelThreshold(-1), 50);
  EXPECT_EQ(LevelThreshold(32767), 50);
}

// OruMatch decides by the full score against each level's threshold, the same as the C++ API
// with a context of its own; a score equal to the threshold is a match.
TEST(MatcherContext, VerificationAgreesWithTheExportAtEveryLevel) {
  const std::vector<GoldenRow> rows = GoldenRows();
  auto context = std::make_unique<MatcherContext>();
  int at_threshold = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const GoldenRow& row = rows[n];
    std::vector<int16_t> levels;
    for (int16_t level = 0; level < 10; ++level) {
      if (row.full == LevelThreshold(level)) {
        levels = {level, static_cast<int16_t>(level + 1)};
        ++at_threshold;
      }
    }
    if (levels.empty() && n % 7 == 0) levels = {0, 5, 9};
    for (int16_t level : levels) {
      const int expected = row.full >= LevelThreshold(level) ? 0 : 1;
      ASSERT_EQ(OruMatch(row.reference.data(), row.candidate.data(), level, row.max_rotation),
                expected)
          << "row " << n << " level " << level;
      const Decision decision = VerifyTemplates(*context, Bytes(row.reference),
                                                Bytes(row.candidate), level, row.max_rotation);
      ASSERT_EQ(decision == Decision::kMatch ? 0 : 1, expected) << "row " << n;
    }
  }
  EXPECT_GT(at_threshold, 0) << "no row scores exactly at a threshold";
}

// A probe prepared once ranks a gallery the same way as OruMatchNEx: quick screen, full score
// for entries that reach 20, lowest index on ties.
TEST(MatcherContext, PreparedProbeSearchesLikeTheExport) {
  const std::vector<GoldenRow> rows = GoldenRows();
  std::map<Template, std::vector<Template>> candidates_of;
  for (const GoldenRow& row : rows) candidates_of[row.reference].push_back(row.candidate);
  auto context = std::make_unique<MatcherContext>();
  int searches = 0, found = 0;
  for (const auto& [probe, candidates] : candidates_of) {
    if (candidates.size() < 2) continue;
    std::vector<uint8_t> gallery;
    for (const Template& candidate : candidates) {
      gallery.insert(gallery.end(), candidate.begin(), candidate.end());
    }
    const auto count = static_cast<uint32_t>(candidates.size());
    ASSERT_TRUE(PrepareReference(*context, Bytes(probe)));
    uint16_t best = 0;
    int64_t best_index = -1;
    for (uint32_t g = 0; g < count; ++g) {
      const uint16_t score = ScoreGalleryEntry(
          *context, std::span<const uint8_t, 255>(gallery.data() + 256 * g, 255), 180);
      if (score > best) {
        best = score;
        best_index = g;
      }
    }
    for (int16_t level : {0, 6}) {
      const int64_t expected = best >= LevelThreshold(level) ? best_index : -1;
      EXPECT_EQ(SearchGallery(*context, Bytes(probe), gallery.data(), count, level, 180), expected);
      EXPECT_EQ(OruMatchNEx(probe.data(), gallery.data(), count, level, 180), expected);
      ++searches;
      found += expected >= 0;
    }
  }
  EXPECT_GT(searches, 20);
  EXPECT_GT(found, 0);
}

// The same angles written past a full turn (every direction up to 151 raised by 360): templates
// outside the data model that the decoder admits, whose direction differences fold below 0 and
// whose pairs then score more than any in-model pair.
Template DirectionsPastAFullTurn(const Template& original) {
  Template raised = original;
  const int count = std::min<int>(raised[0], kMaxMinutiae);
  for (int m = 0; m < count; ++m) {
    Minutia minutia = templates::ReadMinutia(Bytes(raised), m);
    if (minutia.direction <= 151) minutia.direction = static_cast<int16_t>(minutia.direction + 360);
    StoreBe32(raised.data() + templates::MinutiaOffset(m), templates::PackMinutia(minutia));
  }
  return raised;
}

// A search that only needs scores above a bound may get 0 for an entry, and only for one whose
// score is no higher; everything above the bound comes exactly. Bounds at, just under and just
// over each exact score, and far under it, where no entry may be given up; the test data's pairs,
// and the same with directions past a full turn on either side.
TEST(MatcherContext, BoundedScoresGiveUpOnlyWhatCannotMatter) {
  std::vector<GoldenRow> rows = GoldenRows();
  const std::size_t in_model = rows.size();
  for (std::size_t n = 0; n < in_model; n += 2) {
    GoldenRow raised = rows[n];
    (n % 4 == 0 ? raised.candidate : raised.reference) =
        DirectionsPastAFullTurn(n % 4 == 0 ? raised.candidate : raised.reference);
    rows.push_back(raised);
  }
  auto context = std::make_unique<MatcherContext>();
  int given_up = 0, exact_above = 0;
  for (const GoldenRow& row : rows) {
    if (!PrepareReference(*context, Bytes(row.reference))) continue;
    const uint16_t exact = ScoreGalleryEntry(*context, Bytes(row.candidate), row.max_rotation);
    for (int offset : {-200, -20, -1, 0, 1, 20, 200}) {
      const int bound = exact + offset;
      if (bound < 1 || bound > 0xFFFF) continue;
      const uint16_t bounded = ScoreGalleryEntry(*context, Bytes(row.candidate), row.max_rotation,
                                                 static_cast<uint16_t>(bound));
      if (exact > bound) {
        ASSERT_EQ(bounded, exact) << "bound " << bound;
        ++exact_above;
      } else {
        ASSERT_TRUE(bounded == exact || bounded == 0) << "bound " << bound << " gave " << bounded;
        given_up += bounded != exact;
      }
    }
  }
  EXPECT_GT(exact_above, 100);
  EXPECT_GT(given_up, 100) << "the bound never spares an alignment";
}

}  // namespace
}  // namespace oru::match
