#include "template/feature_template.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "match/decode_template.h"

namespace oru::templates {
namespace {

std::array<uint8_t, 256> Assemble(const std::vector<Minutia>& minutiae, uint16_t count) {
  MinutiaList list{};
  list.count = count;
  for (std::size_t k = 0; k < minutiae.size() && k < list.entries.size(); ++k) {
    list.entries[k] = minutiae[k];
  }
  std::array<uint8_t, 256> feature;
  feature.fill(0x5A);
  AssembleTemplate(list, std::span<uint8_t, 255>(feature.data(), 255));
  return feature;
}

TEST(AssembleTemplate, MinutiaBytes) {
  struct Case {
    const char* what;
    Minutia minutia;
    std::array<uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {"far corner", {295, 255, 1, 359}, {0x93, 0xBF, 0xEC, 0xE1}},
      {"bifurcation", {10, 20, 2, 90}, {0x05, 0x05, 0x0B, 0x42}},
      {"direction 360 stays 360", {3, 3, 1, 360}, {0x01, 0x80, 0xED, 0x01}},
      {"coordinates keep their low 9 bits", {-1, 512 + 7, 33, 512 + 45}, {0xFF, 0x81, 0xC5, 0xA1}},
  };
  for (const Case& c : cases) {
    const auto feature = Assemble({c.minutia}, 1);
    EXPECT_EQ(feature[0], 1) << c.what;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(feature[1 + k], c.bytes[k]) << c.what << " byte " << k;
    for (int k = 5; k < 255; ++k) ASSERT_EQ(feature[k], 0) << c.what << " byte " << k;
    EXPECT_EQ(feature[255], 0x5A) << "byte 255 is not written";
  }
}

TEST(AssembleTemplate, EmptyListGivesZeros) {
  const auto feature = Assemble({}, 0);
  for (int k = 0; k < 255; ++k) ASSERT_EQ(feature[k], 0) << k;
  EXPECT_EQ(feature[255], 0x5A);
}

TEST(AssembleTemplate, LongListKeepsTheFirst42) {
  std::vector<Minutia> minutiae;
  for (int k = 0; k < 42; ++k) {
    minutiae.push_back(Minutia{static_cast<int16_t>(k * 7), static_cast<int16_t>(k * 6),
                               static_cast<int16_t>(1 + k % 2), static_cast<int16_t>(k * 8 + 1)});
  }
  // A list of 50: entries beyond 42 cannot be held by the list itself, so the count alone says 50.
  const auto feature = Assemble(minutiae, 50);
  EXPECT_EQ(feature[0], 42);
  const match::MatchList decoded =
      match::DecodeTemplate(std::span<const uint8_t, 255>(feature.data(), 255));
  ASSERT_EQ(decoded.count, 42);
  for (int k = 0; k < 42; ++k) {
    EXPECT_EQ(decoded.minutiae[k].y, minutiae[k].row);
    EXPECT_EQ(decoded.minutiae[k].x, minutiae[k].column);
    EXPECT_EQ(decoded.minutiae[k].kind, minutiae[k].kind);
    EXPECT_EQ(decoded.minutiae[k].direction, minutiae[k].direction);
  }
}

}  // namespace
}  // namespace oru::templates
