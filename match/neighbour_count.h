// How crowded each minutia's neighbourhood is; selects the vote threshold of its candidate pairs.
#pragma once

#include "match/match_types.h"

namespace oru::match {

// For each minutia, the other minutiae within 99 pixels (same position included), limited to 14.
NeighbourCounts CountNeighbours(const MatchList& list);

}  // namespace oru::match
