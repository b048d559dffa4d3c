// Minutia detection on generated skeletons: those the extraction leaves for synthetic
// impressions, concentric broken rings, a brick wall of parallel ridges with 42 minutiae and
// more, and a random line drawing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "extract/extract_driver.h"
#include "extract/stage_observer.h"
#include "minutiae/arctan512.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/mark_minutiae.h"
#include "minutiae/turn_minutiae.h"
#include "sim/synthetic_finger.h"
#include "tests/minutiae/skeleton_canvas.h"

namespace {

using oru::minutiae::testing::SkeletonCanvas;

SkeletonCanvas BrokenRings() {
  SkeletonCanvas canvas;
  for (int radius = 8; radius < 140; radius += 7) {
    const int segments = 4 + radius / 10;
    for (int segment = 0; segment < segments; ++segment) {
      const double start = (segment + 0.15 * (radius % 3)) * 2 * 3.14159265 / segments;
      const double end = start + 0.8 * 2 * 3.14159265 / segments;
      int previous_x = 128 + static_cast<int>(radius * std::cos(start));
      int previous_y = 148 + static_cast<int>(radius * std::sin(start));
      for (double angle = start; angle <= end; angle += 0.05) {
        const int x = 128 + static_cast<int>(radius * std::cos(angle));
        const int y = 148 + static_cast<int>(radius * std::sin(angle));
        if (x > 0 && x < 255 && y > 0 && y < 295) canvas.Line(previous_x, previous_y, x, y);
        previous_x = x;
        previous_y = y;
      }
    }
  }
  return canvas;
}

SkeletonCanvas BrickWall() {
  SkeletonCanvas canvas;
  canvas.BrickWall();
  return canvas;
}

SkeletonCanvas RandomLines() {
  SkeletonCanvas canvas;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> column(1, oru::kImageWidth - 2);
  std::uniform_int_distribution<int> row(1, oru::kImageHeight - 2);
  std::uniform_int_distribution<int> length(-25, 25);
  for (int i = 0; i < 600; ++i) {
    const int x = column(random);
    const int y = row(random);
    canvas.Line(x, y, std::clamp(x + length(random), 1, oru::kImageWidth - 2),
                std::clamp(y + length(random), 1, oru::kImageHeight - 2));
  }
  return canvas;
}

// Keeps the skeleton and the background map that the extraction hands its observer.
class SkeletonCapture : public oru::extract::StageObserver {
 public:
  explicit SkeletonCapture(SkeletonCanvas& canvas) : canvas_(canvas) {}
  void OnStage(std::string_view stage, std::span<const oru::extract::BufferView> buffers) override {
    if (stage == "ridges") Copy(buffers[0], canvas_.background);
    if (stage == "skeleton") Copy(buffers[0], canvas_.skeleton);
  }

 private:
  template <std::size_t kSize>
  static void Copy(const oru::extract::BufferView& view, std::array<uint8_t, kSize>& target) {
    std::size_t offset = 0;
    for (const auto part : view.parts) {
      std::copy(part.begin(), part.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
      offset += part.size();
    }
  }
  SkeletonCanvas& canvas_;
};

std::vector<SkeletonCanvas> SyntheticSkeletons() {
  std::vector<SkeletonCanvas> skeletons(8);
  auto context = std::make_unique<oru::extract::ExtractionContext>();
  std::array<uint8_t, oru::kTemplateBytes> feature{};
  for (std::size_t i = 0; i < skeletons.size(); ++i) {
    SkeletonCapture capture(skeletons[i]);
    context->observer = &capture;
    const std::vector<uint8_t> frame =
        oru::sim::MakeImpression(oru::sim::MakeMasterFinger(1000 + i), 0);
    oru::extract::ExtractTemplate(*context, std::span<const uint8_t, oru::kImageBytes>(frame),
                                  feature, {});
  }
  return skeletons;
}

void RunDetection(benchmark::State& state, const SkeletonCanvas& input) {
  SkeletonCanvas work;
  oru::MinutiaList list{};
  for (auto _ : state) {
    work = input;
    oru::minutiae::DetectMinutiae(oru::planes::Over<oru::Skeleton>(work.Skeleton()),
                                  work.Background(), list);
    benchmark::DoNotOptimize(list);
  }
  state.counters["minutiae"] = list.count;
}

// One skeleton after another, as the extraction of eight impressions leaves them.
void BM_DetectMinutiaeSyntheticImpressions(benchmark::State& state) {
  static const std::vector<SkeletonCanvas> skeletons = SyntheticSkeletons();
  auto work = std::make_unique<SkeletonCanvas>();
  oru::MinutiaList list{};
  int total = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    *work = skeletons[next];
    oru::minutiae::DetectMinutiae(oru::planes::Over<oru::Skeleton>(work->Skeleton()),
                                  work->Background(), list);
    total += list.count;
    next = (next + 1) % skeletons.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["minutiae"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DetectMinutiaeSyntheticImpressions);

void BM_DetectMinutiaeBrokenRings(benchmark::State& state) { RunDetection(state, BrokenRings()); }
BENCHMARK(BM_DetectMinutiaeBrokenRings);

void BM_DetectMinutiaeBrickWall(benchmark::State& state) { RunDetection(state, BrickWall()); }
BENCHMARK(BM_DetectMinutiaeBrickWall);

void BM_DetectMinutiaeRandomLines(benchmark::State& state) { RunDetection(state, RandomLines()); }
BENCHMARK(BM_DetectMinutiaeRandomLines);

void BM_DetectMinutiaeBlank(benchmark::State& state) { RunDetection(state, SkeletonCanvas{}); }
BENCHMARK(BM_DetectMinutiaeBlank);

void BM_TurnAndMarkMinutiae(benchmark::State& state) {
  oru::MinutiaList list{};
  for (int i = 0; i < oru::kMaxMinutiae; ++i) {
    list.entries[list.count++] = {static_cast<int16_t>(10 + 6 * i),
                                  static_cast<int16_t>(20 + 5 * i), static_cast<int16_t>(1 + i % 2),
                                  static_cast<int16_t>(8 * i)};
  }
  std::array<uint8_t, oru::kImageBytes> image{};
  for (auto _ : state) {
    oru::MinutiaList turned = list;
    oru::minutiae::TurnMinutiae(turned);
    oru::minutiae::MarkMinutiae(image, turned);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_TurnAndMarkMinutiae);

void BM_Arctan512(benchmark::State& state) {
  int32_t a = -60;
  int32_t b = 17;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::minutiae::Arctan512(a, b));
    a = a == 60 ? -60 : a + 1;
    b = b == -60 ? 60 : b - 1;
  }
}
BENCHMARK(BM_Arctan512);

}  // namespace
