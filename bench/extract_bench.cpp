// Enhancement stages on a generated fingerprint-like image: U-shaped ridges of period 9 around a
// core with noise. Each stage's input is made once by running the stages before it; in-place
// stages restore their input (a copy of at most 75,776 bytes) in every iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "extract/block_orientation.h"
#include "extract/box_smooth.h"
#include "extract/extract_driver.h"
#include "extract/fine_orientation.h"
#include "extract/foreground_mask.h"
#include "extract/local_mean.h"
#include "extract/packed_pixels.h"
#include "extract/singular_points.h"
#include "extract/stretch_contrast.h"

namespace oru::extract {
namespace {

using Plane = std::array<uint8_t, kImageBytes>;

Plane RidgeImage() {
  Plane image{};
  std::mt19937 random(3);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double dx = x - 120.0;
      const double dy = y - 140.0;
      const double level = 2.0 * std::hypot(dx, dy) * std::abs(std::sin(std::atan2(dy, dx) / 2));
      const int noise = static_cast<int>(random() % 31) - 15;
      const int value = static_cast<int>(128 + 90 * std::cos(std::numbers::pi * level / 9.0));
      image[y * kImageWidth + x] = static_cast<uint8_t>(std::clamp(value + noise, 0, 255));
    }
  }
  return image;
}

// The working store after each enhancement stage, made once.
struct Stages {
  Plane frame = RidgeImage();
  WorkingStore smoothed{};
  WorkingStore with_means{};
  WorkingStore stretched{};
  WorkingStore smoothed_again{};
  WorkingStore blocks{};
  WorkingStore oriented{};
  WorkingStore refined{};

  Stages() {
    WorkingStore store{};
    const Packed6Plane image = BoxSmooth(LoadFrame(frame, store.work_image));
    smoothed = store;
    LocalMean(image, store.half_plane, 4);
    with_means = store;
    StretchContrast(image, store.half_plane);
    stretched = store;
    BoxSmooth(image);
    smoothed_again = store;
    CoarseOrientation(image, store.block_orientation, store.block_strength);
    MaskWeakBlocks(store.block_orientation, store.block_strength);
    FindSingularBlocks(store.block_orientation, store.singular_points);
    blocks = store;
    FineOrientation(image, store.half_plane, FineOrientationMode::kDefining);
    oriented = store;
    RefineSingularPoints(store.half_plane, store.singular_points, store.core_list, store.delta_list,
                         store.other_point_list);
    MergeSingularPoints(store.refined_points, store.core_list, store.delta_list,
                        store.other_point_list);
    refined = store;
  }
};

// Mutable only because stage views carry mutable bytes; the read-only stages never write them.
Stages& Inputs() {
  static const auto stages = std::make_unique<Stages>();
  return *stages;
}

void BM_BoxSmoothPlain(benchmark::State& state) {
  auto work = std::make_unique<Plane>();
  for (auto _ : state) {
    *work = Inputs().frame;
    BoxSmooth(planes::Over<Gray8Plane>(*work));
    benchmark::DoNotOptimize(work->data());
  }
}
BENCHMARK(BM_BoxSmoothPlain);

void BM_BoxSmoothPacked(benchmark::State& state) {
  auto work = std::make_unique<Plane>();
  for (auto _ : state) {
    *work = Inputs().stretched.work_image;
    BoxSmooth(planes::Over<Packed6Plane>(*work));
    benchmark::DoNotOptimize(work->data());
  }
}
BENCHMARK(BM_BoxSmoothPacked);

void BM_LocalMean(benchmark::State& state) {
  std::array<uint8_t, kHalfBytes> half{};
  for (auto _ : state) {
    LocalMean(planes::Over<Packed6Plane>(Inputs().smoothed.work_image), half, 4);
    benchmark::DoNotOptimize(half.data());
  }
}
BENCHMARK(BM_LocalMean);

void BM_StretchContrast(benchmark::State& state) {
  auto work = std::make_unique<Plane>();
  for (auto _ : state) {
    *work = Inputs().with_means.work_image;
    StretchContrast(planes::Over<Packed6Plane>(*work), Inputs().with_means.half_plane);
    benchmark::DoNotOptimize(work->data());
  }
}
BENCHMARK(BM_StretchContrast);

void BM_CoarseOrientation(benchmark::State& state) {
  std::array<uint8_t, kBlockBytes> orientation{};
  std::array<uint8_t, kBlockBytes> strength{};
  for (auto _ : state) {
    CoarseOrientation(planes::Over<Packed6Plane>(Inputs().smoothed_again.work_image), orientation,
                      strength);
    benchmark::DoNotOptimize(orientation.data());
  }
}
BENCHMARK(BM_CoarseOrientation);

void BM_MaskWeakBlocksAndFindSingularBlocks(benchmark::State& state) {
  std::array<uint8_t, kBlockBytes> orientation{};
  SingularPointList points{};
  for (auto _ : state) {
    orientation = Inputs().blocks.block_orientation;
    MaskWeakBlocks(orientation, Inputs().blocks.block_strength);
    FindSingularBlocks(orientation, points);
    benchmark::DoNotOptimize(points.count);
  }
}
BENCHMARK(BM_MaskWeakBlocksAndFindSingularBlocks);

void BM_FineOrientationDefining(benchmark::State& state) {
  std::array<uint8_t, kHalfBytes> half{};
  WorkingStore& input = Inputs().oriented;
  for (auto _ : state) {
    FineOrientation(planes::Over<Packed6Plane>(input.work_image), half,
                    FineOrientationMode::kDefining);
    benchmark::DoNotOptimize(half.data());
  }
}
BENCHMARK(BM_FineOrientationDefining);

void BM_FineOrientationUpdating(benchmark::State& state) {
  std::array<uint8_t, kHalfBytes> half{};
  WorkingStore& input = Inputs().oriented;
  for (auto _ : state) {
    half = input.half_plane;
    FineOrientation(planes::Over<Packed6Plane>(input.work_image), half,
                    FineOrientationMode::kUpdating);
    benchmark::DoNotOptimize(half.data());
  }
}
BENCHMARK(BM_FineOrientationUpdating);

void BM_RefineAndMergeSingularPoints(benchmark::State& state) {
  const WorkingStore& input = Inputs().oriented;
  PixelPointList cores{};
  PixelPointList deltas{};
  PixelPointList others{};
  RefinedPointList refined{};
  for (auto _ : state) {
    RefineSingularPoints(input.half_plane, input.singular_points, cores, deltas, others);
    MergeSingularPoints(refined, cores, deltas, others);
    benchmark::DoNotOptimize(refined.count);
  }
  state.counters["coarse_points"] = input.singular_points.count;
}
BENCHMARK(BM_RefineAndMergeSingularPoints);

void BM_SmoothForegroundMask(benchmark::State& state) {
  std::array<uint8_t, kHalfBytes> half{};
  for (auto _ : state) {
    half = Inputs().refined.half_plane;
    SmoothForegroundMask(half, Inputs().refined.refined_points);
    benchmark::DoNotOptimize(half.data());
  }
}
BENCHMARK(BM_SmoothForegroundMask);

// Every enhancement stage, from the frame to the foreground mask.
void BM_Enhancement(benchmark::State& state) {
  auto store = std::make_unique<WorkingStore>();
  for (auto _ : state) {
    const Packed6Plane image = BoxSmooth(LoadFrame(Inputs().frame, store->work_image));
    LocalMean(image, store->half_plane, 4);
    StretchContrast(image, store->half_plane);
    BoxSmooth(image);
    CoarseOrientation(image, store->block_orientation, store->block_strength);
    MaskWeakBlocks(store->block_orientation, store->block_strength);
    FindSingularBlocks(store->block_orientation, store->singular_points);
    FineOrientation(image, store->half_plane, FineOrientationMode::kDefining);
    RefineSingularPoints(store->half_plane, store->singular_points, store->core_list,
                         store->delta_list, store->other_point_list);
    MergeSingularPoints(store->refined_points, store->core_list, store->delta_list,
                        store->other_point_list);
    SmoothForegroundMask(store->half_plane, store->refined_points);
    benchmark::DoNotOptimize(store->half_plane.data());
  }
}
BENCHMARK(BM_Enhancement);

// The whole extraction of one template, as the export runs it.
void BM_ExtractTemplate(benchmark::State& state) {
  auto context = std::make_unique<ExtractionContext>();
  std::array<uint8_t, kTemplateBytes> feature{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractTemplate(*context, Inputs().frame, feature, {}));
  }
}
BENCHMARK(BM_ExtractTemplate);

}  // namespace
}  // namespace oru::extract
