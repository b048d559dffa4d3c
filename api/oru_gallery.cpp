#include "api/oru_gallery.h"

#include <algorithm>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "api/export_support.h"
#include "base/int_math.h"
#include "match/gallery.h"

struct OruGallery {
  oru::match::Gallery engine;
};

namespace {

// The entries a search may rank: a count that no 32-bit index can name is not taken.
constexpr uint32_t kMostEntries = std::numeric_limits<uint32_t>::max();

}  // namespace

extern "C" {

OruGallery* OruGalleryCreate(void) {
  try {
    return new OruGallery;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void OruGalleryFree(OruGallery* gallery) { delete gallery; }

int64_t OruGalleryAdd(OruGallery* gallery, const uint8_t* templates, uint32_t count) {
  if (gallery == nullptr || templates == nullptr) return -2;
  if (static_cast<uint64_t>(gallery->engine.Count()) + count > kMostEntries) return -1;
  const std::size_t bytes = static_cast<std::size_t>(count) * oru::kTemplateBufferBytes;
  return gallery->engine.Add(std::span<const uint8_t>(templates, bytes), count);
}

uint32_t OruGalleryCount(const OruGallery* gallery) {
  return gallery == nullptr ? 0 : static_cast<uint32_t>(gallery->engine.Count());
}

int64_t OruGallerySearch(const OruGallery* gallery, const uint8_t* probe, int32_t level,
                         int32_t maxRotation, uint32_t threads, int32_t* bestScore) {
  if (gallery == nullptr || probe == nullptr) return -2;
  const oru::match::SearchResult result =
      gallery->engine.Search(oru::api::TemplateBytes(probe), oru::Wrap16(level),
                             oru::api::MaxRotation(maxRotation), threads);
  if (bestScore != nullptr) *bestScore = result.best_score;
  return result.index;
}

int32_t OruGallerySearchTop(const OruGallery* gallery, const uint8_t* probe, int32_t maxRotation,
                            uint32_t threads, uint32_t k, int64_t* indices, uint16_t* scores) {
  if (gallery == nullptr || probe == nullptr ||
      (k > 0 && (indices == nullptr || scores == nullptr))) {
    return -2;
  }
  // Ranking takes a window of index and score pairs: on the stack for small k, else taken here
  // for at most as many entries as there are.
  constexpr uint32_t kWindow = 256;
  oru::match::RankedEntry ranked[kWindow];
  const auto rank = [&](std::span<oru::match::RankedEntry> window) {
    const std::size_t found = gallery->engine.SearchTop(
        oru::api::TemplateBytes(probe), oru::api::MaxRotation(maxRotation), threads, window);
    for (std::size_t n = 0; n < found; ++n) {
      indices[n] = window[n].index;
      scores[n] = window[n].score;
    }
    return static_cast<int32_t>(found);
  };
  const uint32_t wanted = std::min<uint32_t>(k, OruGalleryCount(gallery));
  if (wanted <= kWindow) return rank(std::span<oru::match::RankedEntry>(ranked, wanted));
  try {
    std::vector<oru::match::RankedEntry> many(wanted);
    return rank(many);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int64_t OruGalleryScores(const OruGallery* gallery, const uint8_t* probe, int32_t maxRotation,
                         uint32_t threads, uint32_t capacity, uint16_t* scores) {
  if (gallery == nullptr || probe == nullptr || scores == nullptr) return -2;
  return gallery->engine.Scores(oru::api::TemplateBytes(probe), oru::api::MaxRotation(maxRotation),
                                threads, std::span<uint16_t>(scores, capacity));
}

uint32_t OruGalleryEntryBytes(void) {
  return static_cast<uint32_t>(oru::match::Gallery::kEntryBytes);
}

}  // extern "C"
