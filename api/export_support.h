// What the exports and the Linux library's extras share: the narrowing of their arguments and
// the process-wide matcher, so that a score extra sees the same buffers as the matching exports.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "base/int_math.h"
#include "match/matcher_context.h"

namespace oru::api {

inline std::span<const uint8_t, kTemplateBytes> TemplateBytes(const uint8_t* feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature, kTemplateBytes);
}

// The matcher reads only the low 16 bits of a rotation limit.
inline uint16_t MaxRotation(int32_t max_rotation) {
  return Low16(static_cast<uint32_t>(max_rotation));
}

// The one matcher context of the process, owned by the exports.
match::MatcherContext& ProcessMatcher();

}  // namespace oru::api
