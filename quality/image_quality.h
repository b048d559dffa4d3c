// Image quality 0..100 with the reasons a frame is weak, and a quality per minutia, from the frame
// and what its extraction computed along the way. Integer arithmetic over fixed buffers: the same
// values on every platform and build.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "base/template_sizes.h"
#include "extract/extract_driver.h"
#include "quality/quality_observer.h"

namespace oru::quality {

// Reasons, one bit each. Directions are as the image is shown: buffer row 0 is its bottom row,
// as the library paints and saves its buffer.
inline constexpr uint32_t kTooLittleFinger = 1u << 0;
inline constexpr uint32_t kOffCentreLeft = 1u << 1;
inline constexpr uint32_t kOffCentreRight = 1u << 2;
inline constexpr uint32_t kOffCentreUp = 1u << 3;
inline constexpr uint32_t kOffCentreDown = 1u << 4;
inline constexpr uint32_t kTooLight = 1u << 5;
inline constexpr uint32_t kTooDark = 1u << 6;
inline constexpr uint32_t kLowContrast = 1u << 7;
inline constexpr uint32_t kBrokenFlow = 1u << 8;
inline constexpr uint32_t kFewMinutiae = 1u << 9;
inline constexpr int kReasonCount = 10;

struct ReasonText {
  uint32_t reason;
  std::string_view name;     // short key, as in JSON
  std::string_view message;  // what is wrong, one line
  std::string_view hint;     // what the user should do
};

// Every reason in bit order.
std::span<const ReasonText, kReasonCount> ReasonTexts();

// What the measure looked at, in the units said.
struct QualityFeatures {
  int foreground_per_mille = 0;  // share of the frame in the foreground
  int centre_column = 0;         // the foreground's centre of mass, pixels
  int centre_row = 0;
  int gray_mean = 0;             // inside the foreground
  int ridge_gray = 0;            // 10th percentile of 3 x 3 mean gray inside the foreground
  int valley_gray = 0;           // 90th percentile
  int pixel_noise = 0;           // mean distance of a pixel from its 3 x 3 mean, gray levels
  int flow_strength = 0;         // mean coherence 0..255 of the foreground's 16 x 16 blocks
  int weak_per_mille = 0;        // foreground blocks with weak or no ridge flow
  int unreliable_per_mille = 0;  // blocks with ink graded unreliable: weak flow or masked out
  int minutiae = 0;              // in the template
  int edge_minutiae = 0;         // of those, near the foreground's edge or the frame's
  int darkness = 0;              // 0..144, as the presence test measures it
};

struct ImageQuality {
  uint8_t score = 0;  // 0..100
  uint32_t reasons = 0;
  QualityFeatures features;
  // One per template minutia, in template order: 1..100 from the local flow strength.
  uint8_t minutia_count = 0;
  std::array<uint8_t, kMaxMinutiae> minutia_quality{};
};

// The quality of `image` from the features its extraction left (all five stages must have been
// observed; otherwise the score is 0 with every reason that cannot be ruled out).
ImageQuality MeasureQuality(std::span<const uint8_t, kImageBytes> image,
                            const ExtractionFeatures& features);

// Extracts the template of `image` as extract::ExtractTemplate does (same bytes, same result)
// and measures its quality on the way; an observer already on the context still sees every stage.
int32_t ExtractWithQuality(extract::ExtractionContext& context,
                           std::span<const uint8_t, kImageBytes> image,
                           std::span<uint8_t, kTemplateBytes> feature_template,
                           const extract::ExtractionRequest& request, ImageQuality& quality);

}  // namespace oru::quality
