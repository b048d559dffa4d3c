// The quality measure's cost: alone over observed features, and as extraction with quality beside
// plain extraction, on a synthetic impression.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "extract/extract_driver.h"
#include "quality/image_quality.h"
#include "sim/synthetic_finger.h"

namespace {

const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image =
      oru::sim::MakeImpression(oru::sim::MakeMasterFinger(4242), 0);
  return image;
}

std::span<const uint8_t, oru::kImageBytes> Frame() {
  return std::span<const uint8_t, oru::kImageBytes>(Image().data(), oru::kImageBytes);
}

void BM_ExtractTemplate(benchmark::State& state) {
  auto context = std::make_unique<oru::extract::ExtractionContext>();
  std::array<uint8_t, oru::kTemplateBufferBytes> feature{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::extract::ExtractTemplate(
        *context, Frame(), std::span<uint8_t, oru::kTemplateBytes>(feature.data(), 255), {}));
  }
}
BENCHMARK(BM_ExtractTemplate);

void BM_ExtractWithQuality(benchmark::State& state) {
  auto context = std::make_unique<oru::extract::ExtractionContext>();
  std::array<uint8_t, oru::kTemplateBufferBytes> feature{};
  oru::quality::ImageQuality quality;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::quality::ExtractWithQuality(
        *context, Frame(), std::span<uint8_t, oru::kTemplateBytes>(feature.data(), 255), {},
        quality));
  }
}
BENCHMARK(BM_ExtractWithQuality);

void BM_MeasureQuality(benchmark::State& state) {
  auto context = std::make_unique<oru::extract::ExtractionContext>();
  auto features = std::make_unique<oru::quality::ExtractionFeatures>();
  oru::quality::QualityObserver observer(*features);
  context->observer = &observer;
  std::array<uint8_t, oru::kTemplateBufferBytes> feature{};
  oru::extract::ExtractTemplate(*context, Frame(),
                                std::span<uint8_t, oru::kTemplateBytes>(feature.data(), 255), {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::quality::MeasureQuality(Frame(), *features));
  }
}
BENCHMARK(BM_MeasureQuality);

}  // namespace
