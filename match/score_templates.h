// Similarity of a reference R and a second template Q: candidate pairs by neighbourhood votes, up
// to six alignment seeds, Q turned onto R (and R onto Q) for each, minutiae paired under the
// alignment and scored from the paired and unpaired minutiae inside the common region, and the
// best alignment confirmed by a second, consistent one.
#pragma once

#include <cstdint>

#include "match/match_types.h"

namespace oru::match {

enum class ScoreMode : uint8_t {
  kFull = 0,   // three turning variants per seed, both sides' coverage
  kQuick = 1,  // one variant, Q-side coverage unless the alignment already looks promising
};

// Everything ScoreTemplates reads of the reference, prepared once for many second templates.
struct PreparedReference {
  const MatchList& minutiae;
  const GridScratch& grids;
  const NeighbourCounts& neighbour_counts;
  const RegionMask& region_mask;
};

// Scores `second` (with its codes) against the prepared reference; 0 means no similarity. Both
// lists hold 1..42 minutiae and the structures come from BuildNeighbourhoods, CountNeighbours and
// BuildRegionMask. maxRotation 180 or more leaves the pairs' direction difference unlimited.
uint16_t ScoreTemplates(const PreparedReference& reference, const MatchList& second,
                        const NeighbourCodes& second_codes, uint16_t max_rotation, ScoreMode mode);

}  // namespace oru::match
