// The standard-record entries of the extras: results, error codes, messages and the buffers they
// may and may not touch.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "api/oru_extras.h"

namespace {

using Template = std::array<uint8_t, 256>;

// Row 10, column 20, direction 90, bifurcation; row 3, column 3, direction 360, ending.
Template TwoMinutiae() {
  Template feature{};
  const uint8_t bytes[] = {2, 0x05, 0x05, 0x0B, 0x42, 0x01, 0x80, 0xED, 0x01};
  std::memcpy(feature.data(), bytes, sizeof bytes);
  return feature;
}

TEST(RecordExtras, ExportWritesTheRecordAndItsLength) {
  const Template feature = TwoMinutiae();
  std::array<uint8_t, ORU_MAX_EXPORTED_RECORD_BYTES> record{};
  char message[64] = "untouched";
  ASSERT_EQ(OruTemplateToRecord(feature.data(), ORU_RECORD_ISO, ORU_ENDINGS_VALLEY_FORK, 100, 0, 0,
                                record.data(), record.size(), message, sizeof message),
            42);
  EXPECT_STREQ(message, "");
  const uint8_t minutiae[] = {0x80, 0xEB, 0x01, 0x1D, 0xC0, 0x00,
                              0x40, 0xF9, 0x01, 0x24, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(record.data() + 28, minutiae, sizeof minutiae), 0);

  ASSERT_EQ(OruTemplateToRecord(feature.data(), ORU_RECORD_ANSI, ORU_ENDINGS_DETECTED, 100, 9,
                                0x12345678, record.data(), record.size(), nullptr, 0),
            44);
  EXPECT_EQ(record[10], 0x12);
  EXPECT_EQ(record[13], 0x78);
  EXPECT_EQ(record[26], 9);
  EXPECT_EQ(record[37], 0xFC) << "the detected position kept";
}

TEST(RecordExtras, ExportErrorsWriteNoRecord) {
  const Template feature = TwoMinutiae();
  Template over = feature;
  over[0] = 43;
  struct Case {
    const char* what;
    const uint8_t* feature;
    int32_t format;
    int32_t endings;
    int32_t scale;
    int32_t finger;
    uint32_t capacity;
    int32_t result;
  };
  const Case cases[] = {
      {"scale 50", feature.data(), ORU_RECORD_ISO, 0, 50, 0, 284, -ORU_RECORD_UNSUPPORTED_SCALE},
      {"count 43", over.data(), ORU_RECORD_ISO, 0, 100, 0, 284, -ORU_RECORD_INVALID_TEMPLATE},
      {"finger 11", feature.data(), ORU_RECORD_ANSI, 0, 100, 11, 284, -ORU_RECORD_INVALID_OPTION},
      {"finger -1", feature.data(), ORU_RECORD_ANSI, 0, 100, -1, 284, -ORU_RECORD_INVALID_OPTION},
      {"format 0", feature.data(), 0, 0, 100, 0, 284, -ORU_RECORD_BAD_ARGUMENT},
      {"endings 2", feature.data(), ORU_RECORD_ISO, 2, 100, 0, 284, -ORU_RECORD_BAD_ARGUMENT},
      {"buffer one short", feature.data(), ORU_RECORD_ISO, 0, 100, 0, 41, -ORU_RECORD_BAD_ARGUMENT},
      {"null template", nullptr, ORU_RECORD_ISO, 0, 100, 0, 284, -ORU_RECORD_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, ORU_MAX_EXPORTED_RECORD_BYTES> record;
    record.fill(0xA5);
    char message[128] = "";
    EXPECT_EQ(OruTemplateToRecord(c.feature, c.format, c.endings, c.scale, c.finger, 0,
                                  record.data(), c.capacity, message, sizeof message),
              c.result)
        << c.what;
    EXPECT_GT(std::strlen(message), 0u) << c.what;
    for (uint8_t byte : record) ASSERT_EQ(byte, 0xA5) << c.what;
  }
  EXPECT_EQ(
      OruTemplateToRecord(feature.data(), ORU_RECORD_ISO, 0, 100, 0, 0, nullptr, 284, nullptr, 0),
      -ORU_RECORD_BAD_ARGUMENT);
}

TEST(RecordExtras, ImportFillsTheTemplateAndWhatWasRead) {
  const Template feature = TwoMinutiae();
  std::array<uint8_t, ORU_MAX_EXPORTED_RECORD_BYTES> record{};
  const int32_t length = OruTemplateToRecord(feature.data(), ORU_RECORD_ANSI, 0, 100, 4, 0x00070008,
                                             record.data(), record.size(), nullptr, 0);
  ASSERT_EQ(length, 44);
  Template back;
  back.fill(0xA5);
  OruRecordInfo info{};
  ASSERT_EQ(OruRecordToTemplate(record.data(), static_cast<uint32_t>(length), 0,
                                ORU_ENDINGS_VALLEY_FORK, back.data(), &info, nullptr, 0),
            0);
  EXPECT_EQ(back, feature);
  EXPECT_EQ(info.format, ORU_RECORD_ANSI);
  EXPECT_EQ(info.recordBytes, 44u);
  EXPECT_EQ(info.productIdentifier, 0x00070008u);
  EXPECT_EQ(info.imageWidth, 256);
  EXPECT_EQ(info.imageHeight, 296);
  EXPECT_EQ(info.xResolution, 197);
  EXPECT_EQ(info.viewCount, 1);
  EXPECT_EQ(info.fingerPosition, 4);
  EXPECT_EQ(info.recordMinutiae, 2);
  EXPECT_EQ(info.rescaled, 0);
  ASSERT_EQ(OruRecordToTemplate(record.data(), static_cast<uint32_t>(length), 0,
                                ORU_ENDINGS_VALLEY_FORK, back.data(), nullptr, nullptr, 0),
            0)
      << "the information is optional";
}

TEST(RecordExtras, ImportErrorsLeaveTheBuffersAlone) {
  const Template feature = TwoMinutiae();
  std::array<uint8_t, ORU_MAX_EXPORTED_RECORD_BYTES> record{};
  const int32_t length = OruTemplateToRecord(feature.data(), ORU_RECORD_ISO, 0, 100, 0, 0,
                                             record.data(), record.size(), nullptr, 0);
  ASSERT_EQ(length, 42);
  struct Case {
    const char* what;
    uint32_t length;
    int32_t view;
    int32_t endings;
    int32_t result;
  };
  const Case cases[] = {
      {"cut by one", 41, 0, 0, -ORU_RECORD_TRUNCATED},
      {"a byte too many", 43, 0, 0, -ORU_RECORD_LENGTH_MISMATCH},
      {"second view", 42, 1, 0, -ORU_RECORD_NO_SUCH_VIEW},
      {"endings 7", 42, 0, 7, -ORU_RECORD_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Exactly `length` bytes on the heap, so a read past them fails under the sanitizers.
    const std::vector<uint8_t> data(record.begin(), record.begin() + c.length);
    Template back;
    back.fill(0xA5);
    OruRecordInfo info;
    std::memset(&info, 0x5A, sizeof info);
    OruRecordInfo before = info;
    char message[8];
    std::memset(message, '#', sizeof message);
    EXPECT_EQ(OruRecordToTemplate(data.data(), c.length, c.view, c.endings, back.data(), &info,
                                  message, sizeof message),
              c.result)
        << c.what;
    for (uint8_t byte : back) ASSERT_EQ(byte, 0xA5) << c.what;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;
    EXPECT_EQ(std::strlen(message), sizeof message - 1) << c.what << ": cut to fit";
  }
  Template back{};
  EXPECT_EQ(OruRecordToTemplate(nullptr, 0, 0, 0, back.data(), nullptr, nullptr, 0),
            -ORU_RECORD_TRUNCATED);
  EXPECT_EQ(OruRecordToTemplate(nullptr, 5, 0, 0, back.data(), nullptr, nullptr, 0),
            -ORU_RECORD_BAD_ARGUMENT);
  EXPECT_EQ(OruRecordToTemplate(record.data(), 42, 0, 0, nullptr, nullptr, nullptr, 0),
            -ORU_RECORD_BAD_ARGUMENT);
}

}  // namespace
