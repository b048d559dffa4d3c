// Similarity of a reference R and a second template Q: candidate pairs by neighbourhood votes, up
// to six alignment seeds, Q turned onto R (and R onto Q) for each, minutiae paired under the
// alignment and scored from the paired and unpaired minutiae inside the common region, and the
// best alignment confirmed by a second, consistent one.
#pragma once

#include <array>
#include <cstdint>

#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

enum class ScoreMode : uint8_t {
  kFull = 0,   // three turning variants per seed, both sides' coverage
  kQuick = 1,  // one variant, Q-side coverage unless the alignment already looks promising
};

// The votes a candidate pair (i, j) needs depend on how crowded R minutia i is and how many codes
// Q minutia j has: for each code count n (1..8, entry n - 1), the R minutiae needing two or more
// and three or more votes (every pair needs one).
struct VoteNeeds {
  std::array<ReferenceMinutiaSet, kMaxCodes> two_or_more{};
  std::array<ReferenceMinutiaSet, kMaxCodes> three_or_more{};
};

// The vote needs of both modes for a reference's neighbour counts.
struct ReferenceVoteNeeds {
  VoteNeeds full;
  VoteNeeds quick;
};
ReferenceVoteNeeds MakeVoteNeeds(const NeighbourCounts& counts, int reference_count);

// The reference minutiae by kind (the decoded kind, which keeps the template's five kind bits):
// entry k holds bit i when minutia i is of kind k, so that the minutiae of one kind are one set.
inline constexpr int kMinutiaKinds = 32;
using MinutiaeByKind = std::array<ReferenceMinutiaSet, kMinutiaKinds>;
MinutiaeByKind MakeMinutiaeByKind(const MatchList& list);

// Everything ScoreTemplates reads of the reference, prepared once for many second templates.
struct PreparedReference {
  const MatchList& minutiae;
  const MinutiaColumns& columns;
  const NeighbourhoodIndex& index;
  const ReferenceVoteNeeds& vote_needs;
  const RegionMask& region_mask;
  const MinutiaeByKind& by_kind;
};

// Everything ScoreTemplates reads of the second template, prepared once for many references.
struct PreparedSecond {
  const MatchList& minutiae;
  const MinutiaColumns& columns;
  // Each minutia's codes as slots of the reference's index (IndexSlot), and how many it has; the
  // slots after the last hold 0, so that all eight may be looked up and the unused ones masked.
  const NeighbourCodes& code_slots;
  const std::array<uint8_t, kMaxMinutiae>& code_counts;
  const RegionMask& region_mask;
};

// Scores `second` against the prepared reference; 0 means no similarity. Both lists hold 1..42
// minutiae and the structures come from BuildNeighbourhoods, CountNeighbours, MakeVoteNeeds,
// BuildRegionMask and MakeMinutiaeByKind. maxRotation 180 or more leaves the pairs' direction
// difference unlimited.
uint16_t ScoreTemplates(const PreparedReference& reference, const PreparedSecond& second,
                        uint16_t max_rotation, ScoreMode mode);

// Score at which a quick-mode screen sends a gallery entry on to the full mode: the lowest
// threshold of any level.
inline constexpr int kQuickScreenScore = 20;

// The score a gallery search ranks: the quick score, and the full score for a pair whose quick
// score reaches kQuickScreenScore. A search that only needs scores above `not_above` gets 0,
// without scoring all of it, for a pair that provably ranks no higher; the default 0 gives every
// score exactly.
uint16_t ScreenedScore(const PreparedReference& reference, const PreparedSecond& second,
                       uint16_t max_rotation, uint16_t not_above = 0);

// ScreenedScore's two steps, for a search that orders the full scores itself: the quick screen,
// whose result is the pair's screened score when it is below kQuickScreenScore, and the full
// score for a pair that reaches it. The bounds work as ScreenedScore's, and each step may be
// given its own (a higher bound for the full score once better entries are known).
uint16_t QuickScreenScore(const PreparedReference& reference, const PreparedSecond& second,
                          uint16_t max_rotation, uint16_t not_above = 0);
uint16_t ScreenedFullScore(const PreparedReference& reference, const PreparedSecond& second,
                           uint16_t max_rotation, uint16_t not_above = 0);

}  // namespace oru::match
