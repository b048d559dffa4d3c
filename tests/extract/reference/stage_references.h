// Plain versions of the enhancement and orientation stages, kept as they were written before the
// fast paths, for differential tests: each must give the library's stage byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "extract/fine_orientation.h"
#include "extract/working_store.h"

namespace oru::extract::reference {

void BoxSmooth(std::span<uint8_t, kImageBytes> image, bool packed_input);
void LocalMean(std::span<const uint8_t, kImageBytes> image,
               std::span<uint8_t, kHalfBytes> half_plane, int radius);
void StretchContrast(std::span<uint8_t, kImageBytes> image,
                     std::span<const uint8_t, kHalfBytes> local_means);
void CoarseOrientation(std::span<const uint8_t, kImageBytes> image,
                       std::span<uint8_t, kBlockBytes> block_orientation,
                       std::span<uint8_t, kBlockBytes> block_strength);
void FineOrientation(std::span<const uint8_t, kImageBytes> image,
                     std::span<uint8_t, kHalfBytes> half_plane, const PackingMode& mode,
                     FineOrientationMode run);
void GradeBlocks(std::span<const uint8_t, kImageBytes> work,
                 std::span<uint8_t, kHalfBytes> half_plane,
                 std::span<uint8_t, kClassMapBytes> class_map,
                 const RefinedPointList& refined_points, const PackingMode& mode);
void SmoothForegroundMask(std::span<uint8_t, kHalfBytes> half_plane,
                          const RefinedPointList& refined_points);
void RefineSingularPoints(std::span<const uint8_t, kHalfBytes> half_plane,
                          const SingularPointList& singular_points, PixelPointList& core_list,
                          PixelPointList& delta_list, PixelPointList& other_point_list);

// Ridge orientation with both moments rescaled by division.
uint8_t RidgeOrientation(int32_t d, int32_t c);

// One row of scaled gradient moments, one sample per block column.
struct MomentSampleRow {
  std::array<int16_t, kHalfWidth> xx;
  std::array<int16_t, kHalfWidth> yy;
  std::array<int16_t, kHalfWidth> xy;
};

// Fills `samples` from the sample row `row` and its neighbours.
void SampleMoments(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                   MomentSampleRow& samples);

}  // namespace oru::extract::reference
