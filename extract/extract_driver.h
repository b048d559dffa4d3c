// The extraction of one template from one frame, stage after stage over a context's working store.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "base/template_sizes.h"
#include "extract/extraction_context.h"

namespace oru::extract {

enum class OutputImage : uint8_t {
  // The binary ridge map (0 and 1).
  kRidgeMap,
  // The labelled skeleton as minutia detection leaves it.
  kSkeleton,
};

struct ExtractionRequest {
  // 75,776 bytes, or null when no image is wanted back.
  uint8_t* out_image = nullptr;
  OutputImage output = OutputImage::kSkeleton;
  bool mark_minutiae = false;
  // Factor applied to the minutia coordinates; 100 leaves them unchanged.
  int16_t scale_percent = 100;
};

// Extracts the template of `image` into bytes 0..254 of `feature_template`; returns 1 when it holds
// fewer than six minutiae, else 0.
int32_t ExtractTemplate(ExtractionContext& context, std::span<const uint8_t, kImageBytes> image,
                        std::span<uint8_t, kTemplateBytes> feature_template,
                        const ExtractionRequest& request);

// Multiplies both coordinates of every minutia by scale_percent modulo 2^16 and divides by 100,
// truncating toward zero.
void ScaleMinutiae(MinutiaList& list, int16_t scale_percent);

}  // namespace oru::extract
