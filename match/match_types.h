// The structures the matcher derives from templates: decoded minutiae, neighbour counts, the
// coarse region mask, the reference's neighbourhood grids and the second template's codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/minutia_list.h"

namespace oru::match {

// One decoded minutia. The decoder admits every 9-bit value, including coordinates beyond the
// image and directions above 360.
struct MatchMinutia {
  int16_t y;
  int16_t x;
  int16_t kind;
  int16_t direction;  // degrees
};

struct MatchList {
  uint16_t count = 0;
  std::array<MatchMinutia, kMaxMinutiae> minutiae{};
};

// Neighbours within 99 pixels of each minutia, limited to 14.
using NeighbourCounts = std::array<uint8_t, kMaxMinutiae>;

// 35 rows by 32 columns of 8 x 8 pixel cells, covering rows 0..279: bit c of row r set = the cell
// lies inside the finger region.
inline constexpr int kMaskRows = 35;
inline constexpr int kMaskColumns = 32;
inline constexpr int kMaskCellPixels = 8;
using RegionMask = std::array<uint32_t, kMaskRows>;

// A minutia's turned neighbourhood is seen through 40 x 40 cells of 5 pixels by 8 direction bins;
// code B * 320 + A * 8 + bin names cell (A, B) and a bin.
inline constexpr int kGridCells = 40;
inline constexpr int kGridBins = 8;
inline constexpr int kGridRowStride = kGridCells * kGridBins;
inline constexpr int kNeighbourhoodCodes = kGridCells * kGridRowStride;

// The reference's tolerant neighbourhoods, inverted: for each code, bit i set when the grid of
// reference minutia i holds it. One look-up answers a code for every reference minutia at once.
// Codes are kept bin by bin (slot IndexSlot(code)), so that a row of cells in one bin is one run.
using ReferenceMinutiaSet = uint64_t;
using NeighbourhoodIndex = std::array<ReferenceMinutiaSet, kNeighbourhoodCodes>;
static_assert(sizeof(ReferenceMinutiaSet) * 8 >= kMaxMinutiae);

constexpr int IndexSlot(int code) {
  return (code % kGridBins) * (kGridCells * kGridCells) + code / kGridBins;
}

// Up to 8 codes per minutia in the grid's index space; filled slots first, then kNoCode.
inline constexpr int kMaxCodes = 8;
inline constexpr uint16_t kNoCode = 0xFFFF;
using MinutiaCodes = std::array<uint16_t, kMaxCodes>;
using NeighbourCodes = std::array<MinutiaCodes, kMaxMinutiae>;

// Squared radius (99 pixels) of the neighbourhood that counts, grids and codes look at.
inline constexpr int32_t kNeighbourRadiusSquared = 9'801;

}  // namespace oru::match
