// Arbitrary frames into extraction with quality: the input, repeated, fills the frame. The
// template must be the plain extraction's, the score within 0..100, the reasons known bits and
// every minutia quality within 1..100, 0 after the last.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extract/extract_driver.h"
#include "quality/image_quality.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto context = std::make_unique<oru::extract::ExtractionContext>();
  static std::array<uint8_t, oru::kImageBytes> frame;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = size == 0 ? 255 : data[i % size];
  std::array<uint8_t, oru::kTemplateBytes> plain{};
  const int32_t plain_result = oru::extract::ExtractTemplate(*context, frame, plain, {});
  std::array<uint8_t, oru::kTemplateBytes> feature{};
  oru::quality::ImageQuality quality;
  const int32_t result = oru::quality::ExtractWithQuality(*context, frame, feature, {}, quality);
  if (result != plain_result || feature != plain) std::abort();
  if (quality.score > 100 || quality.reasons >= (1u << oru::quality::kReasonCount)) std::abort();
  if (quality.minutia_count != feature[0]) std::abort();
  for (int k = 0; k < oru::kMaxMinutiae; ++k) {
    const uint8_t value = quality.minutia_quality[k];
    if (k < feature[0] ? value < 1 || value > 100 : value != 0) std::abort();
  }
  return 0;
}
