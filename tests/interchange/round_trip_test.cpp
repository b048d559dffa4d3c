// Templates through the records and back, records that match the template they came from, and
// damaged records that must fail cleanly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "api/OruScanner.h"
#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "interchange/standard_frame.h"
#include "match/decode_template.h"
#include "sim/synthetic_finger.h"
#include "tests/interchange/record_builder.h"

namespace oru::interchange {
namespace {

using testing::AssembleMinutiae;
using testing::Bytes;
using testing::kFormats;
using testing::RandomMinutiae;
using testing::Template;

Template RoundTrip(const Template& feature, RecordFormat format, EndingPlacement placement) {
  ExportOptions export_options;
  export_options.ending_placement = placement;
  const ExportedRecord record = ToFingerMinutiaeRecord(Bytes(feature), format, export_options);
  EXPECT_TRUE(record.ok()) << record.message;
  ImportOptions import_options;
  import_options.ending_placement = placement;
  const ImportedRecord result = FromFingerMinutiaeRecord(record.bytes, import_options);
  EXPECT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.format, format);
  return result.feature;
}

int CircularDifference(int a, int b) {
  const int difference = std::abs(a - b) % 360;
  return std::min(difference, 360 - difference);
}

TEST(RoundTrip, DetectedPositionsComeBackWithinTheAngleStep) {
  std::mt19937 random(19794);
  for (int round = 0; round < 200; ++round) {
    const Template feature = AssembleMinutiae(RandomMinutiae(random, round % 43));
    const match::MatchList original = match::DecodeTemplate(Bytes(feature));
    for (const RecordFormat format : kFormats) {
      const Template back = RoundTrip(feature, format, EndingPlacement::kDetected);
      const match::MatchList list = match::DecodeTemplate(Bytes(back));
      ASSERT_EQ(list.count, original.count);
      for (int k = 0; k < list.count; ++k) {
        const match::MatchMinutia& a = original.minutiae[k];
        const match::MatchMinutia& b = list.minutiae[k];
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.y, a.y);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_GE(b.direction, 1);
        EXPECT_LE(b.direction, 360);
        if (format == RecordFormat::kIso19794) {
          EXPECT_LE(CircularDifference(b.direction, a.direction), 1) << a.direction;
        } else {
          // An odd standard angle goes up to the next even one.
          const int degrees = StandardAngle(a.direction);
          EXPECT_EQ(b.direction, TemplateDirection(degrees + degrees % 2)) << a.direction;
        }
      }
      // A template that came from a record is a fixed point of the round trip.
      EXPECT_EQ(RoundTrip(back, format, EndingPlacement::kDetected), back);
    }
  }
}

TEST(RoundTrip, ValleyForkPlacementComesBackWithinAPixel) {
  std::mt19937 random(378);
  for (int round = 0; round < 100; ++round) {
    const Template feature = AssembleMinutiae(RandomMinutiae(random, 1 + round % 42));
    const match::MatchList original = match::DecodeTemplate(Bytes(feature));
    for (const RecordFormat format : kFormats) {
      const match::MatchList list =
          match::DecodeTemplate(Bytes(RoundTrip(feature, format, EndingPlacement::kValleyFork)));
      ASSERT_EQ(list.count, original.count);
      for (int k = 0; k < list.count; ++k) {
        // The shift back follows the record's angle, which may differ by a degree.
        EXPECT_LE(std::abs(list.minutiae[k].x - original.minutiae[k].x), 1);
        EXPECT_LE(std::abs(list.minutiae[k].y - original.minutiae[k].y), 1);
        if (original.minutiae[k].kind == kBifurcation) {
          EXPECT_EQ(list.minutiae[k].x, original.minutiae[k].x);
          EXPECT_EQ(list.minutiae[k].y, original.minutiae[k].y);
        }
      }
    }
  }
}

TEST(RoundTrip, ImportedRecordsMatchTheirTemplateAtLevelFive) {
  std::mt19937 random(5);
  for (int round = 0; round < 24; ++round) {
    const Template feature = AssembleMinutiae(RandomMinutiae(random, 12 + round * 30 / 23));
    ASSERT_EQ(OruMatch(feature.data(), feature.data(), 5, 180), 0) << "round " << round;
    for (const RecordFormat format : kFormats) {
      const ExportedRecord record = ToFingerMinutiaeRecord(Bytes(feature), format);
      const ImportedRecord result = FromFingerMinutiaeRecord(record.bytes);
      ASSERT_TRUE(result.ok()) << result.message;
      EXPECT_EQ(OruMatch(feature.data(), result.feature.data(), 5, 180), 0)
          << FormatName(format) << ", round " << round << ", " << int{feature[0]} << " minutiae";
      EXPECT_EQ(OruMatch(result.feature.data(), feature.data(), 5, 180), 0)
          << FormatName(format) << ", round " << round << ", imported as the reference";
    }
  }
}

// Templates extracted from synthetic impressions, through each record and back.
TEST(RoundTrip, ExtractedTemplatesMatchTheirRecordsAtLevelFive) {
  int checked = 0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const sim::MasterFinger finger = sim::MakeMasterFinger(seed);
    for (uint32_t impression = 0; impression < 2; ++impression) {
      const std::vector<uint8_t> image = sim::MakeImpression(finger, impression);
      Template feature{};
      OruProcess(image.data(), feature.data(), nullptr, 0, 0, 100);
      if (feature[0] < 12) continue;
      ++checked;
      for (const RecordFormat format : kFormats) {
        const ImportedRecord result =
            FromFingerMinutiaeRecord(ToFingerMinutiaeRecord(Bytes(feature), format).bytes);
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_EQ(result.feature[0], feature[0]);
        EXPECT_EQ(OruMatch(feature.data(), result.feature.data(), 5, 180), 0)
            << FormatName(format) << ", finger " << seed << ", impression " << impression;
      }
    }
  }
  EXPECT_GE(checked, 4) << "most synthetic impressions give 12 or more minutiae";
}

// Whatever a damaged record holds, an import either fails with a reason or gives a template
// inside the data model.
void ExpectCleanOutcome(const std::vector<uint8_t>& bytes, const char* what) {
  const std::vector<uint8_t> exact(bytes);
  const ImportedRecord result = FromFingerMinutiaeRecord(exact);
  if (!result.ok()) {
    EXPECT_FALSE(result.message.empty()) << what;
    EXPECT_EQ(result.feature, Template{}) << what;
    return;
  }
  ASSERT_LE(result.feature[0], kMaxMinutiae) << what;
  const match::MatchList list = match::DecodeTemplate(Bytes(result.feature));
  for (int k = 0; k < list.count; ++k) {
    EXPECT_LE(list.minutiae[k].y, 295) << what;
    EXPECT_LE(list.minutiae[k].x, 255) << what;
    EXPECT_GE(list.minutiae[k].direction, 1) << what;
    EXPECT_LE(list.minutiae[k].direction, 360) << what;
    EXPECT_TRUE(list.minutiae[k].kind == 1 || list.minutiae[k].kind == 2) << what;
  }
  for (std::size_t k = 1 + 4 * list.count; k < result.feature.size(); ++k) {
    ASSERT_EQ(result.feature[k], 0) << what;
  }
  // Exporting what was read succeeds.
  EXPECT_TRUE(ToIso19794(Bytes(result.feature)).ok()) << what;
}

TEST(RoundTrip, DamagedRecordsFailCleanly) {
  std::mt19937 random(1);
  testing::RecordLayout layout;
  layout.views.push_back(testing::MakeView({}, {0, 1, 0, 6, 9, 9}));
  layout.views.push_back(testing::MakeView({}));
  for (int k = 0; k < 12; ++k) {
    layout.views[0].minutiae.push_back(
        {static_cast<unsigned>(random() % 4), static_cast<unsigned>(random() % 300),
         static_cast<unsigned>(random() % 300), static_cast<uint8_t>(random())});
  }
  for (const RecordFormat format : kFormats) {
    layout.format = format;
    const std::vector<uint8_t> record = testing::BuildRecord(layout);
    for (std::size_t offset = 0; offset < record.size(); ++offset) {
      for (const uint8_t change : {0x01, 0x80, 0xFF}) {
        std::vector<uint8_t> damaged = record;
        damaged[offset] ^= change;
        ExpectCleanOutcome(damaged, "one byte changed");
      }
    }
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = record;
      damaged.resize(random() % (2 * record.size()));
      for (std::size_t k = 8 + random() % 8; k < damaged.size(); k += 1 + random() % 5) {
        damaged[k] = static_cast<uint8_t>(random());
      }
      ExpectCleanOutcome(damaged, "random tail");
    }
  }
}

// Minutiae listed in the records' frame become the template a record view of them becomes.
TEST(UprightMinutiae, BecomeTheTemplateOfARecordViewOfThem) {
  std::mt19937 random(378);
  for (int round = 0; round < 40; ++round) {
    // Up to 60 minutiae, a few outside the frame; angles the record's steps hold exactly.
    std::vector<testing::RecordMinutia> in_record;
    std::vector<UprightMinutia> listed;
    const int count = static_cast<int>(random() % 61);
    for (int k = 0; k < count; ++k) {
      const bool bifurcation = random() % 2 == 0;
      const auto x = static_cast<unsigned>(random() % 270);
      const auto y = static_cast<unsigned>(random() % 300);
      const auto angle = static_cast<uint8_t>(random() % 256);
      const auto quality = static_cast<uint8_t>(random() % 101);
      in_record.push_back({bifurcation ? 2u : 1u, x, y, angle, quality});
      listed.push_back({static_cast<int>(x), static_cast<int>(y), IsoAngleDegrees(angle),
                        bifurcation ? kBifurcation : kRidgeEnding, quality});
    }
    testing::RecordLayout layout;
    layout.views = {testing::MakeView(in_record)};
    const std::vector<uint8_t> record = testing::BuildRecord(layout);
    for (const EndingPlacement placement :
         {EndingPlacement::kValleyFork, EndingPlacement::kDetected}) {
      ImportOptions options;
      options.ending_placement = placement;
      const ImportedRecord expected = FromFingerMinutiaeRecord(record, options);
      ASSERT_TRUE(expected.ok()) << expected.message;
      const ImportedRecord result = FromUprightMinutiae(listed, placement);
      ASSERT_TRUE(result.ok()) << result.message;
      EXPECT_EQ(result.feature, expected.feature) << round;
      EXPECT_EQ(result.minutia_quality, expected.minutia_quality) << round;
      EXPECT_EQ(result.record_minutiae, count);
      EXPECT_EQ(result.dropped_outside_frame, expected.dropped_outside_frame);
      EXPECT_EQ(result.dropped_over_limit, expected.dropped_over_limit);
    }
  }
}

TEST(UprightMinutiae, RefusesWhatNoRecordViewHolds) {
  struct Case {
    const char* name;
    UprightMinutia minutia;
    const char* message;
  };
  const Case cases[] = {
      {"negative angle", {10, 10, -1, kRidgeEnding, 0}, "minutia 2: angle -1 is outside 0..359"},
      {"full turn", {10, 10, 360, kRidgeEnding, 0}, "minutia 2: angle 360 is outside 0..359"},
      {"kind", {10, 10, 0, 3, 0}, "minutia 2: kind 3 is neither"},
      {"quality", {10, 10, 0, kBifurcation, 101}, "minutia 2: quality 101 is above 100"},
  };
  for (const Case& c : cases) {
    const UprightMinutia listed[] = {{5, 5, 90, kRidgeEnding, 0}, c.minutia};
    const ImportedRecord result = FromUprightMinutiae(listed, EndingPlacement::kDetected);
    EXPECT_EQ(result.error, InterchangeError::kInvalidMinutia) << c.name;
    EXPECT_NE(result.message.find(c.message), std::string::npos)
        << c.name << ": " << result.message;
    EXPECT_EQ(result.feature, TemplateBuffer{}) << c.name;
  }
  const std::vector<UprightMinutia> too_many(256, UprightMinutia{1, 1, 0, kRidgeEnding, 0});
  const ImportedRecord result = FromUprightMinutiae(too_many, EndingPlacement::kDetected);
  EXPECT_EQ(result.error, InterchangeError::kInvalidMinutia);
  EXPECT_EQ(result.message, "256 minutiae, more than the 255 one view holds");
}

}  // namespace
}  // namespace oru::interchange
