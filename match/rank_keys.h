// Entries ranked as one number: a higher score first, then a lower index. Searches keep the best
// entry (or the worst one still wanted) as such a key, so that threads can compare and replace it
// with one atomic word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru::match {

inline constexpr int kRankIndexBits = 47;
inline constexpr uint64_t kRankIndexMask = (uint64_t{1} << kRankIndexBits) - 1;

constexpr uint64_t RankKey(uint16_t score, std::size_t index) {
  return (uint64_t{score} << kRankIndexBits) | (kRankIndexMask - static_cast<uint64_t>(index));
}
constexpr std::size_t IndexOfKey(uint64_t key) {
  return static_cast<std::size_t>(kRankIndexMask - (key & kRankIndexMask));
}
constexpr uint16_t ScoreOfKey(uint64_t key) { return static_cast<uint16_t>(key >> kRankIndexBits); }

// The highest score with which entry `index` still ranks no higher than the entry of `key`, so
// that scoring it further cannot matter; 0 (every score matters) while `key` scores 0. An equal
// score ranks higher only at a lower index.
constexpr uint16_t ScoreNotAbove(uint64_t key, std::size_t index) {
  const uint16_t score = ScoreOfKey(key);
  if (score == 0) return 0;
  return index > IndexOfKey(key) ? score : static_cast<uint16_t>(score - 1);
}

}  // namespace oru::match
