// Whole-template geometry in columns, eight minutiae a step where the processor allows: turning a
// template onto another under an alignment and testing which turned minutiae fall inside a region
// mask (the inner loop of every alignment), and the distances from one minutia to all others (the
// inner loop of neighbourhoods).
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "base/int_math.h"
#include "match/match_types.h"

namespace oru::match {

// A template's minutiae as columns, padded to a whole number of eight-lane steps.
inline constexpr int kColumnLength = 48;
struct MinutiaColumns {
  alignas(32) std::array<int32_t, kColumnLength> y;
  alignas(32) std::array<int32_t, kColumnLength> x;
  alignas(32) std::array<int32_t, kColumnLength> direction;
};
static_assert(kColumnLength >= kMaxMinutiae && kColumnLength % 8 == 0);

MinutiaColumns ColumnsOf(const MatchList& list);

// One alignment: points are taken relative to `from`, turned by phi (Q9 cosine c9 and sine s9)
// and placed relative to `to`.
struct PointTurn {
  int32_t phi, c9, s9;
  int32_t from_y, from_x, to_y, to_x;
};

// One point (y, x) with `direction` under the turn, as TurnPoints turns every minutia: directions
// are brought into 0..359 by one turn either way.
struct TurnedPoint {
  int32_t y, x, direction;
};
constexpr TurnedPoint TurnPoint(int32_t y, int32_t x, int32_t direction, const PointTurn& turn) {
  const int32_t dx = x - turn.from_x;
  const int32_t dy = y - turn.from_y;
  int32_t turned_direction = direction + turn.phi;
  if (turned_direction < 0) turned_direction += 360;
  if (turned_direction >= 360) turned_direction -= 360;
  return TurnedPoint{ShiftRightArith32(turn.s9 * dx + turn.c9 * dy, 9) + turn.to_y,
                     ShiftRightArith32(turn.c9 * dx - turn.s9 * dy, 9) + turn.to_x,
                     turned_direction};
}

// Turned minutiae 0..count-1 (entries beyond are unspecified) and the set of those inside `mask`,
// minutia `skip` left out.
using TurnedColumns = MinutiaColumns;

// Turns every minutia and returns the inside set: bit k when minutia k turned into a cell of
// `mask` and k is not `skip`. Directions are brought into 0..359 by one turn either way.
uint64_t TurnPoints(const MinutiaColumns& points, int count, const PointTurn& turn,
                    const RegionMask& mask, int skip, TurnedColumns& turned);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
uint64_t TurnPoints(const MinutiaColumns& points, int count, const PointTurn& turn,
                    const RegionMask& mask, int skip, TurnedColumns& turned, Isa isa);

// Squared distances from (y, x) to minutiae 0..count-1 (entries beyond are unspecified), and the
// set of those within `radius_squared`.
uint64_t DistancesWithin(const MinutiaColumns& points, int count, int32_t y, int32_t x,
                         int32_t radius_squared, std::array<int32_t, kColumnLength>& distances);

// The same with a chosen instruction set (up to DetectedIsa()), for tests.
uint64_t DistancesWithin(const MinutiaColumns& points, int count, int32_t y, int32_t x,
                         int32_t radius_squared, std::array<int32_t, kColumnLength>& distances,
                         Isa isa);

}  // namespace oru::match
