// Arbitrary frames into the whole extraction: the input, repeated, fills the frame (an empty input
// gives a white frame); every call must complete with a well-formed template.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extract/extract_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto context = std::make_unique<oru::extract::ExtractionContext>();
  static std::array<uint8_t, oru::kImageBytes> frame;
  static std::array<uint8_t, oru::kImageBytes> out_image;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = size == 0 ? 255 : data[i % size];
  std::array<uint8_t, oru::kTemplateBytes> feature{};
  const int32_t result = oru::extract::ExtractTemplate(
      *context, frame, feature, {.out_image = out_image.data(), .mark_minutiae = true});
  if (feature[0] > oru::kMaxMinutiae || result != (feature[0] < 6 ? 1 : 0)) std::abort();
  return 0;
}
