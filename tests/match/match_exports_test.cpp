#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "api/oru_extras.h"
#include "tests/match/match_test_util.h"
#include "tests/template/hex_table.h"

namespace oru::match {
namespace {

using testing::MakeTemplate;
using testing::Template;

const Template kFive = testing::kFiveMinutiae;

// The rotation example: a template and the same minutiae one degree less.
const Template kRotationReference = MakeTemplate(
    {{100, 100, 1, 0}, {120, 130, 2, 40}, {150, 90, 1, 80}, {90, 160, 2, 120}, {170, 140, 1, 200}});
const Template kRotationTurned = MakeTemplate({{100, 100, 1, 359},
                                               {120, 130, 2, 39},
                                               {150, 90, 1, 79},
                                               {90, 160, 2, 119},
                                               {170, 140, 1, 199}});

std::vector<uint8_t> Gallery(const std::vector<Template>& entries) {
  std::vector<uint8_t> gallery;
  for (const Template& entry : entries) gallery.insert(gallery.end(), entry.begin(), entry.end());
  return gallery;
}

TEST(OruMatch, NullAndUnusableTemplates) {
  EXPECT_EQ(OruMatch(nullptr, kFive.data(), 0, 180), 2);
  EXPECT_EQ(OruMatch(kFive.data(), nullptr, 0, 180), 2);
  for (uint8_t count : {0, 43, 255}) {
    Template unusable = kFive;
    unusable[0] = count;
    EXPECT_EQ(OruMatch(unusable.data(), kFive.data(), 0, 180), 1) << int{count};
    EXPECT_EQ(OruMatch(kFive.data(), unusable.data(), 0, 180), 1) << int{count};
  }
}

TEST(OruMatch, FiveMinutiaeSelfScoreAgainstLevels) {
  for (int32_t level = 0; level <= 9; ++level) {
    EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), level, 180), level <= 3 ? 0 : 1) << level;
  }
}

TEST(OruMatch, OnlyLowSixteenBitsOfLevelAndRotationCount) {
  // Score 36: level 65536 acts as 0 (threshold 20), 65539 as 3 (35), 65540 as 4 (42); levels
  // 12 and -1 use 50.
  EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), 65536, 180), 0);
  EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), 65539, 180), 0);
  EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), 65540, 180), 1);
  EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), 12, 180), 1);
  EXPECT_EQ(OruMatch(kFive.data(), kFive.data(), -1, 180), 1);
  // Full scores 0 at rotation 0 and 107 at rotation 2.
  EXPECT_EQ(OruMatch(kRotationReference.data(), kRotationTurned.data(), 9, 0), 1);
  EXPECT_EQ(OruMatch(kRotationReference.data(), kRotationTurned.data(), 9, 65536), 1);
  EXPECT_EQ(OruMatch(kRotationReference.data(), kRotationTurned.data(), 9, 65538), 0);
  EXPECT_EQ(OruMatch(kRotationReference.data(), kRotationTurned.data(), 9, 2), 0);
}

TEST(OruMatchNEx, NullPointersCountsAndUnusableProbes) {
  const std::vector<uint8_t> gallery = Gallery({kFive});
  EXPECT_EQ(OruMatchNEx(nullptr, gallery.data(), 1, 0, 180), -2);
  EXPECT_EQ(OruMatchNEx(kFive.data(), nullptr, 0, 0, 180), -2);
  EXPECT_EQ(OruMatchN(kFive.data(), nullptr, 0, 0, 180), -2);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 0, 0, 180), -1);
  for (uint8_t count : {0, 43}) {
    Template probe = kFive;
    probe[0] = count;
    EXPECT_EQ(OruMatchNEx(probe.data(), gallery.data(), 1, 0, 180), -1) << int{count};
  }
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 1, 3, 180), 0);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 1, 4, 180), -1);
  EXPECT_EQ(OruMatchN(kFive.data(), gallery.data(), 1, 3, 180), 0);
}

TEST(OruMatchNEx, UnusableEntriesAreSkipped) {
  std::vector<Template> entries;
  for (uint8_t count : {0, 43, 255}) {
    Template entry = kFive;
    entry[0] = count;
    entries.push_back(entry);
  }
  std::vector<uint8_t> gallery = Gallery(entries);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 3, 0, 180), -1);
  entries.push_back(kFive);
  gallery = Gallery(entries);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 4, 0, 180), 3);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 3, 0, 180), -1) << "best entry beyond count";
}

TEST(OruMatchNEx, EqualBestScoresReturnTheLowerIndex) {
  // A copy that differs only in bytes that are not read (byte 255, slots beyond the count).
  Template junk_copy = kFive;
  junk_copy[255] = 0x77;
  for (int k = 1 + 4 * 5; k < 255; ++k) junk_copy[k] = static_cast<uint8_t>(k);
  const Template weaker = kRotationReference;
  const std::vector<uint8_t> gallery = Gallery({weaker, junk_copy, kFive, junk_copy});
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 4, 0, 180), 1);
  const std::vector<uint8_t> reversed = Gallery({weaker, kFive, junk_copy});
  EXPECT_EQ(OruMatchNEx(kFive.data(), reversed.data(), 3, 0, 180), 1);
}

TEST(OruMatchNEx, CountBeyondSixteenBits) {
  // 65,537 entries: zero templates, then a copy of the probe at index 65,536.
  std::vector<uint8_t> gallery(65'537u * 256u, 0);
  std::copy(kFive.begin(), kFive.end(), gallery.begin() + 65'536u * 256u);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 65'537, 0, 180), 65'536);
  EXPECT_EQ(OruMatchNEx(kFive.data(), gallery.data(), 65'536, 0, 180), -1);
  EXPECT_EQ(OruMatchN(kFive.data(), gallery.data(), 65'537, 0, 180), -1) << "searches 1 entry";
  // A copy at index 1 is reached by OruMatchN with count 65,538 (low 16 bits: 2).
  std::copy(kFive.begin(), kFive.end(), gallery.begin() + 256);
  EXPECT_EQ(OruMatchN(kFive.data(), gallery.data(), 65'538, 0, 180), 1);
  EXPECT_EQ(OruMatchN(kFive.data(), gallery.data(), 65'536, 0, 180), -1) << "searches none";
}

// One-to-many searches with known results, among them an entry whose quick score is exactly 19
// (its full score would be 51): it is never scored in the full mode.
TEST(OruMatchNEx, GoldenSearches) {
  const auto rows = oru::testing::ReadTable(ORU_MATCH_TEST_DATA "/galleries.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    const Template probe = oru::testing::TemplateFromHex(row.at(0));
    std::vector<uint8_t> gallery;
    for (const auto& line : oru::testing::ReadTable(ORU_MATCH_TEST_DATA "/" + row.at(1) + ".tsv")) {
      const Template entry = oru::testing::TemplateFromHex(line.at(0));
      gallery.insert(gallery.end(), entry.begin(), entry.end());
    }
    const auto count = static_cast<uint32_t>(std::stoul(row.at(2)));
    const auto level = static_cast<int32_t>(std::stol(row.at(3)));
    const auto rotation = static_cast<int32_t>(std::stol(row.at(4)));
    const int expected = std::stoi(row.at(5));
    EXPECT_EQ(OruMatchNEx(probe.data(), gallery.data(), count, level, rotation), expected)
        << row.at(7);
    EXPECT_EQ(OruMatchN(probe.data(), gallery.data(), count, level, rotation), expected)
        << row.at(7);
  }
}

#if !defined(_WIN32)
TEST(OruScoreTemplates, ScoresOfBothModes) {
  EXPECT_EQ(OruScoreTemplates(kFive.data(), kFive.data(), 180, 0), 36);
  EXPECT_EQ(OruScoreTemplates(kFive.data(), kFive.data(), 180, 1), 36);
  EXPECT_EQ(OruScoreTemplates(kRotationReference.data(), kRotationTurned.data(), 1, 0), 56);
  EXPECT_EQ(OruScoreTemplates(kRotationReference.data(), kRotationTurned.data(), 65538, 0), 107);
  EXPECT_EQ(OruScoreTemplates(kFive.data(), kFive.data(), 180, 2), -1);
  EXPECT_EQ(OruScoreTemplates(nullptr, kFive.data(), 180, 0), -2);
  EXPECT_EQ(OruScoreTemplates(kFive.data(), nullptr, 180, 0), -2);
  Template unusable = kFive;
  unusable[0] = 43;
  EXPECT_EQ(OruScoreTemplates(unusable.data(), kFive.data(), 180, 0), 0);
  EXPECT_EQ(OruScoreTemplates(kFive.data(), unusable.data(), 180, 0), 0);
}
#endif

}  // namespace
}  // namespace oru::match
