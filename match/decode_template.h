// Template bytes to the matcher's list of minutiae.
#pragma once

#include <cstdint>
#include <span>

#include "base/template_sizes.h"
#include "match/match_types.h"

namespace oru::match {

// Decodes bytes 0..254 of a template (only the count byte and the slots it covers are read). A
// count above 42 is limited to 42; callers that need a usable template test the raw count.
MatchList DecodeTemplate(std::span<const uint8_t, kTemplateBytes> feature);

// A template can be matched when its raw count byte lies in 1..42.
constexpr bool IsUsableTemplate(std::span<const uint8_t, kTemplateBytes> feature) {
  return feature[0] >= 1 && feature[0] <= kMaxMinutiae;
}

}  // namespace oru::match
