// Scores for the Linux library, over the matcher the matching exports use.
#include "api/oru_scores.h"

#include <algorithm>
#include <cstddef>

#include "api/export_support.h"
#include "base/image_geometry.h"
#include "base/int_math.h"
#include "match/matcher_context.h"

using oru::api::MaxRotation;
using oru::api::TemplateBytes;

extern "C" {

int32_t OruScoreTemplates(const uint8_t* reference, const uint8_t* candidate, int32_t maxRotation,
                          int32_t mode) {
  if (reference == nullptr || candidate == nullptr) return -2;
  if (mode != 0 && mode != 1) return -1;
  // The matching exports work in this same object, so scoring replaces the reference they last
  // prepared.
  oru::match::MatcherContext& matcher = oru::api::ProcessMatcher();
  // The full score prepares and compares in one call; the quick screen below needs the two steps
  // separately, reference first.
  if (mode == 0) {
    return oru::match::ScorePair(matcher, TemplateBytes(reference), TemplateBytes(candidate),
                                 MaxRotation(maxRotation));
  }
  // An unusable reference scores 0 here, whereas OruMatchNScores reports an unusable probe as -1.
  if (!oru::match::PrepareReference(matcher, TemplateBytes(reference))) return 0;
  return oru::match::ScoreCandidate(matcher, TemplateBytes(candidate), MaxRotation(maxRotation),
                                    oru::match::ScoreMode::kQuick);
}

// Only the low 16 bits count, read as signed: 65537 acts as level 1 and 65535 as -1.
int32_t OruLevelThreshold(int32_t level) { return oru::match::LevelThreshold(oru::Wrap16(level)); }

int32_t OruMatchNScores(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                        int32_t maxRotation, uint16_t* scores) {
  if (probe == nullptr || gallery == nullptr || scores == nullptr) return -2;
  // Done before the probe is examined, so the -1 return still leaves every score defined.
  std::fill_n(scores, count, uint16_t{0});
  oru::match::MatcherContext& matcher = oru::api::ProcessMatcher();
  // The probe is prepared once and stays in the matcher for the whole loop; nothing in between may
  // prepare another reference.
  if (!oru::match::PrepareReference(matcher, TemplateBytes(probe))) return -1;
  for (uint32_t g = 0; g < count; ++g) {
    // The index is widened before the multiplication, since at 256 bytes an entry the offset
    // reaches 2^32 at entry 16,777,216.
    scores[g] = oru::match::ScoreGalleryEntry(
        matcher, TemplateBytes(gallery + static_cast<std::size_t>(g) * oru::kTemplateBufferBytes),
        MaxRotation(maxRotation));
  }
  return 0;
}

}  // extern "C"
