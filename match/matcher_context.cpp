#include "match/matcher_context.h"

#include <algorithm>
#include <array>

#include "match/decode_template.h"
#include "match/neighbour_count.h"
#include "match/neighbourhoods.h"
#include "match/pair_votes.h"
#include "match/region_mask.h"

namespace oru::match {

namespace {

constexpr std::array<int, 10> kLevelThresholds{20, 25, 30, 35, 42, 50, 58, 65, 70, 75};
constexpr int kDefaultThreshold = 50;

// Everything PrepareReference builds but the neighbourhood index and the vote needs.
void DecodeReference(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> reference) {
  context.reference = DecodeTemplate(reference);
  context.columns = ColumnsOf(context.reference);
  context.region_mask = BuildRegionMask(context.columns, context.reference.count);
  context.by_kind = MakeMinutiaeByKind(context.reference);
}

}  // namespace

PreparedReference ViewOf(const MatcherContext& context) {
  return PreparedReference{context.reference,  context.columns,     context.index,
                           context.vote_needs, context.region_mask, context.by_kind};
}

PreparedSecond ViewOf(const SecondTemplate& second) {
  return PreparedSecond{second.minutiae, second.columns, second.code_slots, second.code_counts,
                        second.region_mask};
}

int LevelThreshold(int16_t level) {
  if (level < 0 || level >= static_cast<int>(kLevelThresholds.size())) return kDefaultThreshold;
  return kLevelThresholds[level];
}

bool PrepareReferenceButIndex(MatcherContext& context,
                              std::span<const uint8_t, kTemplateBytes> reference) {
  context.prepared = false;
  if (!IsUsableTemplate(reference)) return false;
  DecodeReference(context, reference);
  context.vote_needs = MakeVoteNeeds(CountNeighbours(context.reference), context.reference.count);
  return true;
}

bool PrepareReference(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> reference) {
  if (!PrepareReferenceButIndex(context, reference)) return false;
  BuildNeighbourhoods(context.reference, context.index);
  context.prepared = true;
  return true;
}

void PrepareSecond(std::span<const uint8_t, kTemplateBytes> feature, SecondTemplate& second) {
  second.minutiae = DecodeTemplate(feature);
  second.columns = ColumnsOf(second.minutiae);
  BuildNeighbourhoods(second.minutiae, second.code_slots);
  for (int m = 0; m < second.minutiae.count; ++m) {
    int count = 0;
    for (uint16_t& code : second.code_slots[m]) {
      if (code == kNoCode) {
        code = 0;
      } else {
        code = static_cast<uint16_t>(IndexSlot(code));
        ++count;
      }
    }
    second.code_counts[m] = static_cast<uint8_t>(count);
  }
  second.region_mask = BuildRegionMask(second.columns, second.minutiae.count);
}

uint16_t ScoreCandidate(const MatcherContext& context,
                        std::span<const uint8_t, kTemplateBytes> candidate, uint16_t max_rotation,
                        ScoreMode mode) {
  if (!context.prepared || !IsUsableTemplate(candidate)) return 0;
  SecondTemplate second;
  PrepareSecond(candidate, second);
  return ScoreTemplates(ViewOf(context), ViewOf(second), max_rotation, mode);
}

uint16_t ScoreGalleryEntry(const MatcherContext& context,
                           std::span<const uint8_t, kTemplateBytes> entry, uint16_t max_rotation,
                           uint16_t not_above) {
  if (!context.prepared || !IsUsableTemplate(entry)) return 0;
  SecondTemplate second;
  PrepareSecond(entry, second);
  return ScreenedScore(ViewOf(context), ViewOf(second), max_rotation, not_above);
}

uint16_t ScorePair(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> reference,
                   std::span<const uint8_t, kTemplateBytes> candidate, uint16_t max_rotation) {
  context.prepared = false;
  if (!IsUsableTemplate(reference) || !IsUsableTemplate(candidate)) return 0;
  DecodeReference(context, reference);
  SecondTemplate second;
  PrepareSecond(candidate, second);
  NeighbourCounts counts{};
  BuildPairVotes(context.reference, context.columns, second.code_slots, second.code_counts,
                 second.minutiae.count, context.index, counts);
  context.vote_needs = MakeVoteNeeds(counts, context.reference.count);
  return ScoreTemplates(ViewOf(context), ViewOf(second), max_rotation, ScoreMode::kFull);
}

Decision VerifyTemplates(MatcherContext& context,
                         std::span<const uint8_t, kTemplateBytes> reference,
                         std::span<const uint8_t, kTemplateBytes> candidate, int16_t level,
                         uint16_t max_rotation) {
  const uint16_t score = ScorePair(context, reference, candidate, max_rotation);
  return score < LevelThreshold(level) ? Decision::kNoMatch : Decision::kMatch;
}

int64_t SearchGallery(MatcherContext& context, std::span<const uint8_t, kTemplateBytes> probe,
                      const uint8_t* gallery, uint32_t count, int16_t level,
                      uint16_t max_rotation) {
  const int threshold = LevelThreshold(level);
  if (!PrepareReference(context, probe)) return -1;
  uint16_t best = 0;
  int64_t best_index = -1;
  for (uint32_t g = 0; g < count; ++g) {
    const std::span<const uint8_t, kTemplateBytes> entry(
        gallery + static_cast<std::size_t>(g) * kTemplateBufferBytes, kTemplateBytes);
    // A later entry that cannot beat the best so far, or cannot reach the threshold, cannot
    // change the answer.
    const uint16_t not_above = static_cast<uint16_t>(std::clamp(threshold - 1, int{best}, 0xFFFF));
    const uint16_t score = ScoreGalleryEntry(context, entry, max_rotation, not_above);
    if (score > best) {
      best = score;
      best_index = g;
    }
  }
  return best >= threshold ? best_index : -1;
}

}  // namespace oru::match
