#include "template/feature_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "api/OruScanner.h"
#include "tests/template/hex_table.h"

namespace oru::templates {
namespace {

using Template = std::array<uint8_t, 256>;
using Packet = std::array<uint8_t, kMaxPacketBytes>;

constexpr uint8_t kUntouched = 0xA5;

Template Untouched() {
  Template buffer;
  buffer.fill(kUntouched);
  return buffer;
}

struct Packed {
  Packet bytes{};
  uint16_t length = 0;
};

Packed Pack(const Template& first, const Template& second) {
  Packed packed;
  packed.length = OruPackFeature(first.data(), second.data(), packed.bytes.data());
  return packed;
}

bool SamePayload(const Template& a, const Template& b) {
  return std::equal(a.begin(), a.begin() + kPackedTemplateBytes, b.begin());
}

// Random template bytes, rich in the delimiter and escape bytes.
Template RandomTemplate(std::mt19937& random) {
  constexpr std::array<uint8_t, 4> kSpecial{0xC0, 0xDB, 0xDC, 0xDD};
  Template feature{};
  for (uint8_t& byte : feature) {
    byte = random() % 4 == 0 ? kSpecial[random() % 4] : static_cast<uint8_t>(random());
  }
  return feature;
}

TEST(FeaturePacket, ZeroTemplatesGiveTheShortestPacket) {
  const Template zero{};
  const Packed packed = Pack(zero, zero);
  ASSERT_EQ(packed.length, 360);
  const std::array<uint8_t, 8> header0{0xC0, 2, 0, 0, 0, 0, 0x00, 0xA9};
  const std::array<uint8_t, 8> header1{0xC0, 8, 0, 0, 0, 0, 0x00, 0xA9};
  EXPECT_TRUE(std::equal(header0.begin(), header0.end(), packed.bytes.begin()));
  EXPECT_TRUE(std::equal(header1.begin(), header1.end(), packed.bytes.begin() + 180));
  EXPECT_EQ(packed.bytes[177], 0x00);
  EXPECT_EQ(packed.bytes[178], 0xAB) << "2 + 169";
  EXPECT_EQ(packed.bytes[179], 0xC0);
  EXPECT_EQ(packed.bytes[180 + 177], 0x00);
  EXPECT_EQ(packed.bytes[180 + 178], 0xB1) << "8 + 169";
  EXPECT_EQ(packed.bytes[359], 0xC0);
}

TEST(FeaturePacket, EscapedBytesGrowTheFrame) {
  Template first{};
  first[5] = 0xC0;
  Packed packed = Pack(first, Template{});
  EXPECT_EQ(packed.length, 361);
  EXPECT_EQ(packed.bytes[8 + 5], 0xDB);
  EXPECT_EQ(packed.bytes[8 + 6], 0xDC);

  first[5] = 0xDB;
  packed = Pack(first, Template{});
  EXPECT_EQ(packed.length, 361);
  EXPECT_EQ(packed.bytes[8 + 5], 0xDB);
  EXPECT_EQ(packed.bytes[8 + 6], 0xDD);

  // Checksum bytes are escaped too: 0xAB + 0x15 = 0xC0 and 0xAB + 0x30 = 0xDB.
  first = Template{};
  first[9] = 0x15;
  packed = Pack(first, Template{});
  EXPECT_EQ(packed.length, 361) << "checksum 0x00C0 is escaped";
  EXPECT_EQ(packed.bytes[8 + 169 + 1], 0xDB);
  EXPECT_EQ(packed.bytes[8 + 169 + 2], 0xDC);
  first[9] = 0x30;  // checksum 0x00DB
  packed = Pack(first, Template{});
  EXPECT_EQ(packed.length, 361);
  EXPECT_EQ(packed.bytes[8 + 169 + 1], 0xDB);
  EXPECT_EQ(packed.bytes[8 + 169 + 2], 0xDD);
}

TEST(FeaturePacket, TemplateTailIsNotPacked) {
  std::mt19937 random(7);
  Template first = RandomTemplate(random), second = RandomTemplate(random);
  const Packed packed = Pack(first, second);
  for (std::size_t k = kPackedTemplateBytes; k < 256; ++k) first[k] = second[k] = 0x11;
  const Packed again = Pack(first, second);
  ASSERT_EQ(again.length, packed.length);
  EXPECT_EQ(again.bytes, packed.bytes);
}

TEST(FeaturePacket, UnpackWritesTemplateAndChecksumThenZeros) {
  std::mt19937 random(11);
  const Template first = RandomTemplate(random), second = RandomTemplate(random);
  const Packed packed = Pack(first, second);
  Template out1 = Untouched(), out2 = Untouched();
  ASSERT_EQ(OruUnpackFeature(packed.bytes.data(), out1.data(), out2.data()), 0);
  EXPECT_TRUE(SamePayload(out1, first));
  EXPECT_TRUE(SamePayload(out2, second));
  uint16_t checksum = 2 + 169;
  for (std::size_t k = 0; k < kPackedTemplateBytes; ++k) checksum += first[k];
  EXPECT_EQ(out1[169], checksum >> 8);
  EXPECT_EQ(out1[170], checksum & 0xFF);
  for (std::size_t k = 171; k < 256; ++k) ASSERT_EQ(out1[k], 0) << k;
}

TEST(FeaturePacket, InvalidFrames) {
  std::mt19937 random(5);
  const Template first = RandomTemplate(random), second = RandomTemplate(random);
  const Packed packed = Pack(first, second);
  const std::size_t second_start = [&] {
    std::size_t k = 1;
    while (packed.bytes[k] != 0xC0) ++k;
    return k + 1;
  }();
  struct Case {
    const char* what;
    std::size_t offset;
    uint8_t value;
    bool first_written;
  };
  const Case cases[] = {
      {"start byte", 0, 0xC1, false},
      {"type of frame 0", 1, 8, false},
      {"length of frame 0", 7, 0xAA, false},
      {"header byte 2 of frame 0, checksum no longer matches", 2, 1, false},
      {"bad escape in frame 0", 8, 0xDB, false},
      {"start byte of frame 1", second_start, 0x00, true},
      {"type of frame 1", second_start + 1, 2, true},
      {"length of frame 1", second_start + 6, 0x01, true},
      {"end byte of frame 1", packed.length - 1u, 0xC1, true},
  };
  for (const Case& c : cases) {
    Packet damaged = packed.bytes;
    damaged[c.offset] = c.value;
    Template out1 = Untouched(), out2 = Untouched();
    EXPECT_EQ(OruUnpackFeature(damaged.data(), out1.data(), out2.data()), -1) << c.what;
    EXPECT_EQ(out2, Untouched()) << c.what;
    if (c.first_written) {
      EXPECT_TRUE(SamePayload(out1, first)) << c.what;
    } else {
      EXPECT_EQ(out1, Untouched()) << c.what;
    }
  }
}

TEST(FeaturePacket, SwappedFramesFail) {
  const Template zero{};
  const Packed packed = Pack(zero, zero);
  Packet swapped{};
  std::copy_n(packed.bytes.begin() + 180, 180, swapped.begin());
  std::copy_n(packed.bytes.begin(), 180, swapped.begin() + 180);
  Template out1 = Untouched(), out2 = Untouched();
  EXPECT_EQ(OruUnpackFeature(swapped.data(), out1.data(), out2.data()), -1);
  EXPECT_EQ(out1, Untouched());
}

TEST(FeaturePacket, HeaderBytesAreCoveredOnlyByTheChecksum) {
  const Template zero{};
  Packed packed = Pack(zero, zero);
  packed.bytes[3] = 0x10;
  Template out1 = Untouched(), out2 = Untouched();
  EXPECT_EQ(OruUnpackFeature(packed.bytes.data(), out1.data(), out2.data()), -1);
  packed.bytes[178] = 0xAB + 0x10;  // checksum repaired
  EXPECT_EQ(OruUnpackFeature(packed.bytes.data(), out1.data(), out2.data()), 0);
  EXPECT_TRUE(SamePayload(out1, zero));
}

TEST(FeaturePacket, ReadsNoFurtherThanNeeded) {
  std::mt19937 random(3);
  const Template first = RandomTemplate(random), second = RandomTemplate(random);
  const Packed packed = Pack(first, second);
  // The packet alone, at the very end of an allocation: a read past it is an overflow.
  std::vector<uint8_t> exact(packed.bytes.begin(), packed.bytes.begin() + packed.length);
  Template out1, out2;
  EXPECT_EQ(OruUnpackFeature(exact.data(), out1.data(), out2.data()), 0);

  // A packet whose frame 1 does not start with the delimiter: reading stops at that byte.
  std::size_t first_length = 1;
  while (packed.bytes[first_length] != 0xC0) ++first_length;
  ++first_length;
  std::vector<uint8_t> cut(packed.bytes.begin(), packed.bytes.begin() + first_length + 1);
  cut.back() = 0x00;
  EXPECT_EQ(OruUnpackFeature(cut.data(), out1.data(), out2.data()), -1);
  EXPECT_TRUE(SamePayload(out1, first));

  const std::vector<uint8_t> one_byte{0x00};
  EXPECT_EQ(OruUnpackFeature(one_byte.data(), out1.data(), out2.data()), -1);
}

TEST(FeaturePacket, LongestPacketFitsTheBuffer) {
  Template all_c0;
  all_c0.fill(0xC0);
  Template all_db;
  all_db.fill(0xDB);
  const Packed packed = Pack(all_c0, all_db);
  EXPECT_EQ(packed.length, 698);
  // Reading stays inside a buffer of exactly 702 bytes.
  std::vector<uint8_t> buffer(packed.bytes.begin(), packed.bytes.end());
  Template out1, out2;
  EXPECT_EQ(OruUnpackFeature(buffer.data(), out1.data(), out2.data()), 0);
  EXPECT_TRUE(SamePayload(out1, all_c0));
  EXPECT_TRUE(SamePayload(out2, all_db));
}

// Pack then unpack returns the templates; any single damaged byte either still gives the same
// templates or -1.
TEST(FeaturePacket, RandomRoundTripAndSingleByteDamage) {
  std::mt19937 random(20'261'222);
  for (int round = 0; round < 300; ++round) {
    const Template first = RandomTemplate(random), second = RandomTemplate(random);
    const Packed packed = Pack(first, second);
    ASSERT_GE(packed.length, 360);
    ASSERT_LE(packed.length, 702);
    Template out1, out2;
    ASSERT_EQ(OruUnpackFeature(packed.bytes.data(), out1.data(), out2.data()), 0);
    ASSERT_TRUE(SamePayload(out1, first) && SamePayload(out2, second)) << "round " << round;
    for (int damage = 0; damage < 20; ++damage) {
      Packet damaged = packed.bytes;
      const std::size_t offset = random() % packed.length;
      damaged[offset] = static_cast<uint8_t>(damaged[offset] + 1 + random() % 255);
      const int result = OruUnpackFeature(damaged.data(), out1.data(), out2.data());
      if (result == 0) {
        EXPECT_TRUE(SamePayload(out1, first) && SamePayload(out2, second))
            << "round " << round << " offset " << offset;
      } else {
        EXPECT_EQ(result, -1);
      }
    }
  }
}

TEST(FeaturePacket, GoldenPackets) {
  const auto rows = testing::ReadTable(ORU_TEMPLATE_TEST_DATA "/packets.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    const Template first = testing::TemplateFromHex(row.at(0));
    const Template second = testing::TemplateFromHex(row.at(1));
    const std::vector<uint8_t> expected = testing::FromHex(row.at(2));
    const Packed packed = Pack(first, second);
    ASSERT_EQ(packed.length, expected.size()) << row.at(3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.bytes.begin())) << row.at(3);
    Template out1, out2;
    EXPECT_EQ(OruUnpackFeature(packed.bytes.data(), out1.data(), out2.data()), 0) << row.at(3);
    EXPECT_TRUE(SamePayload(out1, first) && SamePayload(out2, second)) << row.at(3);
  }
}

TEST(FeaturePacket, GoldenDamagedPackets) {
  const auto rows = testing::ReadTable(ORU_TEMPLATE_TEST_DATA "/packets_corrupt.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    Packet packet{};
    const std::vector<uint8_t> bytes = testing::FromHex(row.at(0));
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    Template out1 = Untouched(), out2 = Untouched();
    EXPECT_EQ(OruUnpackFeature(packet.data(), out1.data(), out2.data()), std::stoi(row.at(1)))
        << row.at(4);
    const Template expected1 = row.at(2) == "-" ? Untouched() : testing::TemplateFromHex(row.at(2));
    const Template expected2 = row.at(3) == "-" ? Untouched() : testing::TemplateFromHex(row.at(3));
    EXPECT_EQ(out1, expected1) << row.at(4);
    EXPECT_EQ(out2, expected2) << row.at(4);
  }
}

}  // namespace
}  // namespace oru::templates
