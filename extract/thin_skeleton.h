// Thinning of the binary ridge map to one-pixel-wide ridges by parallel deletion passes that
// alternate between two deletion tables, the second the first turned by a half turn.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "base/cpu_dispatch.h"
#include "base/image_geometry.h"
#include "base/work_planes.h"

namespace oru::extract {

// Neighbourhood index bits, clockwise from north.
inline constexpr int kNorth = 0;
inline constexpr int kNorthEast = 1;
inline constexpr int kEast = 2;
inline constexpr int kSouthEast = 3;
inline constexpr int kSouth = 4;
inline constexpr int kSouthWest = 5;
inline constexpr int kWest = 6;
inline constexpr int kNorthWest = 7;

inline constexpr int kMaxThinPasses = 49;

namespace detail {

constexpr bool Neighbour(int index, int bit) { return ((index >> bit) & 1) != 0; }

// A border pixel of a ridge that stays connected without it, on the east or south side or at a
// north-west corner; or the corner of an L formed with its east neighbour.
constexpr bool DeletedOnEvenPass(int index) {
  const bool n = Neighbour(index, kNorth);
  const bool ne = Neighbour(index, kNorthEast);
  const bool e = Neighbour(index, kEast);
  const bool se = Neighbour(index, kSouthEast);
  const bool s = Neighbour(index, kSouth);
  const bool sw = Neighbour(index, kSouthWest);
  const bool w = Neighbour(index, kWest);
  const bool nw = Neighbour(index, kNorthWest);
  const int neighbours = std::popcount(static_cast<unsigned>(index));
  int rises = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!Neighbour(index, bit) && Neighbour(index, (bit + 1) % 8)) ++rises;
  }
  const bool border = neighbours >= 2 && rises == 1 && !(n && e && s) && !(e && s && w);
  const bool corner = e && !w && ((s && !n && !se && !nw) || (n && !s && !ne && !sw));
  return border || corner;
}

constexpr int HalfTurn(int index) { return ((index << 4) | (index >> 4)) & 0xFF; }

constexpr std::array<uint8_t, 256> BuildThinTableA() {
  std::array<uint8_t, 256> table{};
  for (int index = 0; index < 256; ++index) table[index] = DeletedOnEvenPass(index) ? 1 : 0;
  return table;
}

constexpr std::array<uint8_t, 256> BuildThinTableB() {
  const std::array<uint8_t, 256> even = BuildThinTableA();
  std::array<uint8_t, 256> table{};
  for (int index = 0; index < 256; ++index) table[index] = even[HalfTurn(index)];
  return table;
}

// DeletedOnEvenPass for 64 pixels at once: each argument holds one neighbour of every pixel (bit i
// for pixel i), and bit i of the result says whether ThinTableA deletes that pixel.
constexpr uint64_t DeletedOnEvenPassBits(uint64_t n, uint64_t ne, uint64_t e, uint64_t se,
                                         uint64_t s, uint64_t sw, uint64_t w, uint64_t nw) {
  // Exactly one rise (a neighbour clear, the next clockwise set) leaves a single arc of set
  // neighbours, which holds two of them exactly when two adjacent neighbours are set.
  const std::array<uint64_t, 8> neighbours = {n, ne, e, se, s, sw, w, nw};
  uint64_t one_rise = 0;
  uint64_t two_rises = 0;
  uint64_t adjacent_pair = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const uint64_t next = neighbours[(bit + 1) % 8];
    const uint64_t rise = ~neighbours[bit] & next;
    two_rises |= one_rise & rise;
    one_rise |= rise;
    adjacent_pair |= neighbours[bit] & next;
  }
  const uint64_t border = adjacent_pair & one_rise & ~two_rises & ~(n & e & s) & ~(e & s & w);
  const uint64_t corner = e & ~w & ((s & ~n & ~se & ~nw) | (n & ~s & ~ne & ~sw));
  return border | corner;
}

}  // namespace detail

// ThinTableA (even passes) and ThinTableB (odd passes): 1 = delete the pixel.
inline constexpr std::array<uint8_t, 256> kThinTableA = detail::BuildThinTableA();
inline constexpr std::array<uint8_t, 256> kThinTableB = detail::BuildThinTableB();

// ThinSkeleton: thins the ridge map in place; passes run until an odd pass deletes nothing, at
// most 49, and their number goes to `passes` when given. Pixels keep their values unless deleted.
Skeleton ThinSkeleton(RidgeMap ridge_map, int* passes = nullptr);
// The same with the vector instructions of `isa`, which the processor must support.
Skeleton ThinSkeleton(RidgeMap ridge_map, Isa isa, int* passes = nullptr);

}  // namespace oru::extract
