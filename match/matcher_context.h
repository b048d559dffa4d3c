// The matcher's state and its one-to-one and one-to-many decisions.
//
// A MatcherContext holds a prepared reference (decoded minutiae, vote needs, region mask and the
// 102,400-byte neighbourhood index), so a caller can prepare a probe once and score many
// candidates. The exports own one process-wide context; a C++ caller may own more, one per
// thread. A context is large: give it static or heap storage, not a small stack.
//
// Templates outside the data model (coordinates beyond the image, directions above 360, kinds
// other than 1 and 2) are neither rejected nor clamped: every field keeps its decoded value and
// is scored by the same arithmetic. No byte pattern makes the matcher read or write outside its
// buffers: turned positions are bounds-tested before every mask look-up (rows 280..295 count as
// outside the mask), the mask box is limited to the mask, bins wrap modulo 8, and a neighbour
// within 99 pixels always codes into its grid block, even with a relative direction up to 510.
// Only a raw count byte of 0 or above 42 makes a template unusable.
#pragma once

#include <cstdint>
#include <span>

#include "base/template_sizes.h"
#include "match/match_types.h"
#include "match/score_templates.h"

namespace oru::match {

// Score a candidate must reach at a security level (low 16 bits, signed): 20..75 for levels
// 0..9, 50 for any other level.
int LevelThreshold(int16_t level);

struct MatcherContext {
  MatchList reference;
  MinutiaColumns columns;
  ReferenceVoteNeeds vote_needs;
  RegionMask region_mask;
  MinutiaeByKind by_kind;
  NeighbourhoodIndex index;
  bool prepared = false;
};

// A second template decoded with its codes and region mask, ready to be scored against many
// references (or twice against one).
struct SecondTemplate {
  MatchList minutiae;
  MinutiaColumns columns;
  NeighbourCodes code_slots;  // codes as index slots, 0 after the last
  std::array<uint8_t, kMaxMinutiae> code_counts;
  RegionMask region_mask;
};

// Decodes and prepares a usable second template (callers test IsUsableTemplate first).
void PrepareSecond(std::span<const uint8_t, kTemplateBytes> feature, SecondTemplate& second);

// The context and a prepared second template as the scorer reads them, for ScoreTemplates,
// ScreenedScore and its steps.
PreparedReference ViewOf(const MatcherContext& context);
PreparedSecond ViewOf(const SecondTemplate& second);

// Decodes `reference` into the context and builds its counts, mask and grids. Returns false (and
// leaves the context unprepared) when the template is unusable.
bool PrepareReference(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> reference);

// All that PrepareReference builds but the neighbourhood index, which several threads may then
// build together (BuildGrid and IndexGrids); false for an unusable template. The context is
// prepared once the index is; its `prepared` flag is then the caller's to set.
bool PrepareReferenceButIndex(MatcherContext& context,
                              std::span<const uint8_t, kTemplateBytes> reference);

// Scores `candidate` against the prepared reference; 0 for an unusable candidate or an
// unprepared context. Only reads the context (the work records live on the stack, a few
// kilobytes), so several threads may score against one prepared context at once.
uint16_t ScoreCandidate(const MatcherContext& context,
                        std::span<const uint8_t, kTemplateBytes> candidate, uint16_t max_rotation,
                        ScoreMode mode);

// Quick screen, then the full score for entries that pass it: the score a gallery search ranks.
uint16_t ScoreGalleryEntry(const MatcherContext& context,
                           std::span<const uint8_t, kTemplateBytes> entry, uint16_t max_rotation,
                           uint16_t not_above = 0);

enum class Decision { kMatch, kNoMatch };

// The full score of `candidate` against `reference`, 0 when either is unusable: the score of
// PrepareReference and ScoreCandidate, without building the whole index. The context serves as
// scratch and is left unprepared.
uint16_t ScorePair(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> reference,
                   std::span<const uint8_t, kTemplateBytes> candidate, uint16_t max_rotation);

// One-to-one verification: ScorePair against the level's threshold.
Decision VerifyTemplates(MatcherContext& context,
                         std::span<const uint8_t, kTemplateBytes> reference,
                         std::span<const uint8_t, kTemplateBytes> candidate, int16_t level,
                         uint16_t max_rotation);

// One-to-many search over `count` templates at a stride of 256 bytes (byte 255 of an entry is not
// read): the lowest index of the best-scoring entry when its score reaches the level, else -1
// (also for an unusable probe or a count of 0). Unusable entries are skipped.
int64_t SearchGallery(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> probe,
                      const uint8_t* gallery, uint32_t count, int16_t level, uint16_t max_rotation);

}  // namespace oru::match
