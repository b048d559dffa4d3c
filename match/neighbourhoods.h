// Rotation-invariant descriptions of each minutia's neighbourhood, in the frame turned so that the
// minutia's direction points along the x axis and centred on it.
//
// The reference gets occupancy grids that tolerate small errors (two degrees of turn, a position
// error growing with distance, 13 degrees of relative direction); the second template gets exact
// codes, so that comparing the two costs one byte look-up per code.
#pragma once

#include "match/match_types.h"

namespace oru::match {

// Grid form, inverted: rewrites `index` so that code c holds bit i exactly when the tolerant grid
// of minutia i of `list` contains c.
void BuildNeighbourhoods(const MatchList& list, NeighbourhoodIndex& index);

// Code form: writes the 8 code slots of every minutia i of `list`.
void BuildNeighbourhoods(const MatchList& list, NeighbourCodes& codes);

}  // namespace oru::match
