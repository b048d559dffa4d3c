#include "interchange/export_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/interchange/record_builder.h"

namespace oru::interchange {
namespace {

using testing::AssembleMinutiae;
using testing::Bytes;
using testing::Template;

std::vector<uint8_t> MinutiaBytes(const ExportedRecord& record, RecordFormat format, int k) {
  const std::size_t first = (format == RecordFormat::kIso19794 ? 28 : 30) + 6 * k;
  return {record.bytes.begin() + first, record.bytes.begin() + first + 6};
}

TEST(ExportRecord, MinutiaBytes) {
  struct Case {
    const char* what;
    Minutia minutia;
    EndingPlacement placement;
    std::vector<uint8_t> iso;
    std::vector<uint8_t> ansi;
  };
  const Case cases[] = {
      {"bifurcation",
       {10, 20, 2, 90},
       EndingPlacement::kValleyFork,
       {0x80, 0xEB, 0x01, 0x1D, 0xC0, 0x00},
       {0x80, 0xEB, 0x01, 0x1D, 0x87, 0x00}},
      {"ending, valley-fork placement",
       {3, 3, 1, 360},
       EndingPlacement::kValleyFork,
       {0x40, 0xF9, 0x01, 0x24, 0x00, 0x00},
       {0x40, 0xF9, 0x01, 0x24, 0x00, 0x00}},
      {"ending, detected position",
       {3, 3, 1, 360},
       EndingPlacement::kDetected,
       {0x40, 0xFC, 0x01, 0x24, 0x00, 0x00},
       {0x40, 0xFC, 0x01, 0x24, 0x00, 0x00}},
      // Standard angle 300 at (125, 145): moved by (-2, -3) to (123, 142); ISO 213, ANSI 150.
      {"ending pointing down and right",
       {150, 130, 1, 60},
       EndingPlacement::kValleyFork,
       {0x40, 0x7B, 0x00, 0x8E, 0xD5, 0x00},
       {0x40, 0x7B, 0x00, 0x8E, 0x96, 0x00}},
      // Standard angle 1 at (0, 0): the move to x -3 is clamped to 0.
      {"far corner, ending",
       {295, 255, 1, 359},
       EndingPlacement::kValleyFork,
       {0x40, 0x00, 0x00, 0x00, 0x01, 0x00},
       {0x40, 0x00, 0x00, 0x00, 0x01, 0x00}},
      // Standard angle 180 at x 255: the move to 258 is clamped to 255.
      {"moved ending clamped into the frame",
       {100, 0, 1, 180},
       EndingPlacement::kValleyFork,
       {0x40, 0xFF, 0x00, 0xC3, 0x80, 0x00},
       {0x40, 0xFF, 0x00, 0xC3, 0x5A, 0x00}},
      // Standard angle 90 (pointing up) at y 0: moved down to y 3.
      {"ending at the top edge",
       {295, 128, 1, 270},
       EndingPlacement::kValleyFork,
       {0x40, 0x7F, 0x00, 0x03, 0x40, 0x00},
       {0x40, 0x7F, 0x00, 0x03, 0x2D, 0x00}},
  };
  for (const Case& c : cases) {
    const Template feature = AssembleMinutiae({c.minutia});
    ExportOptions options;
    options.ending_placement = c.placement;
    const ExportedRecord iso = ToIso19794(Bytes(feature), options);
    const ExportedRecord ansi = ToAnsi378(Bytes(feature), options);
    ASSERT_TRUE(iso.ok()) << c.what << ": " << iso.message;
    ASSERT_TRUE(ansi.ok()) << c.what << ": " << ansi.message;
    EXPECT_EQ(MinutiaBytes(iso, RecordFormat::kIso19794, 0), c.iso) << c.what;
    EXPECT_EQ(MinutiaBytes(ansi, RecordFormat::kAnsi378, 0), c.ansi) << c.what;
  }
}

TEST(ExportRecord, IsoRecordBytes) {
  const Template feature = AssembleMinutiae({{10, 20, 2, 90}});
  const ExportedRecord record = ToIso19794(Bytes(feature));
  ASSERT_TRUE(record.ok()) << record.message;
  const std::vector<uint8_t> expected{
      'F',  'M',  'R',  0,    ' ',  '2',  '0', 0,  // format and version
      0x00, 0x00, 0x00, 0x24,                      // record length 36
      0x00, 0x00,                                  // capture equipment
      0x01, 0x00, 0x01, 0x28,                      // 256 x 296
      0x00, 0xC5, 0x00, 0xC5,                      // 197 x 197 pixels per centimetre
      0x01, 0x00,                                  // one view, reserved
      0x00, 0x00, 0x00, 0x01,                      // finger 0, view 0 plain, quality 0, 1
      0x80, 0xEB, 0x01, 0x1D, 0xC0, 0x00,          // the minutia
      0x00, 0x00,                                  // no extended data
  };
  EXPECT_EQ(record.bytes, expected);
}

TEST(ExportRecord, AnsiRecordBytes) {
  const Template feature = AssembleMinutiae({{10, 20, 2, 90}});
  ExportOptions options;
  options.finger_position = 7;
  options.product_owner = 0x1234;
  options.product_type = 0xABCD;
  const ExportedRecord record = ToAnsi378(Bytes(feature), options);
  ASSERT_TRUE(record.ok()) << record.message;
  const std::vector<uint8_t> expected{
      'F',  'M',  'R',  0,    ' ',  '2',  '0', 0,  // format and version
      0x00, 0x26,                                  // record length 38
      0x12, 0x34, 0xAB, 0xCD,                      // product owner and type
      0x00, 0x00,                                  // capture equipment
      0x01, 0x00, 0x01, 0x28,                      // 256 x 296
      0x00, 0xC5, 0x00, 0xC5,                      // 197 x 197 pixels per centimetre
      0x01, 0x00,                                  // one view, reserved
      0x07, 0x00, 0x00, 0x01,                      // finger 7, view 0 plain, quality 0, 1
      0x80, 0xEB, 0x01, 0x1D, 0x87, 0x00,          // the minutia
      0x00, 0x00,                                  // no extended data
  };
  EXPECT_EQ(record.bytes, expected);
}

TEST(ExportRecord, LengthGrowsBySixBytesPerMinutia) {
  std::mt19937 random(8);
  for (int count : {0, 1, 12, 42}) {
    const Template feature = AssembleMinutiae(testing::RandomMinutiae(random, count));
    const ExportedRecord iso = ToIso19794(Bytes(feature));
    const ExportedRecord ansi = ToAnsi378(Bytes(feature));
    ASSERT_TRUE(iso.ok() && ansi.ok());
    EXPECT_EQ(iso.bytes.size(), 30u + 6 * count);
    EXPECT_EQ(ansi.bytes.size(), 32u + 6 * count);
    EXPECT_EQ(iso.bytes[27], count);
    EXPECT_EQ(ansi.bytes[29], count);
  }
}

TEST(ExportRecord, RefusesWhatNoRecordHoldsFaithfully) {
  struct Case {
    const char* what;
    std::vector<Minutia> minutiae;
    ExportOptions options;
    InterchangeError error;
  };
  const std::vector<Minutia> good{{10, 20, 2, 90}};
  const Case cases[] = {
      {"scale 50", good, {.scale_percent = 50}, InterchangeError::kUnsupportedScale},
      {"scale 0", good, {.scale_percent = 0}, InterchangeError::kUnsupportedScale},
      {"finger position 11", good, {.finger_position = 11}, InterchangeError::kInvalidOption},
      {"row 296", {{296, 20, 2, 90}}, {}, InterchangeError::kInvalidTemplate},
      {"column 256", {{10, 256, 2, 90}}, {}, InterchangeError::kInvalidTemplate},
      {"direction 0", {{10, 20, 2, 0}}, {}, InterchangeError::kInvalidTemplate},
      {"direction 361", {{10, 20, 2, 361}}, {}, InterchangeError::kInvalidTemplate},
      {"kind 0", {{10, 20, 0, 90}}, {}, InterchangeError::kInvalidTemplate},
      {"kind 3", {{10, 20, 3, 90}}, {}, InterchangeError::kInvalidTemplate},
      {"second minutia bad",
       {{10, 20, 2, 90}, {500, 20, 1, 90}},
       {},
       InterchangeError::kInvalidTemplate},
  };
  for (const Case& c : cases) {
    const Template feature = AssembleMinutiae(c.minutiae);
    for (const ExportedRecord& record :
         {ToIso19794(Bytes(feature), c.options), ToAnsi378(Bytes(feature), c.options)}) {
      EXPECT_EQ(record.error, c.error) << c.what;
      EXPECT_FALSE(record.message.empty()) << c.what;
      EXPECT_TRUE(record.bytes.empty()) << c.what;
    }
  }
  Template over_limit = AssembleMinutiae({{10, 20, 2, 90}});
  over_limit[0] = 43;
  EXPECT_EQ(ToIso19794(Bytes(over_limit)).error, InterchangeError::kInvalidTemplate);
}

TEST(ExportRecord, ReadsOnlyTheSlotsTheCountCovers) {
  Template feature = AssembleMinutiae({{10, 20, 2, 90}});
  Template noisy = feature;
  for (std::size_t k = 5; k < noisy.size(); ++k) noisy[k] = 0xFF;
  EXPECT_EQ(ToIso19794(Bytes(noisy)).bytes, ToIso19794(Bytes(feature)).bytes);
}

}  // namespace
}  // namespace oru::interchange
