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
  const std::span work(store.work_image);
  MinutiaList minutiae{};

  std::copy(image.begin(), image.end(), work.begin());

  BoxSmooth(work, false);
  ReportStage(observer, "smooth1",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });
  LocalMean(work, store.half_plane, kLocalMeanRadius);
  ReportStage(observer, "local-mean", [&] { return std::array{HalfPlaneView(store)}; });
  StretchContrast(work, store.half_plane);
  ReportStage(observer, "stretched",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });
  BoxSmooth(work, true);
  ReportStage(observer, "smooth2",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride6)}; });

  CoarseOrientation(work, store.block_orientation, store.block_strength);
  MaskWeakBlocks(store.block_orientation, store.block_strength);
  FindSingularBlocks(store.block_orientation, store.singular_points);
  ReportStage(observer, "block-orientation",
              [&] { return std::array{BlockOrientationView(store)}; });
  ReportStage(observer, "block-strength", [&] { return std::array{BlockStrengthView(store)}; });
  ReportStage(observer, "singular-points", [&] { return std::array{SingularPointsView(store)}; });

  UseSixBitPacking(store.packing_mode);
  FineOrientation(work, store.half_plane, store.packing_mode, FineOrientationMode::kDefining);
  ReportStage(observer, "orientation", [&] { return std::array{HalfPlaneView(store)}; });

  RefineSingularPoints(store.half_plane, store.singular_points, store.core_list, store.delta_list,
                       store.other_point_list);
  MergeSingularPoints(store.refined_points, store.core_list, store.delta_list,
                      store.other_point_list);
  SmoothForegroundMask(store.half_plane, store.refined_points);
  ReportStage(observer, "foreground", [&] {
    return std::array{CoreListView(store), DeltaListView(store), OtherPointListView(store),
                      RefinedPointsView(store), HalfPlaneView(store)};
  });

  MaskBackground(work, store.half_plane);
  OrientedSmooth(work, store.half_plane, store.packing_mode);
  ThresholdByLocalMean(work, store.packing_mode);
  ReportStage(observer, "threshold1",
              [&] { return std::array{PackedWorkImageView(store, kPackedStride5)}; });

  UseFiveBitPacking(store.packing_mode);
  FineOrientation(work, store.half_plane, store.packing_mode, FineOrientationMode::kUpdating);
  OrientedSmooth(work, store.half_plane, store.packing_mode);
  ReportStage(observer, "oriented2", [&] {
    return std::array{HalfPlaneView(store), PackedWorkImageView(store, kPackedStride5)};
  });

  const std::span class_map = std::span(store.aux_image).first<kClassMapBytes>();
  GradeBlocks(work, store.half_plane, class_map, store.refined_points, store.packing_mode);
  ReportStage(observer, "grade", [&] {
    return std::array{HalfPlaneView(store), ClassMapView(store)};
  });
  SmoothByClass(work, store.half_plane, class_map, store.packing_mode);
  ThresholdByLocalMean(work, store.packing_mode);
  ReportStage(observer, "threshold2", [&] {
    return std::array{ClassMapView(store), PackedWorkImageView(store, kPackedStride5)};
  });

  CondenseBackground(store.half_plane, store.binary_plane);
  MovePackedRowsUp(work);
  Binarise(work, store.binary_plane);
  ReportStage(observer, "ridges", [&] {
    return std::array{BinaryPlaneView(store), WorkImageView(store)};
  });
  if (request.out_image != nullptr && request.output == OutputImage::kRidgeMap) {
    std::copy(work.begin(), work.end(), request.out_image);
  }

  ThinSkeleton(work);
  ReportStage(observer, "skeleton", [&] { return std::array{WorkImageView(store)}; });
  oru::minutiae::DetectMinutiae(work, store.binary_plane, minutiae);
  oru::minutiae::TurnMinutiae(minutiae);
  ReportStage(observer, "minutiae", [&] {
    return std::array{WorkImageView(store), MinutiaListView(minutiae)};
  });
  if (request.out_image != nullptr) {
    const std::span<uint8_t, kImageBytes> out_image(request.out_image, kImageBytes);
    if (request.output != OutputImage::kRidgeMap) {
      std::copy(work.begin(), work.end(), out_image.begin());
    }
    if (request.mark_minutiae) oru::minutiae::MarkMinutiae(out_image, minutiae);
  }

  ScaleMinutiae(minutiae, request.scale_percent);
  templates::AssembleTemplate(minutiae, feature_template);
  return feature_template[0] < kFewMinutiae ? 1 : 0;
}

}  // namespace oru::extract
