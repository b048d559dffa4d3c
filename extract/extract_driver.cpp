#include "extract/extract_driver.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "extract/binarise.h"
#include "extract/block_orientation.h"
#include "extract/box_smooth.h"
#include "extract/condense_background.h"
#include "extract/fine_orientation.h"
#include "extract/foreground_mask.h"
#include "extract/grade_blocks.h"
#include "extract/local_mean.h"
#include "extract/mask_background.h"
#include "extract/oriented_smooth.h"
#include "extract/packed_pixels.h"
#include "extract/singular_points.h"
#include "extract/smooth_by_class.h"
#include "extract/stretch_contrast.h"
#include "extract/thin_skeleton.h"
#include "extract/threshold_by_local_mean.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/mark_minutiae.h"
#include "minutiae/turn_minutiae.h"
#include "template/feature_template.h"

namespace oru::extract {
namespace {

constexpr int kLocalMeanRadius = 4;
constexpr int kFewMinutiae = 6;

}  // namespace

void ScaleMinutiae(MinutiaList& list, int16_t scale_percent) {
  const auto scale = [scale_percent](int16_t coordinate) {
    return static_cast<int16_t>(TruncDiv(Wrap16(int32_t{scale_percent} * coordinate), 100));
  };
  for (int i = 0; i < std::min<int>(list.count, kMaxMinutiae); ++i) {
    Minutia& minutia = list.entries[i];
    minutia.column = scale(minutia.column);
    minutia.row = scale(minutia.row);
  }
}

int32_t ExtractTemplate(ExtractionContext& context, std::span<const uint8_t, kImageBytes> image,
                        std::span<uint8_t, kTemplateBytes> feature_template,
                        const ExtractionRequest& request) {
  WorkingStore& store = context.store;
  StageObserver* observer = context.observer;
  // The half plane holds the local means, then the orientation field, whose bit 7 becomes the
  // foreground mask; the start of the auxiliary image holds the class map.
  const std::span<uint8_t, kHalfBytes> local_means(store.half_plane);
  const std::span<uint8_t, kHalfBytes> orientation(store.half_plane);
  const std::span<uint8_t, kHalfBytes> foreground(store.half_plane);
  const std::span class_map = std::span(store.aux_image).first<kClassMapBytes>();
  const std::span<uint8_t, kBinaryPlaneBytes> background(store.binary_plane);
  MinutiaList minutiae{};

  const Gray8Plane frame = LoadFrame(image, store.work_image);
  const Packed6Plane smoothed = BoxSmooth(frame);
  ReportStage(observer, "smooth1",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });
  LocalMean(smoothed, local_means, kLocalMeanRadius);
  ReportStage(observer, "local-mean", [&] { return std::array{HalfPlaneView(store)}; });
  const Packed6Plane stretched = StretchContrast(smoothed, local_means);
  ReportStage(observer, "stretched",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });
  const Packed6Plane enhanced = BoxSmooth(stretched);
  ReportStage(observer, "smooth2",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });

  CoarseOrientation(enhanced, store.block_orientation, store.block_strength);
  MaskWeakBlocks(store.block_orientation, store.block_strength);
  FindSingularBlocks(store.block_orientation, store.singular_points);
  ReportStage(observer, "block-orientation",
              [&] { return std::array{BlockOrientationView(store)}; });
  ReportStage(observer, "block-strength", [&] { return std::array{BlockStrengthView(store)}; });
  ReportStage(observer, "singular-points", [&] { return std::array{SingularPointsView(store)}; });

  FineOrientation(enhanced, orientation, FineOrientationMode::kDefining);
  ReportStage(observer, "orientation", [&] { return std::array{HalfPlaneView(store)}; });

  RefineSingularPoints(orientation, store.singular_points, store.core_list, store.delta_list,
                       store.other_point_list);
  MergeSingularPoints(store.refined_points, store.core_list, store.delta_list,
                      store.other_point_list);
  SmoothForegroundMask(foreground, store.refined_points);
  ReportStage(observer, "foreground", [&] {
    return std::array{CoreListView(store), DeltaListView(store), OtherPointListView(store),
                      RefinedPointsView(store), HalfPlaneView(store)};
  });

  const Packed6Plane masked = MaskBackground(enhanced, foreground);
  const Packed6Plane flowing = OrientedSmooth(masked, orientation);
  const Packed5Plane first_ridges = ThresholdByLocalMean(flowing);
  ReportStage(observer, "threshold1",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride5)}; });

  FineOrientation(first_ridges, orientation, FineOrientationMode::kUpdating);
  const Packed5Plane reflowed = OrientedSmooth(first_ridges, orientation);
  ReportStage(observer, "oriented2", [&] {
    return std::array{HalfPlaneView(store), PackedWorkImageView(store, kPackedStride5)};
  });

  GradeBlocks(reflowed, orientation, class_map, store.refined_points);
  ReportStage(observer, "grade", [&] {
    return std::array{HalfPlaneView(store), ClassMapView(store)};
  });
  const Packed5Plane graded = SmoothByClass(reflowed, orientation, class_map);
  const Packed5Plane ridges = ThresholdByLocalMean(graded);
  ReportStage(observer, "threshold2", [&] {
    return std::array{ClassMapView(store), PackedWorkImageView(store, kPackedStride5)};
  });

  CondenseBackground(foreground, background);
  const RidgeMap ridge_map = Binarise(MovePackedRowsUp(ridges), background);
  ReportStage(observer, "ridges", [&] {
    return std::array{BinaryPlaneView(store), WorkImageView(store)};
  });
  if (request.out_image != nullptr && request.output == OutputImage::kRidgeMap) {
    std::ranges::copy(ridge_map.bytes(), request.out_image);
  }

  const Skeleton skeleton = ThinSkeleton(ridge_map);
  ReportStage(observer, "skeleton", [&] { return std::array{WorkImageView(store)}; });
  oru::minutiae::DetectMinutiae(skeleton, background, minutiae);
  oru::minutiae::TurnMinutiae(minutiae);
  ReportStage(observer, "minutiae", [&] {
    return std::array{WorkImageView(store), MinutiaListView(minutiae)};
  });
  if (request.out_image != nullptr) {
    const std::span<uint8_t, kImageBytes> out_image(request.out_image, kImageBytes);
    if (request.output != OutputImage::kRidgeMap) {
      std::ranges::copy(skeleton.bytes(), out_image.begin());
    }
    if (request.mark_minutiae) oru::minutiae::MarkMinutiae(out_image, minutiae);
  }

  ScaleMinutiae(minutiae, request.scale_percent);
  templates::AssembleTemplate(minutiae, feature_template);
  return feature_template[0] < kFewMinutiae ? 1 : 0;
}

}  // namespace oru::extract
