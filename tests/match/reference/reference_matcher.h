// The matcher's plain model, for differential tests: the same scores by the most direct route.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/template_sizes.h"
#include "match/match_types.h"
#include "match/score_templates.h"

namespace oru::match::reference {

// The score of `second` against `reference` in `mode`; 0 when either template is unusable.
uint16_t ReferenceScore(std::span<const uint8_t, kTemplateBytes> reference,
                        std::span<const uint8_t, kTemplateBytes> second, uint16_t max_rotation,
                        ScoreMode mode);

// The quick screen, then the full score for entries that pass it.
uint16_t ReferenceGalleryScore(std::span<const uint8_t, kTemplateBytes> probe,
                               std::span<const uint8_t, kTemplateBytes> entry,
                               uint16_t max_rotation);

// The tolerant grid of minutia `i` of `list`, one byte per code (0 or 1).
std::vector<uint8_t> ReferenceGrid(const MatchList& list, int i);

// The codes of every minutia of `list`.
NeighbourCodes ReferenceCodes(const MatchList& list);

// The region mask of `list`, one byte per cell (row-major, 35 x 32), 1 inside.
std::vector<uint8_t> ReferenceRegionMask(const MatchList& list);

}  // namespace oru::match::reference
