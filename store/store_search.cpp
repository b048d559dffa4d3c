/*
 * Matches a probe against enrolled templates in two ways. StoreGallery loads the store once and
 * then answers Identify from memory without reading the store again, while Verify reads one
 * identity's records on each call. Both compare the best score with the threshold of the requested
 * level.
 */
#include "store/store_search.h"

#include <new>

#include "match/matcher_context.h"
#include "match/score_templates.h"

namespace oru::store {
namespace {

// Templates per load step: 16,384 of 256 bytes come to 4 MiB.
constexpr std::size_t kLoadRun = 16 * 1024;

}  // namespace

StoreGallery::StoreGallery(EnrolmentStore& store, unsigned threads)
    : gallery_(std::make_unique<match::Gallery>()) {
  store.ScanTemplates(kLoadRun, [this, threads](std::span<const RecordKey> keys,
                                                std::span<const uint8_t> templates) {
    // Templates and keys are appended in the same order, so a gallery index is also an index into
    // keys_. Identify depends on this.
    if (gallery_->Add(templates, keys.size(), threads) < 0) throw std::bad_alloc();
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  });
}

IdentifyAnswer StoreGallery::Identify(std::span<const uint8_t, kTemplateBytes> probe,
                                      const SearchOptions& options) const {
  IdentifyAnswer answer;
  answer.threshold = match::LevelThreshold(static_cast<int16_t>(options.level));
  answer.searched = keys_.size();
  match::SearchResult result;
  if (options.top > 0) {
    // Asking for 10 of 3 records makes room for 3; the resize then keeps just the entries the
    // search filled.
    std::vector<match::RankedEntry> ranked(std::min(options.top, keys_.size()));
    ranked.resize(gallery_->SearchTop(probe, options.max_rotation, options.threads, ranked));
    for (const match::RankedEntry& entry : ranked) {
      answer.top.push_back({keys_[static_cast<std::size_t>(entry.index)], entry.score});
    }
    // The first ranked entry is the search's answer: the lowest index of the best score.
    if (!ranked.empty()) result = {ranked.front().index, ranked.front().score};
  } else {
    result = gallery_->Search(probe, static_cast<int16_t>(options.level), options.max_rotation,
                              options.threads);
  }
  answer.best_score = result.best_score;
  // The ranked list may hold scores below the threshold, but only one that reaches it becomes the
  // match.
  if (result.index >= 0 && result.best_score >= answer.threshold) {
    answer.match = Candidate{keys_[static_cast<std::size_t>(result.index)], result.best_score};
  }
  return answer;
}

VerifyAnswer Verify(EnrolmentStore& store, std::string_view identity,
                    std::span<const uint8_t, kTemplateBytes> probe, int level,
                    uint16_t max_rotation) {
  VerifyAnswer answer;
  answer.threshold = match::LevelThreshold(static_cast<int16_t>(level));
  const std::vector<Record> records = store.Records(identity);
  answer.compared = records.size();
  // Without records `best` stays unset, and the last comparison below would read an empty value.
  if (records.empty()) return answer;
  auto context = std::make_unique<match::MatcherContext>();
  // The probe is prepared once for all records. If it is unusable, each record scores 0.
  const bool usable = match::PrepareReference(*context, probe);
  for (const Record& record : records) {
    const uint16_t score = usable
                               ? match::ScoreCandidate(*context,
                                                       std::span<const uint8_t, kTemplateBytes>(
                                                           record.feature.data(), kTemplateBytes),
                                                       max_rotation, match::ScoreMode::kFull)
                               : 0;
    // The strict comparison keeps the earliest of equal scores: 40, 55, 55 gives the second
    // record.
    if (!answer.best || score > answer.best->score) {
      answer.best = Candidate{{record.identity, record.finger, record.impression}, score};
    }
  }
  answer.matched = answer.best->score >= answer.threshold;
  return answer;
}

}  // namespace oru::store
