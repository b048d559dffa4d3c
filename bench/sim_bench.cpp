// Synthetic fingerprints: growing a master pattern, and one impression of a master (the demo and
// the tests make dozens of impressions and cache the masters).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"

namespace oru::sim {
namespace {

void BM_MasterFinger(benchmark::State& state) {
  uint64_t seed = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MakeMasterFinger(seed++).ridges.data());
}
BENCHMARK(BM_MasterFinger)->Unit(benchmark::kMillisecond);

void BM_Impression(benchmark::State& state) {
  const MasterFinger finger = MakeMasterFinger(1);
  uint32_t index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MakeImpression(finger, index++).data());
}
BENCHMARK(BM_Impression)->Unit(benchmark::kMillisecond);

void BM_TouchFrames(benchmark::State& state) {
  const MasterFinger finger = MakeMasterFinger(1);
  uint32_t index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(TouchFrames(finger, index++).size());
}
BENCHMARK(BM_TouchFrames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oru::sim
