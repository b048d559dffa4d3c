// The typed plane views: each stage accepts only the formats it reads, views are made only by the
// codecs and the stages, and the whole-plane codecs round-trip through the same bytes.
#include "base/work_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "extract/binarise.h"
#include "extract/block_orientation.h"
#include "extract/box_smooth.h"
#include "extract/fine_orientation.h"
#include "extract/grade_blocks.h"
#include "extract/local_mean.h"
#include "extract/mask_background.h"
#include "extract/oriented_smooth.h"
#include "extract/packed_pixels.h"
#include "extract/smooth_by_class.h"
#include "extract/stretch_contrast.h"
#include "extract/thin_skeleton.h"
#include "extract/threshold_by_local_mean.h"
#include "minutiae/detect_minutiae.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using Bytes = std::span<uint8_t, kImageBytes>;
using Half = std::span<uint8_t, kHalfBytes>;
using ClassMap = std::span<uint8_t, kClassMapBytes>;
using Background = std::span<const uint8_t, kBinaryPlaneBytes>;
using Blocks = std::span<uint8_t, kBlockBytes>;

using Formats = std::array<bool, 7>;

// Which formats a stage takes as its first argument, the others being `Rest`: Gray8, Packed6,
// Packed5, RaisedPacked5, RidgeMap, Skeleton, then raw bytes.
template <typename... Rest, typename Stage>
constexpr Formats Accepted(Stage) {
  return {std::is_invocable_v<Stage, Gray8Plane, Rest...>,
          std::is_invocable_v<Stage, Packed6Plane, Rest...>,
          std::is_invocable_v<Stage, Packed5Plane, Rest...>,
          std::is_invocable_v<Stage, RaisedPacked5Plane, Rest...>,
          std::is_invocable_v<Stage, RidgeMap, Rest...>,
          std::is_invocable_v<Stage, Skeleton, Rest...>,
          std::is_invocable_v<Stage, Bytes, Rest...>};
}

// Each stage as an overload set that only the formats it declares can call.
#define ORU_STAGE(call) [](auto plane, auto... rest) -> decltype(call) { return call; }

static_assert(Accepted(ORU_STAGE(BoxSmooth(plane))) == Formats{1, 1, 0, 0, 0, 0, 0});
static_assert(Accepted<Half>(ORU_STAGE(LocalMean(plane, rest..., 4))) ==
              Formats{0, 1, 0, 0, 0, 0, 0});
static_assert(Accepted<Half>(ORU_STAGE(StretchContrast(plane, rest...))) ==
              Formats{0, 1, 0, 0, 0, 0, 0});
static_assert(Accepted<Blocks, Blocks>(ORU_STAGE(CoarseOrientation(plane, rest...))) ==
              Formats{0, 1, 0, 0, 0, 0, 0});
static_assert(Accepted<Half, FineOrientationMode>(ORU_STAGE(FineOrientation(plane, rest...))) ==
              Formats{0, 1, 1, 0, 0, 0, 0});
static_assert(Accepted<Half>(ORU_STAGE(MaskBackground(plane, rest...))) ==
              Formats{0, 1, 0, 0, 0, 0, 0});
static_assert(Accepted<Half>(ORU_STAGE(OrientedSmooth(plane, rest...))) ==
              Formats{0, 1, 1, 0, 0, 0, 0});
static_assert(Accepted(ORU_STAGE(ThresholdByLocalMean(plane))) == Formats{0, 1, 1, 0, 0, 0, 0});
static_assert(Accepted<Half, ClassMap, const RefinedPointList&>(
                  ORU_STAGE(GradeBlocks(plane, rest...))) == Formats{0, 0, 1, 0, 0, 0, 0});
static_assert(Accepted<Half, ClassMap>(ORU_STAGE(SmoothByClass(plane, rest...))) ==
              Formats{0, 1, 1, 0, 0, 0, 0});
static_assert(Accepted(ORU_STAGE(MovePackedRowsUp(plane))) == Formats{0, 0, 1, 0, 0, 0, 0});
static_assert(Accepted<Background>(ORU_STAGE(Binarise(plane, rest...))) ==
              Formats{0, 0, 0, 1, 0, 0, 0});
static_assert(Accepted(ORU_STAGE(ThinSkeleton(plane))) == Formats{0, 0, 0, 0, 1, 0, 0});
static_assert(Accepted<Background, MinutiaList&>(ORU_STAGE(
                  oru::minutiae::DetectMinutiae(plane, rest...))) == Formats{0, 0, 0, 0, 0, 1, 0});

#undef ORU_STAGE

// What each stage leaves.
static_assert(std::is_same_v<decltype(BoxSmooth(std::declval<Gray8Plane>())), Packed6Plane>);
static_assert(
    std::is_same_v<decltype(ThresholdByLocalMean(std::declval<Packed6Plane>())), Packed5Plane>);
static_assert(
    std::is_same_v<decltype(SmoothByClass(std::declval<Packed6Plane>(), std::declval<Half>(),
                                          std::declval<ClassMap>())),
                   Packed5Plane>);
static_assert(std::is_same_v<decltype(ThinSkeleton(std::declval<RidgeMap>())), Skeleton>);

// Views are neither made from raw bytes nor turned into one another by callers.
static_assert(!std::is_constructible_v<Packed6Plane, Bytes>);
static_assert(!std::is_convertible_v<Packed6Plane, Packed5Plane>);
static_assert(!std::is_convertible_v<Packed5Plane, RidgeMap>);
static_assert(!std::is_default_constructible_v<Gray8Plane>);

TEST(WorkPlanes, CodecsRoundTripThroughTheSameBytes) {
  const test::Plane image = test::NoisePlane(5);
  for (const int bits : {6, 5}) {
    test::Plane work = test::MakePlane(0xA5);
    test::Plane unpacked = test::MakePlane();
    if (bits == 6) {
      const Packed6Plane packed = PackPlane6(image, test::FullSpan(work));
      EXPECT_EQ(packed.bytes().data(), work.data());
      UnpackPlane(packed, unpacked);
    } else {
      const Packed5Plane packed = PackPlane5(image, test::FullSpan(work));
      EXPECT_EQ(packed.bytes().data(), work.data());
      UnpackPlane(packed, unpacked);
    }
    EXPECT_EQ(unpacked, test::Quantise(image, bits)) << bits;
    // The rows are the test helpers' packing; the bytes after them are kept.
    const std::size_t rows = bits == 6 ? kPacked6Bytes : kPacked5Bytes;
    EXPECT_TRUE(std::equal(work.begin(), work.begin() + rows, test::Packed(image, bits).begin()));
    EXPECT_TRUE(std::all_of(work.begin() + rows, work.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

TEST(WorkPlanes, LoadFrameCopiesTheFrameIntoTheWorkPlane) {
  const test::Plane frame = test::RidgeFrame();
  test::Plane work = test::MakePlane(7);
  const Gray8Plane loaded = LoadFrame(frame, test::FullSpan(work));
  EXPECT_EQ(loaded.bytes().data(), work.data());
  EXPECT_EQ(work, frame);
}

}  // namespace
}  // namespace oru::extract
