// Finger and minutia qualities through both records: written where the layouts keep them, read
// back beside the minutiae they belong to, and refused above 100.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "tests/interchange/record_builder.h"

namespace oru::interchange {
namespace {

using testing::AssembleMinutiae;
using testing::Bytes;
using testing::kFormats;
using testing::RandomMinutiae;
using testing::Template;

ExportOptions WithQualities(int count, int seed) {
  ExportOptions options;
  options.finger_quality = static_cast<uint8_t>(seed % 101);
  for (int k = 0; k < count; ++k) {
    options.minutia_quality[k] = static_cast<uint8_t>(1 + (k * 37 + seed) % 100);
  }
  return options;
}

TEST(QualityFields, WrittenInEachViewAndMinutiaAndReadBack) {
  std::mt19937 random(378);
  for (int round = 0; round < 40; ++round) {
    const int count = 1 + round % 42;
    const Template feature = AssembleMinutiae(RandomMinutiae(random, count));
    const ExportOptions options = WithQualities(feature[0], round);
    for (const RecordFormat format : kFormats) {
      const ExportedRecord record = ToFingerMinutiaeRecord(Bytes(feature), format, options);
      ASSERT_TRUE(record.ok()) << record.message;
      const std::size_t view =
          format == RecordFormat::kIso19794 ? kIsoHeaderBytes : kAnsiHeaderBytes;
      EXPECT_EQ(record.bytes[view + 2], options.finger_quality);
      for (int k = 0; k < feature[0]; ++k) {
        EXPECT_EQ(record.bytes[view + kViewHeaderBytes + kRecordMinutiaBytes * k + 5],
                  options.minutia_quality[k]);
      }
      const ImportedRecord back = FromFingerMinutiaeRecord(record.bytes);
      ASSERT_TRUE(back.ok()) << back.message;
      EXPECT_EQ(back.finger_quality, options.finger_quality);
      EXPECT_EQ(back.minutia_quality, options.minutia_quality) << "round " << round;
    }
  }
}

TEST(QualityFields, QualitiesFollowTheirMinutiaeWhenSomeAreDropped) {
  // 50 minutiae on a grid, each with its record index + 1 as quality: the import drops 8 beyond
  // the limit, and every kept minutia must carry its own quality.
  std::vector<testing::RecordMinutia> minutiae;
  for (unsigned k = 0; k < 50; ++k) {
    minutiae.push_back({.type = 2,
                        .x = 20 + 20 * (k % 10),
                        .y = 30 + 45 * (k / 10),
                        .angle = 64,
                        .quality = static_cast<uint8_t>(k + 1)});
  }
  for (const RecordFormat format : kFormats) {
    testing::RecordLayout layout;
    layout.format = format;
    layout.views.push_back(testing::MakeView(minutiae));
    layout.views[0].finger_quality = 77;
    const ImportedRecord back = FromFingerMinutiaeRecord(testing::BuildRecord(layout));
    ASSERT_TRUE(back.ok()) << back.message;
    ASSERT_EQ(back.dropped_over_limit, 8);
    EXPECT_EQ(back.finger_quality, 77);
    for (int k = 0; k < back.feature[0]; ++k) {
      const Minutia kept = templates::ReadMinutia(
          std::span<const uint8_t, kTemplateBytes>(back.feature.data(), kTemplateBytes), k);
      const testing::RecordMinutia& source = minutiae[back.minutia_quality[k] - 1];
      EXPECT_EQ(kept.column, 255 - static_cast<int>(source.x)) << k;
      EXPECT_EQ(kept.row, 295 - static_cast<int>(source.y)) << k;
    }
    for (int k = back.feature[0]; k < kMaxMinutiae; ++k) EXPECT_EQ(back.minutia_quality[k], 0);
  }
}

TEST(QualityFields, QualitiesAbove100AreRefused) {
  std::mt19937 random(1);
  const Template feature = AssembleMinutiae(RandomMinutiae(random, 5));
  struct Case {
    const char* description;
    ExportOptions options;
  };
  ExportOptions finger;
  finger.finger_quality = 101;
  ExportOptions minutia;
  minutia.minutia_quality[3] = 200;
  for (const Case& c : {Case{"finger quality 101", finger}, Case{"minutia quality 200", minutia}}) {
    for (const RecordFormat format : kFormats) {
      const ExportedRecord record = ToFingerMinutiaeRecord(Bytes(feature), format, c.options);
      EXPECT_EQ(record.error, InterchangeError::kInvalidOption) << c.description;
      EXPECT_TRUE(record.bytes.empty()) << c.description;
      EXPECT_FALSE(record.message.empty()) << c.description;
    }
  }
}

}  // namespace
}  // namespace oru::interchange
