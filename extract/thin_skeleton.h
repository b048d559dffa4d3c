// Thinning of the binary ridge map to one-pixel-wide ridges by parallel deletion passes that
// alternate between two deletion tables, the second the first turned by a half turn.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"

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

}  // namespace detail

// ThinTableA (even passes) and ThinTableB (odd passes): 1 = delete the pixel.
inline constexpr std::array<uint8_t, 256> kThinTableA = detail::BuildThinTableA();
inline constexpr std::array<uint8_t, 256> kThinTableB = detail::BuildThinTableB();

// ThinSkeleton: thins the 0/1 map in place; passes run until an odd pass deletes nothing, at most
// 49. Returns the number of passes run.
int ThinSkeleton(std::span<uint8_t, kImageBytes> work);

}  // namespace oru::extract
