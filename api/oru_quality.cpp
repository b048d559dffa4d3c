// Image quality for the Linux library, over one process-wide extraction context of its own.
#include "api/oru_quality.h"

#include <algorithm>
#include <span>

#include "quality/image_quality.h"
#include "quality/quality_rule.h"

namespace {

// The header repeats these values as plain C macros, so the asserts stop the build when one drifts
// from the engine's constant. That is what lets the measured reason mask go out to callers
// untranslated.
static_assert(ORU_QUALITY_TOO_LITTLE_FINGER == oru::quality::kTooLittleFinger);
static_assert(ORU_QUALITY_OFF_CENTRE_LEFT == oru::quality::kOffCentreLeft);
static_assert(ORU_QUALITY_OFF_CENTRE_RIGHT == oru::quality::kOffCentreRight);
static_assert(ORU_QUALITY_OFF_CENTRE_UP == oru::quality::kOffCentreUp);
static_assert(ORU_QUALITY_OFF_CENTRE_DOWN == oru::quality::kOffCentreDown);
static_assert(ORU_QUALITY_TOO_LIGHT == oru::quality::kTooLight);
static_assert(ORU_QUALITY_TOO_DARK == oru::quality::kTooDark);
static_assert(ORU_QUALITY_LOW_CONTRAST == oru::quality::kLowContrast);
static_assert(ORU_QUALITY_BROKEN_FLOW == oru::quality::kBrokenFlow);
static_assert(ORU_QUALITY_FEW_MINUTIAE == oru::quality::kFewMinutiae);
static_assert(ORU_ENROL_MIN_QUALITY == oru::quality::kEnrolmentMinQuality);

// Both extraction entries work in this one object without a lock, which is why calls must not
// overlap.
oru::extract::ExtractionContext g_quality_extraction;

// Compares the whole value rather than testing bits, so a mask such as 0x021 has to be looked up
// as 0x020 and 0x001 separately. The loop variable is a reference, so the pointer returned leads
// into the table and not to a local copy.
const oru::quality::ReasonText* FindReason(uint32_t reason) {
  for (const oru::quality::ReasonText& text : oru::quality::ReasonTexts()) {
    if (text.reason == reason) return &text;
  }
  return nullptr;
}

}  // namespace

int32_t OruExtractWithQuality(const uint8_t* image, uint8_t* feature, int32_t* quality,
                              uint32_t* reasons, uint8_t* minutiaQuality) {
  // minutiaQuality is left out of this test because it is optional.
  if (image == nullptr || feature == nullptr || quality == nullptr || reasons == nullptr) {
    return -2;
  }
  oru::quality::ImageQuality measured;
  const int32_t result = oru::quality::ExtractWithQuality(
      g_quality_extraction, std::span<const uint8_t, oru::kImageBytes>(image, oru::kImageBytes),
      std::span<uint8_t, oru::kTemplateBytes>(feature, oru::kTemplateBytes), {}, measured);
  *quality = measured.score;
  *reasons = measured.reasons;
  // Filled whatever the result, so a result of 1 still comes with score, reasons and per-minutia
  // values.
  if (minutiaQuality != nullptr) {
    std::copy(measured.minutia_quality.begin(), measured.minutia_quality.end(), minutiaQuality);
  }
  return result;
}

int32_t OruImageQuality(const uint8_t* image, int32_t* quality, uint32_t* reasons) {
  // A throwaway template, needed only because the call below refuses a null feature.
  uint8_t feature[oru::kTemplateBufferBytes] = {};
  // A result of 1, too few minutiae, becomes 0 here: the image was still measured.
  return OruExtractWithQuality(image, feature, quality, reasons, nullptr) < 0 ? -2 : 0;
}

const char* OruQualityReasonMessage(uint32_t reason) {
  const oru::quality::ReasonText* text = FindReason(reason);
  // Only the pointer leaves, without a length, so each text in the table has to be NUL-terminated.
  return text != nullptr ? text->message.data() : nullptr;
}

const char* OruQualityReasonHint(uint32_t reason) {
  const oru::quality::ReasonText* text = FindReason(reason);
  return text != nullptr ? text->hint.data() : nullptr;
}
