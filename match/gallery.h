// A prepared gallery for one-to-many search: each template is decoded, coded and masked once, when
// it is added, and searches score the prepared entries on several threads.
//
// Answers are exactly those of SearchGallery (OruMatchNEx) over the same templates in the same
// order, whatever the number of threads: the entries are split into fixed blocks and the results
// are reduced by score, then lowest index, which does not depend on who scored which block.
//
// Searches only read the entries, so several threads may search one gallery at once. Adding waits
// until the searches under way have finished (and searches wait for an add under way). Memory is
// taken when adding (and for a search's probe buffer, once per concurrent search), never while
// scoring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "base/template_sizes.h"
#include "match/matcher_context.h"

namespace oru::match {

// The CPUs this process may run on (its affinity mask where the system has one), at least 1.
unsigned AllowedCpuCount();

// One search's result: the OruMatchNEx answer (-1 below the threshold, for an unusable probe or an
// empty gallery) and the highest score (0 then).
struct SearchResult {
  int64_t index = -1;
  uint16_t best_score = 0;
};

struct RankedEntry {
  int64_t index;
  uint16_t score;
};

class Gallery {
 public:
  // Throws std::bad_alloc when the first probe buffer cannot be made.
  Gallery();
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // Adds `count` templates at a stride of 256 bytes from the start of `templates` (byte 255 of
  // each is not read). Returns the index of the first one; -1 when memory runs out, in which case
  // nothing is added; -2 when `templates` is too short for `count`. Unusable templates (count byte
  // 0 or above 42) are kept as entries that never match, so indices follow the templates given.
  // Entries are prepared on `threads` threads (0 = every allowed CPU).
  int64_t Add(std::span<const uint8_t> templates, std::size_t count, unsigned threads = 0);

  std::size_t Count() const;

  // Bytes one prepared entry takes.
  static constexpr std::size_t kEntryBytes = sizeof(SecondTemplate);

  // OruMatchNEx's answer at `level` and the best score. threads 0 = every allowed CPU.
  SearchResult Search(std::span<const uint8_t, kTemplateBytes> probe, int16_t level,
                      uint16_t max_rotation, unsigned threads) const;

  // The best `out.size()` entries (or all of them when fewer), score descending, index ascending;
  // returns how many were written (0 for an unusable probe).
  std::size_t SearchTop(std::span<const uint8_t, kTemplateBytes> probe, uint16_t max_rotation,
                        unsigned threads, std::span<RankedEntry> out) const;

  // Every entry's score as OruMatchNScores gives it, into out[0..Count() - 1]. Returns Count();
  // -1 for an unusable probe (those scores are then 0); -3 when `out` is shorter than Count()
  // (nothing written). The count is the one the search sees: an add waits for it.
  static constexpr int64_t kUnusableProbe = -1;
  static constexpr int64_t kOutputTooShort = -3;
  int64_t Scores(std::span<const uint8_t, kTemplateBytes> probe, uint16_t max_rotation,
                 unsigned threads, std::span<uint16_t> out) const;

 private:
  struct ProbeBuffer;
  class ProbeBuffers;
  class Workers;
  struct Job;
  struct SearchJob;

  // Prepares `probe` in a free probe buffer and runs `job` over every entry; false when the
  // probe is unusable.
  bool Run(std::span<const uint8_t, kTemplateBytes> probe, uint16_t max_rotation, unsigned threads,
           SearchJob& job) const;

  // Workers that help a job on `threads` threads (0 = every worker).
  unsigned Helpers(unsigned threads) const;

  // Entries live in chunks, so growing never moves them; searches hand out smaller blocks, so
  // that a gallery of a few thousand entries still spreads over many threads.
  static constexpr std::size_t kChunkEntries = 1024;
  static constexpr std::size_t kBlockEntries = 4;
  static_assert(kChunkEntries % kBlockEntries == 0, "a search block never spans two chunks");
  // Blocks at the end of a search whose entries wait for their full scores, per helping thread:
  // about one long score's time of each thread's work.
  static constexpr std::size_t kWaitingBlocksPerHelper = 16;

  const SecondTemplate* EntriesFrom(std::size_t index) const {
    return &chunks_[index / kChunkEntries][index % kChunkEntries];
  }
  // Chunks are storage only: each entry is made where it is prepared, so that the workers that
  // prepare a chunk's entries touch its pages first, together, rather than the adding thread
  // alone.
  struct ChunkFree {
    void operator()(SecondTemplate* chunk) const;
  };
  std::vector<std::unique_ptr<SecondTemplate[], ChunkFree>> chunks_;
  std::size_t count_ = 0;
  mutable std::shared_mutex entries_mutex_;
  std::unique_ptr<ProbeBuffers> probes_;
  std::unique_ptr<Workers> workers_;
};

}  // namespace oru::match
