// The quality extras as an application links them: the same template as OruProcess, the same
// quality from both entries, null pointers refused, and a text for every reason bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "api/OruScanner.h"
#include "api/oru_extras.h"
#include "api/oru_quality.h"

namespace {

std::vector<uint8_t> Impression(uint64_t seed, uint32_t impression) {
  std::vector<uint8_t> image(75'776);
  EXPECT_EQ(OruSynthImpression(seed, impression, image.data()), 0);
  return image;
}

TEST(QualityExtras, BothEntriesAgreeAndTheTemplateIsOruProcesss) {
  for (const uint64_t seed : {3u, 8u, 21u}) {
    const std::vector<uint8_t> image = Impression(seed, 1);
    std::array<uint8_t, 256> plain{};
    const int32_t plain_result = OruProcess(image.data(), plain.data(), nullptr, 1, 0, 100);
    std::array<uint8_t, 256> feature{};
    std::array<uint8_t, 42> per_minutia{};
    int32_t quality = -1;
    uint32_t reasons = 0xFFFFFFFF;
    EXPECT_EQ(
        OruExtractWithQuality(image.data(), feature.data(), &quality, &reasons, per_minutia.data()),
        plain_result);
    EXPECT_EQ(feature, plain);
    int32_t alone = -1;
    uint32_t alone_reasons = 0xFFFFFFFF;
    EXPECT_EQ(OruImageQuality(image.data(), &alone, &alone_reasons), 0);
    EXPECT_EQ(alone, quality);
    EXPECT_EQ(alone_reasons, reasons);
    EXPECT_GE(quality, ORU_ENROL_MIN_QUALITY);
    for (int k = 0; k < 42; ++k) {
      EXPECT_EQ(per_minutia[k] == 0, k >= plain[0]) << seed << " minutia " << k;
      EXPECT_LE(per_minutia[k], 100);
    }
  }
}

TEST(QualityExtras, NullPointersAreRefusedWithNothingWritten) {
  const std::vector<uint8_t> image = Impression(3, 0);
  std::array<uint8_t, 256> feature{};
  int32_t quality = -7;
  uint32_t reasons = 7;
  EXPECT_EQ(OruImageQuality(nullptr, &quality, &reasons), -2);
  EXPECT_EQ(OruImageQuality(image.data(), nullptr, &reasons), -2);
  EXPECT_EQ(OruImageQuality(image.data(), &quality, nullptr), -2);
  EXPECT_EQ(OruExtractWithQuality(image.data(), nullptr, &quality, &reasons, nullptr), -2);
  EXPECT_EQ(OruExtractWithQuality(nullptr, feature.data(), &quality, &reasons, nullptr), -2);
  EXPECT_EQ(quality, -7);
  EXPECT_EQ(reasons, 7u);
  EXPECT_EQ(feature, (std::array<uint8_t, 256>{}));
}

TEST(QualityExtras, EveryReasonBitHasAMessageAndAHint) {
  for (uint32_t bit = ORU_QUALITY_TOO_LITTLE_FINGER; bit <= ORU_QUALITY_FEW_MINUTIAE; bit <<= 1) {
    ASSERT_NE(OruQualityReasonMessage(bit), nullptr) << bit;
    ASSERT_NE(OruQualityReasonHint(bit), nullptr) << bit;
    EXPECT_NE(OruQualityReasonMessage(bit)[0], '\0') << bit;
  }
  for (const uint32_t other : {0u, 3u, ORU_QUALITY_FEW_MINUTIAE << 1, 0x80000000u}) {
    EXPECT_EQ(OruQualityReasonMessage(other), nullptr) << other;
    EXPECT_EQ(OruQualityReasonHint(other), nullptr) << other;
  }
}

TEST(QualityExtras, ABlankSensorHasNoFinger) {
  const std::vector<uint8_t> blank(75'776, 255);
  int32_t quality = -1;
  uint32_t reasons = 0;
  ASSERT_EQ(OruImageQuality(blank.data(), &quality, &reasons), 0);
  EXPECT_EQ(quality, 0);
  EXPECT_NE(reasons & ORU_QUALITY_TOO_LITTLE_FINGER, 0u);
}

}  // namespace
