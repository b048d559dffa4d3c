// The reference's neighbourhood index for one comparison: a one-to-one comparison looks up only
// the few hundred codes of one second template, so it fills only those entries instead of the
// whole index, which a search builds once and reads for every gallery entry.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "match/match_types.h"
#include "match/turn_points.h"

namespace oru::match {

// Writes the entries of `index` at the first code_counts[j] code slots (IndexSlot form) of
// code_slots[j], j < second_count, as BuildNeighbourhoods(reference, index) would; every other
// entry keeps its value. `columns` = ColumnsOf(reference). Also writes CountNeighbours(reference)
// into `counts`, from the neighbours the grids collect anyway.
void BuildPairVotes(const MatchList& reference, const MinutiaColumns& columns,
                    const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index, NeighbourCounts& counts);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
void BuildPairVotes(const MatchList& reference, const MinutiaColumns& columns,
                    const NeighbourCodes& code_slots,
                    const std::array<uint8_t, kMaxMinutiae>& code_counts, int second_count,
                    NeighbourhoodIndex& index, NeighbourCounts& counts, Isa isa);

}  // namespace oru::match
