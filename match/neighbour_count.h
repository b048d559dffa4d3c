// How crowded each minutia's neighbourhood is; selects the vote threshold of its candidate pairs.
#pragma once

#include <cstdint>

#include "match/match_types.h"

namespace oru::match {

inline constexpr int kMaxNeighbourCount = 14;

// The count of a minutia with `within` other minutiae within 99 pixels.
constexpr uint8_t NeighbourCountOf(int within) {
  return static_cast<uint8_t>(within < kMaxNeighbourCount ? within : kMaxNeighbourCount);
}

// For each minutia, the other minutiae within 99 pixels (same position included), limited to 14.
NeighbourCounts CountNeighbours(const MatchList& list);

}  // namespace oru::match
