// Arbitrary bytes as a reference and a candidate template, decoded, prepared and scored in both
// modes, one to one, and through the exports as a one-entry gallery. The sanitizers catch any
// access outside a buffer; the C++ entries and the exports must agree.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "api/OruScanner.h"
#include "match/matcher_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t max_rotation = data[0];
  const int16_t level = data[1] % 12;
  data += 2;
  size -= 2;
  std::array<uint8_t, 256> reference{}, candidate{};
  std::copy_n(data, std::min<size_t>(size, 255), reference.begin());
  if (size > 255)
    std::copy_n(data + 255, std::min<size_t>(size - 255, 255), candidate.begin());
  else
    candidate = reference;

  static auto context = std::make_unique<oru::match::MatcherContext>();
  const std::span<const uint8_t, 255> reference_bytes(reference.data(), 255);
  const std::span<const uint8_t, 255> candidate_bytes(candidate.data(), 255);
  uint16_t full = 0;
  uint16_t screened = 0;
  if (oru::match::PrepareReference(*context, reference_bytes)) {
    full = oru::match::ScoreCandidate(*context, candidate_bytes, max_rotation,
                                      oru::match::ScoreMode::kFull);
    oru::match::ScoreCandidate(*context, candidate_bytes, max_rotation,
                               oru::match::ScoreMode::kQuick);
    screened = oru::match::ScoreGalleryEntry(*context, candidate_bytes, max_rotation);
    // A bounded search may give up on the entry only when its score is no higher than the bound.
    for (const uint16_t bound :
         {uint16_t{1}, uint16_t(screened / 2), uint16_t(std::max(screened - 1, 1)),
          uint16_t(screened + 1), uint16_t(oru::match::kQuickScreenScore - 1)}) {
      const uint16_t bounded =
          oru::match::ScoreGalleryEntry(*context, candidate_bytes, max_rotation, bound);
      if (bounded != screened && (bounded != 0 || screened > bound)) std::abort();
    }
  }
  static auto pair_context = std::make_unique<oru::match::MatcherContext>();
  if (oru::match::ScorePair(*pair_context, reference_bytes, candidate_bytes, max_rotation) !=
      full) {
    std::abort();
  }
  const int threshold = oru::match::LevelThreshold(level);
  if (OruMatch(reference.data(), candidate.data(), level, max_rotation) !=
      (full >= threshold ? 0 : 1)) {
    std::abort();
  }
  if (OruMatchNEx(reference.data(), candidate.data(), 1, level, max_rotation) !=
      (screened >= threshold ? 0 : -1)) {
    std::abort();
  }
  return 0;
}
