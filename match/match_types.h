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

// 35 rows by 32 columns of 8 x 8 pixel cells, covering rows 0..279; 1 = inside the finger region.
inline constexpr int kMaskRows = 35;
inline constexpr int kMaskColumns = 32;
inline constexpr int kMaskCellPixels = 8;
inline constexpr std::size_t kRegionMaskBytes = 1'120;
static_assert(kRegionMaskBytes == kMaskRows * kMaskColumns);
using RegionMask = std::array<uint8_t, kRegionMaskBytes>;

// Occupancy of a minutia's turned neighbourhood: 40 x 40 cells of 5 pixels by 8 direction bins,
// byte B * 320 + A * 8 + bin.
inline constexpr int kGridCells = 40;
inline constexpr int kGridBins = 8;
inline constexpr int kGridRowStride = kGridCells * kGridBins;
inline constexpr std::size_t kNeighbourhoodGridBytes = 12'800;
static_assert(kNeighbourhoodGridBytes == kGridCells * kGridRowStride);
using NeighbourhoodGrid = std::array<uint8_t, kNeighbourhoodGridBytes>;

// The grids of every reference minutia, block i for minutia i.
inline constexpr std::size_t kGridScratchBytes = 537'600;
using GridScratch = std::array<NeighbourhoodGrid, kMaxMinutiae>;
static_assert(sizeof(GridScratch) == kGridScratchBytes);

// Up to 8 codes per minutia in the grid's index space; filled slots first, then kNoCode.
inline constexpr int kMaxCodes = 8;
inline constexpr uint16_t kNoCode = 0xFFFF;
using MinutiaCodes = std::array<uint16_t, kMaxCodes>;
using NeighbourCodes = std::array<MinutiaCodes, kMaxMinutiae>;

// Squared radius (99 pixels) of the neighbourhood that counts, grids and codes look at.
inline constexpr int32_t kNeighbourRadiusSquared = 9'801;

}  // namespace oru::match
