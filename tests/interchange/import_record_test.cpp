#include "interchange/import_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "interchange/standard_frame.h"
#include "match/decode_template.h"
#include "tests/interchange/record_builder.h"

namespace oru::interchange {
namespace {

using testing::BuildRecord;
using testing::Bytes;
using testing::RecordLayout;
using testing::RecordMinutia;
using testing::RecordView;

constexpr unsigned kOther = 0;
constexpr unsigned kEnding = 1;
constexpr unsigned kBifurcation = 2;
constexpr unsigned kReserved = 3;

// Imports from a heap copy of exactly the given bytes, so a read past them fails under ASan.
ImportedRecord Import(const std::vector<uint8_t>& bytes, const ImportOptions& options = {}) {
  const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  return FromFingerMinutiaeRecord(std::span<const uint8_t>(exact.data(), exact.size()), options);
}

match::MatchList Minutiae(const ImportedRecord& result) {
  return match::DecodeTemplate(Bytes(result.feature));
}

RecordLayout OneView(RecordFormat format, std::vector<RecordMinutia> minutiae) {
  RecordLayout layout;
  layout.format = format;
  layout.views.push_back(testing::MakeView(std::move(minutiae)));
  return layout;
}

const std::vector<RecordMinutia> kThree{
    {kBifurcation, 235, 285, 0xC0}, {kEnding, 249, 292, 0x00}, {kEnding, 100, 50, 0x40}};

TEST(ImportRecord, ByteExamples) {
  struct Case {
    const char* what;
    RecordMinutia minutia;
    EndingPlacement placement;
    std::array<uint8_t, 4> template_bytes;
  };
  const Case cases[] = {
      {"bifurcation",
       {kBifurcation, 235, 285, 0xC0},
       EndingPlacement::kValleyFork,
       {0x05, 0x05, 0x0B, 0x42}},
      {"ending moved back to the detected position",
       {kEnding, 249, 292, 0x00},
       EndingPlacement::kValleyFork,
       {0x01, 0x80, 0xED, 0x01}},
      {"ending at its detected position",
       {kEnding, 252, 292, 0x00},
       EndingPlacement::kDetected,
       {0x01, 0x80, 0xED, 0x01}},
  };
  for (const RecordFormat format : {RecordFormat::kIso19794, RecordFormat::kAnsi378}) {
    for (const Case& c : cases) {
      RecordMinutia minutia = c.minutia;
      if (format == RecordFormat::kAnsi378) minutia.angle = minutia.angle == 0xC0 ? 135 : 0;
      ImportOptions options;
      options.ending_placement = c.placement;
      const ImportedRecord result = Import(BuildRecord(OneView(format, {minutia})), options);
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.message;
      EXPECT_EQ(result.format, format) << c.what;
      EXPECT_EQ(result.feature[0], 1) << c.what;
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(result.feature[1 + k], c.template_bytes[k]) << c.what << " byte " << k;
      }
      for (std::size_t k = 5; k < result.feature.size(); ++k) ASSERT_EQ(result.feature[k], 0);
    }
  }
}

TEST(ImportRecord, TellsTheLayoutsApartAndReportsTheHeader) {
  struct Case {
    const char* what;
    RecordFormat format;
    bool four_byte_ansi_length;
  };
  const Case cases[] = {
      {"ISO", RecordFormat::kIso19794, false},
      {"ANSI", RecordFormat::kAnsi378, false},
      {"ANSI with a 4-byte length", RecordFormat::kAnsi378, true},
  };
  for (const Case& c : cases) {
    RecordLayout layout = OneView(c.format, kThree);
    layout.four_byte_ansi_length = c.four_byte_ansi_length;
    layout.product_owner = 0x0102;
    layout.product_type = 0x0304;
    layout.capture_equipment = 0x1ABC;
    layout.views[0].finger_position = 6;
    layout.views[0].view_and_impression = 0x21;
    layout.views[0].finger_quality = 80;
    const std::vector<uint8_t> bytes = BuildRecord(layout);
    const ImportedRecord result = Import(bytes);
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.message;
    EXPECT_EQ(result.format, c.format) << c.what;
    EXPECT_EQ(result.record_bytes, bytes.size()) << c.what;
    const bool ansi = c.format == RecordFormat::kAnsi378;
    EXPECT_EQ(result.product_owner, ansi ? 0x0102 : 0) << c.what;
    EXPECT_EQ(result.product_type, ansi ? 0x0304 : 0) << c.what;
    EXPECT_EQ(result.capture_equipment, 0x1ABC) << c.what;
    EXPECT_EQ(result.image_width, 256) << c.what;
    EXPECT_EQ(result.image_height, 296) << c.what;
    EXPECT_EQ(result.x_resolution, 197) << c.what;
    EXPECT_EQ(result.y_resolution, 197) << c.what;
    EXPECT_EQ(result.view_count, 1) << c.what;
    EXPECT_EQ(result.finger_position, 6) << c.what;
    EXPECT_EQ(result.view_number, 2) << c.what;
    EXPECT_EQ(result.impression_type, 1) << c.what;
    EXPECT_EQ(result.finger_quality, 80) << c.what;
    EXPECT_EQ(result.record_minutiae, 3) << c.what;
    EXPECT_FALSE(result.rescaled) << c.what;
    EXPECT_EQ(result.feature[0], 3) << c.what;
  }
}

// Every record cut short, by any number of bytes, is truncated; nothing past the data is read.
TEST(ImportRecord, TruncatedRecords) {
  RecordLayout multi = OneView(RecordFormat::kIso19794, kThree);
  multi.views[0].extended = {0x00, 0x01, 0x00, 0x06, 0xAA, 0xBB};
  multi.views.push_back(testing::MakeView({{kEnding, 10, 10, 7}}));
  RecordLayout ansi_long = OneView(RecordFormat::kAnsi378, kThree);
  ansi_long.four_byte_ansi_length = true;
  const std::vector<RecordLayout> layouts{OneView(RecordFormat::kIso19794, {}),
                                          OneView(RecordFormat::kIso19794, kThree),
                                          OneView(RecordFormat::kAnsi378, {}),
                                          OneView(RecordFormat::kAnsi378, kThree),
                                          ansi_long,
                                          multi};
  for (const RecordLayout& layout : layouts) {
    const std::vector<uint8_t> record = BuildRecord(layout);
    ASSERT_TRUE(Import(record).ok());
    for (std::size_t length = 0; length < record.size(); ++length) {
      const ImportedRecord result =
          Import(std::vector<uint8_t>(record.begin(), record.begin() + length));
      EXPECT_EQ(result.error, InterchangeError::kTruncated)
          << record.size() << "-byte record cut to " << length << ": " << result.message;
      EXPECT_FALSE(result.message.empty());
      EXPECT_EQ(result.feature, testing::Template{});
    }
  }
}

TEST(ImportRecord, SingleFieldCorruptions) {
  struct Case {
    const char* what;
    RecordFormat format;
    std::size_t offset;  // from the record's start
    std::vector<uint8_t> bytes;
    InterchangeError error;
  };
  // Offsets: ISO length 8..11, views 22, view header 24..27, minutiae 28.., extended length 46;
  // ANSI length 8..9, x resolution 20, views 24, view header 26..29, extended length 48.
  const RecordFormat iso = RecordFormat::kIso19794;
  const RecordFormat ansi = RecordFormat::kAnsi378;
  const Case cases[] = {
      {"format identifier", iso, 0, {'X'}, InterchangeError::kNotMinutiaeRecord},
      {"format identifier's zero", ansi, 3, {0x01}, InterchangeError::kNotMinutiaeRecord},
      {"version", iso, 5, {'3'}, InterchangeError::kUnsupportedVersion},
      {"version's zero", ansi, 7, {'0'}, InterchangeError::kUnsupportedVersion},
      {"ISO length one more", iso, 8, {0x00, 0x00, 0x00, 0x31}, InterchangeError::kTruncated},
      {"ISO length one less", iso, 8, {0x00, 0x00, 0x00, 0x2F}, InterchangeError::kLengthMismatch},
      {"ISO length zero", iso, 8, {0x00, 0x00, 0x00, 0x00}, InterchangeError::kLengthMismatch},
      {"ISO length huge", iso, 8, {0x7F, 0x00, 0x00, 0x30}, InterchangeError::kTruncated},
      {"ANSI length one more", ansi, 8, {0x00, 0x33}, InterchangeError::kTruncated},
      {"ANSI length one less", ansi, 8, {0x00, 0x31}, InterchangeError::kLengthMismatch},
      {"ANSI length 256", ansi, 8, {0x01, 0x00}, InterchangeError::kTruncated},
      {"ANSI length 40", ansi, 8, {0x00, 0x28}, InterchangeError::kLengthMismatch},
      {"ANSI length 1, read as a longer ISO record",
       ansi,
       8,
       {0x00, 0x01},
       InterchangeError::kTruncated},
      {"zero views", iso, 22, {0}, InterchangeError::kNoViews},
      {"zero views, ANSI", ansi, 24, {0}, InterchangeError::kNoViews},
      {"two views announced", iso, 22, {2}, InterchangeError::kViewsOverrun},
      {"minutia count one more", iso, 27, {4}, InterchangeError::kMinutiaeOverrun},
      {"minutia count 255", ansi, 29, {255}, InterchangeError::kMinutiaeOverrun},
      {"extended length 1", iso, 46, {0x00, 0x01}, InterchangeError::kExtendedDataOverrun},
      {"extended length 65535", ansi, 48, {0xFF, 0xFF}, InterchangeError::kExtendedDataOverrun},
      {"x resolution 0", ansi, 20, {0x00, 0x00}, InterchangeError::kInvalidResolution},
      {"y resolution 0", iso, 20, {0x00, 0x00}, InterchangeError::kInvalidResolution},
      {"reserved minutia type", iso, 34, {0xC0 | 249 >> 8}, InterchangeError::kInvalidMinutia},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> record = BuildRecord(OneView(c.format, kThree));
    ASSERT_EQ(record.size(), c.format == iso ? 48u : 50u);
    std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + c.offset);
    const ImportedRecord result = Import(record);
    EXPECT_EQ(result.error, c.error) << c.what << ": " << result.message;
    EXPECT_FALSE(result.message.empty()) << c.what;
    EXPECT_EQ(result.feature, testing::Template{}) << c.what;
  }
}

TEST(ImportRecord, TrailingBytesDisagreeWithTheLength) {
  for (const RecordFormat format : {RecordFormat::kIso19794, RecordFormat::kAnsi378}) {
    std::vector<uint8_t> record = BuildRecord(OneView(format, kThree));
    record.push_back(0);
    EXPECT_EQ(Import(record).error, InterchangeError::kLengthMismatch);
  }
}

TEST(ImportRecord, ViewsAndExtendedData) {
  RecordLayout layout = OneView(RecordFormat::kAnsi378, kThree);
  layout.views[0].extended = {0x00, 0x01, 0x00, 0x08, 1, 2, 3, 4};
  layout.views.push_back(
      testing::MakeView({{kBifurcation, 5, 6, 90}}, {0x00, 0x02, 0x00, 0x04}, 2));
  const std::vector<uint8_t> record = BuildRecord(layout);

  const ImportedRecord first = Import(record);
  ASSERT_TRUE(first.ok()) << first.message;
  EXPECT_EQ(first.view_count, 2);
  EXPECT_EQ(first.record_minutiae, 3);
  RecordLayout plain = OneView(RecordFormat::kAnsi378, kThree);
  EXPECT_EQ(first.feature, Import(BuildRecord(plain)).feature) << "extended data are skipped";

  const ImportedRecord second = Import(record, {.view_index = 1});
  ASSERT_TRUE(second.ok()) << second.message;
  EXPECT_EQ(second.finger_position, 2);
  const match::MatchList list = Minutiae(second);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.minutiae[0].x, 250);
  EXPECT_EQ(list.minutiae[0].y, 289);
  EXPECT_EQ(list.minutiae[0].direction, 180);
  EXPECT_EQ(list.minutiae[0].kind, 2);

  EXPECT_EQ(Import(record, {.view_index = 2}).error, InterchangeError::kNoSuchView);
  EXPECT_EQ(Import(record, {.view_index = -1}).error, InterchangeError::kNoSuchView);
}

TEST(ImportRecord, MinutiaTypesAndAngles) {
  const ImportedRecord result = Import(BuildRecord(
      OneView(RecordFormat::kAnsi378,
              {{kOther, 100, 100, 45}, {kEnding, 100, 100, 200}, {kBifurcation, 100, 100, 255}})));
  ASSERT_TRUE(result.ok()) << result.message;
  const match::MatchList list = Minutiae(result);
  ASSERT_EQ(list.count, 3);
  // Type other is an ending, placed like one: angle 90 moves it 3 pixels up (row + 3).
  EXPECT_EQ(list.minutiae[0].kind, 1);
  EXPECT_EQ(list.minutiae[0].direction, 270);
  EXPECT_EQ(list.minutiae[0].y, 198);
  EXPECT_EQ(list.minutiae[0].x, 155);
  // ANSI bytes past 179 wrap: 200 is 40 degrees, 255 is 150 degrees.
  EXPECT_EQ(list.minutiae[1].direction, 320);
  EXPECT_EQ(list.minutiae[2].direction, 210);

  EXPECT_EQ(Import(BuildRecord(OneView(RecordFormat::kIso19794, {{kReserved, 1, 1, 0}}))).error,
            InterchangeError::kInvalidMinutia);
}

TEST(ImportRecord, OtherSizesAndResolutionsAreRescaledAndCentred) {
  struct Position {
    int x;
    int y;
  };
  struct Case {
    const char* what;
    std::array<uint16_t, 4> geometry;  // width, height, x and y resolution
    std::vector<RecordMinutia> minutiae;
    std::vector<Position> upright;  // where they land in the frame
  };
  const Case cases[] = {
      // Halved to (50, 100) and (150, 200); the box centre (100, 150) moves by (27, -3),
      // rounded down from (27.5, -2.5).
      {"double size and resolution",
       {512, 592, 394, 394},
       {{kBifurcation, 100, 200, 0x40}, {kBifurcation, 300, 400, 0x40}},
       {{77, 97}, {177, 197}}},
      // x from 788 (0 and 250), y kept (0 and 200); the box centre moves by (2, 47).
      {"each axis by its own resolution",
       {1001, 301, 788, 197},
       {{kBifurcation, 0, 0, 0}, {kBifurcation, 1000, 200, 0}},
       {{2, 47}, {252, 247}}},
      {"another size at our resolution is only centred",
       {400, 400, 197, 197},
       {{kBifurcation, 0, 0, 0}, {kBifurcation, 100, 100, 0}},
       {{77, 97}, {177, 197}}},
      {"our size at another resolution",
       {256, 296, 98, 98},
       {{kBifurcation, 10, 10, 0}, {kBifurcation, 60, 110, 0}},
       {{77, 47}, {178, 248}}},
  };
  for (const Case& c : cases) {
    RecordLayout layout = OneView(RecordFormat::kAnsi378, c.minutiae);
    layout.width = c.geometry[0];
    layout.height = c.geometry[1];
    layout.x_resolution = c.geometry[2];
    layout.y_resolution = c.geometry[3];
    const ImportedRecord result = Import(BuildRecord(layout));
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.message;
    EXPECT_TRUE(result.rescaled) << c.what;
    const match::MatchList list = Minutiae(result);
    ASSERT_EQ(list.count, c.upright.size()) << c.what;
    for (std::size_t k = 0; k < c.upright.size(); ++k) {
      EXPECT_EQ(list.minutiae[k].x, 255 - c.upright[k].x) << c.what << ", minutia " << k;
      EXPECT_EQ(list.minutiae[k].y, 295 - c.upright[k].y) << c.what << ", minutia " << k;
    }
  }
}

TEST(ImportRecord, MinutiaeOutsideTheFrameAreDropped) {
  const ImportedRecord result =
      Import(BuildRecord(OneView(RecordFormat::kIso19794, {{kBifurcation, 256, 10, 0},
                                                           {kBifurcation, 255, 295, 0},
                                                           {kBifurcation, 10, 296, 0},
                                                           {kBifurcation, 16383, 16383, 0}})));
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.record_minutiae, 4);
  EXPECT_EQ(result.dropped_outside_frame, 3);
  const match::MatchList list = Minutiae(result);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.minutiae[0].x, 0);
  EXPECT_EQ(list.minutiae[0].y, 0);
}

TEST(ImportRecord, TheFarthestGoFirstBeyondFortyTwo) {
  std::vector<RecordMinutia> minutiae;
  // 42 in a 7 x 6 grid around the middle, three far out at record positions 0, 20 and 44.
  for (int k = 0; k < 42; ++k) {
    minutiae.push_back({kBifurcation, static_cast<unsigned>(100 + 5 * (k % 7)),
                        static_cast<unsigned>(130 + 5 * (k / 7)), 0});
  }
  minutiae.insert(minutiae.begin(), {kBifurcation, 2, 2, 0});
  minutiae.insert(minutiae.begin() + 20, {kBifurcation, 250, 290, 0});
  minutiae.push_back({kBifurcation, 2, 290, 0});
  const ImportedRecord result = Import(BuildRecord(OneView(RecordFormat::kIso19794, minutiae)));
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.record_minutiae, 45);
  EXPECT_EQ(result.dropped_over_limit, 3);
  const match::MatchList list = Minutiae(result);
  ASSERT_EQ(list.count, 42);
  for (int k = 0; k < 42; ++k) {
    EXPECT_EQ(list.minutiae[k].x, 255 - (100 + 5 * (k % 7))) << k;
    EXPECT_EQ(list.minutiae[k].y, 295 - (130 + 5 * (k / 7))) << k;
  }
}

TEST(ImportRecord, EquallyFarMinutiaeKeepTheEarlierOnes) {
  // 44 minutiae on two points: 22 at each, so all are equally far from the centre of mass.
  std::vector<RecordMinutia> minutiae;
  for (int k = 0; k < 44; ++k) {
    minutiae.push_back({kBifurcation, k % 2 == 0 ? 100u : 120u, 150, static_cast<uint8_t>(k)});
  }
  const ImportedRecord result = Import(BuildRecord(OneView(RecordFormat::kIso19794, minutiae)));
  ASSERT_TRUE(result.ok()) << result.message;
  const match::MatchList list = Minutiae(result);
  ASSERT_EQ(list.count, 42);
  for (int k = 0; k < 42; ++k) {
    EXPECT_EQ(list.minutiae[k].direction,
              TemplateDirection(IsoAngleDegrees(static_cast<uint8_t>(k))))
        << k;
  }
}

}  // namespace
}  // namespace oru::interchange
