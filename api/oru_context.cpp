// Caller-owned contexts: the exports' extraction and matching over buffers the caller owns.
#include "api/oru_context.h"

#include <algorithm>
#include <new>
#include <span>

#include "api/export_support.h"
#include "base/image_geometry.h"
#include "base/int_math.h"
#include "extract/extract_driver.h"
#include "extract/extraction_context.h"
#include "match/matcher_context.h"

struct OruContext {
  oru::extract::ExtractionContext extraction;
  oru::match::MatcherContext matcher;
};

extern "C" {

OruContext* OruContextCreate(void) {
  // Value-initialised, so that a new context starts from zeroed buffers as the exports' static
  // contexts do.
  return new (std::nothrow) OruContext();
}

void OruContextFree(OruContext* context) { delete context; }

// outImage is written through the request.
int32_t OruContextExtract(OruContext* context, const uint8_t* image, uint8_t* feature,
                          uint8_t* outImage,  // NOLINT(readability-non-const-parameter)
                          uint32_t copyMode, uint32_t markFlag, int32_t scalePercent) {
  if (context == nullptr || image == nullptr || feature == nullptr) return -2;
  const oru::extract::ExtractionRequest request =
      oru::api::ExtractionRequestOf(outImage, copyMode, markFlag, scalePercent);
  return oru::extract::ExtractTemplate(
      context->extraction, std::span<const uint8_t, oru::kImageBytes>(image, oru::kImageBytes),
      std::span<uint8_t, oru::kTemplateBytes>(feature, oru::kTemplateBytes), request);
}

int32_t OruContextPrepare(OruContext* context, const uint8_t* reference) {
  if (context == nullptr || reference == nullptr) return -2;
  return oru::match::PrepareReference(context->matcher, oru::api::TemplateBytes(reference)) ? 0
                                                                                            : -1;
}

int32_t OruContextScore(const OruContext* context, const uint8_t* candidate, int32_t maxRotation,
                        int32_t mode) {
  if (context == nullptr || candidate == nullptr) return -2;
  const auto bytes = oru::api::TemplateBytes(candidate);
  const uint16_t rotation = oru::api::MaxRotation(maxRotation);
  switch (mode) {
    case ORU_SCORE_FULL:
      return oru::match::ScoreCandidate(context->matcher, bytes, rotation,
                                        oru::match::ScoreMode::kFull);
    case ORU_SCORE_QUICK:
      return oru::match::ScoreCandidate(context->matcher, bytes, rotation,
                                        oru::match::ScoreMode::kQuick);
    case ORU_SCORE_RANKED:
      return oru::match::ScoreGalleryEntry(context->matcher, bytes, rotation);
    default:
      return -1;
  }
}

int32_t OruContextScoreGallery(const OruContext* context, const uint8_t* gallery, uint32_t count,
                               int32_t maxRotation, uint16_t* scores) {
  if (context == nullptr || gallery == nullptr || scores == nullptr) return -2;
  std::fill_n(scores, count, uint16_t{0});
  if (!context->matcher.prepared) return -1;
  for (uint32_t g = 0; g < count; ++g) {
    scores[g] = oru::match::ScoreGalleryEntry(
        context->matcher,
        oru::api::TemplateBytes(gallery + static_cast<std::size_t>(g) * oru::kTemplateBufferBytes),
        oru::api::MaxRotation(maxRotation));
  }
  return 0;
}

}  // extern "C"
