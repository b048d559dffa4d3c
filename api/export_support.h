// What the exports and the Linux library's extras share: the narrowing of their arguments and
// the process-wide matcher, so that a score extra sees the same buffers as the matching exports.
#pragma once

#include <cstdint>
#include <span>

#include "base/int_math.h"
#include "base/template_sizes.h"
#include "extract/extract_driver.h"
#include "match/matcher_context.h"

namespace oru::api {

inline std::span<const uint8_t, kTemplateBytes> TemplateBytes(const uint8_t* feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature, kTemplateBytes);
}

// The matcher reads only the low 16 bits of a rotation limit.
inline uint16_t MaxRotation(int32_t max_rotation) {
  return Low16(static_cast<uint32_t>(max_rotation));
}

// OruProcess's output choices: the low byte of copyMode picks the ridge map (0) or the skeleton,
// that of markFlag whether minutiae are marked, and the scale is read as 16 bits.
inline extract::ExtractionRequest ExtractionRequestOf(uint8_t* out_image, uint32_t copy_mode,
                                                      uint32_t mark_flag, int32_t scale_percent) {
  using extract::OutputImage;
  return extract::ExtractionRequest{
      .out_image = out_image,
      .output = (copy_mode & 0xFFu) == 0 ? OutputImage::kRidgeMap : OutputImage::kSkeleton,
      .mark_minutiae = (mark_flag & 0xFFu) != 0,
      .scale_percent = Wrap16(scale_percent),
  };
}

// The one matcher context of the process, owned by the exports.
match::MatcherContext& ProcessMatcher();

}  // namespace oru::api
