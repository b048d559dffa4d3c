// The buffers one extraction works in: two full-size planes, a half-resolution plane and a few
// small block planes and point lists. Stages receive the parts they touch; only the driver knows
// the whole store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/image_geometry.h"

namespace oru::extract {

inline constexpr int kHalfWidth = 128;
inline constexpr int kHalfHeight = 148;
inline constexpr std::size_t kHalfBytes = 18'944;
inline constexpr int kBlockColumns = 16;
inline constexpr int kBlockRows = 18;
inline constexpr std::size_t kBlockBytes = 288;
inline constexpr std::size_t kClassMapBytes = 4'736;
inline constexpr int kClassMapRowBytes = 32;
inline constexpr int kPackedStride6 = 192;
inline constexpr int kPackedStride5 = 160;
inline constexpr std::size_t kPacked6Bytes = 56'832;
inline constexpr std::size_t kPacked5Bytes = 47'360;
inline constexpr int kMaxSingularPoints = 32;
inline constexpr int kMaxRefinedPoints = 8;

// Block-orientation and half-plane bytes: the orientation in bits 0..6 (128 steps per half turn,
// 0 = ridges along the rows, 64 = along the columns), the background flag in bit 7.
inline constexpr uint8_t kBackgroundFlag = 0x80;
inline constexpr uint8_t kOrientationMask = 0x7F;

static_assert(kHalfBytes == static_cast<std::size_t>(kHalfWidth) * kHalfHeight);
static_assert(kBlockBytes == static_cast<std::size_t>(kBlockColumns) * kBlockRows);
static_assert(kPacked6Bytes == static_cast<std::size_t>(kPackedStride6) * kImageHeight);
static_assert(kPacked5Bytes == static_cast<std::size_t>(kPackedStride5) * kImageHeight);
static_assert(kBinaryPlaneBytes == static_cast<std::size_t>(kBinaryPlaneRowBytes) * kHalfHeight);
static_assert(kClassMapBytes == static_cast<std::size_t>(kClassMapRowBytes) * kHalfHeight);

// Kinds of singular block, from the turn of its outer ring; 0 for any other turn.
inline constexpr uint16_t kCore = 1;
inline constexpr uint16_t kWhorl = 2;
inline constexpr uint16_t kDelta = 3;

struct SingularBlock {
  uint16_t block_column;
  uint16_t block_row;
  uint16_t kind;
};

struct SingularPointList {
  uint16_t count;
  std::array<SingularBlock, kMaxSingularPoints> entries;
};
static_assert(sizeof(SingularPointList) == 194);

struct PixelPoint {
  uint16_t column;
  uint16_t row;
};

// CoreList, DeltaList and OtherPointList.
struct PixelPointList {
  uint16_t count;
  std::array<PixelPoint, kMaxSingularPoints> entries;
};
static_assert(sizeof(PixelPointList) == 130);

struct RefinedPointList {
  uint16_t count;
  std::array<uint16_t, kMaxRefinedPoints> columns;
  std::array<uint16_t, kMaxRefinedPoints> rows;
};
static_assert(sizeof(RefinedPointList) == 34);

using PixelCodec = void (*)(const uint8_t* source, uint8_t* destination, int count);

struct PackingMode {
  uint8_t bits_per_pixel;
  uint8_t stride;
  PixelCodec packer;
  PixelCodec unpacker;
};

struct WorkingStore {
  std::array<uint8_t, kImageBytes> work_image;
  std::array<uint8_t, kImageBytes> aux_image;
  std::array<uint8_t, kHalfBytes> half_plane;
  std::array<uint8_t, kBlockBytes> block_orientation;
  std::array<uint8_t, kBlockBytes> block_strength;
  SingularPointList singular_points;
  PixelPointList core_list;
  PixelPointList delta_list;
  PixelPointList other_point_list;
  RefinedPointList refined_points;
  std::array<uint8_t, kBinaryPlaneBytes> binary_plane;
};

}  // namespace oru::extract
