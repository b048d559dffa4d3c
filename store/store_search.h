// Searches over a store: identify loads every record into a prepared gallery (by record id
// ascending, as ReadGallerySource gives them); verify scores a probe against one identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "match/gallery.h"
#include "store/enrolment_store.h"

namespace oru::store {

constexpr int kDefaultLevel = 5;
constexpr uint16_t kUnlimitedRotation = 180;

struct Candidate {
  RecordKey key;
  uint16_t score = 0;
};

struct IdentifyAnswer {
  // The best entry (lowest record id of the best score) when it reaches the threshold.
  std::optional<Candidate> match;
  uint16_t best_score = 0;
  int threshold = 0;
  // The best K, score descending, then record order.
  std::vector<Candidate> top;
  std::size_t searched = 0;
};

struct SearchOptions {
  int level = kDefaultLevel;
  uint16_t max_rotation = kUnlimitedRotation;
  unsigned threads = 0;  // 0: every allowed CPU
  std::size_t top = 0;
};

class StoreGallery {
 public:
  // Loads every record of `store`, preparing them on `threads` threads (0: every allowed CPU).
  explicit StoreGallery(EnrolmentStore& store, unsigned threads = 0);

  IdentifyAnswer Identify(std::span<const uint8_t, kTemplateBytes> probe,
                          const SearchOptions& options) const;

  std::size_t Count() const { return keys_.size(); }
  const std::vector<RecordKey>& keys() const { return keys_; }

 private:
  std::vector<RecordKey> keys_;
  std::unique_ptr<match::Gallery> gallery_;
};

struct VerifyAnswer {
  // The identity's best-scoring template (the first of equal scores); absent when it has none.
  std::optional<Candidate> best;
  int threshold = 0;
  bool matched = false;
  std::size_t compared = 0;
};

VerifyAnswer Verify(EnrolmentStore& store, std::string_view identity,
                    std::span<const uint8_t, kTemplateBytes> probe, int level = kDefaultLevel,
                    uint16_t max_rotation = kUnlimitedRotation);

}  // namespace oru::store
