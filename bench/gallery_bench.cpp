// Prepared galleries: adding (preparing) entries and searching them, at 10,000 and 1,000,000
// entries, on one thread and on every allowed CPU. Entries are jittered copies of 1,000
// generated fingers (a few pixels and degrees of noise, a sixth of the minutiae lost), so a
// probe of finger 0 meets one genuine entry in a thousand. Fixed seeds: every run adds and
// searches the same entries.
//
// The million-entry cases take a minute and about 4 GB: they run only when a filter names them
// (--benchmark_filter=Million).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/image_geometry.h"
#include "bench/default_cases_main.h"
#include "bench/generated_fingers.h"
#include "match/gallery.h"
#include "template/feature_template.h"

namespace {

using oru::bench::Encode;
using oru::bench::Point;
using oru::bench::RandomFinger;
using oru::bench::Template;

constexpr std::size_t kFingers = 1000;
constexpr int64_t kMostEntries = 1'000'000;

struct Entries {
  Template probe;
  std::vector<uint8_t> templates;  // kMostEntries templates of 256 bytes

  Entries() {
    std::mt19937 random(2026);
    std::vector<std::vector<Point>> fingers(kFingers);
    for (auto& finger : fingers)
      finger = RandomFinger(random, 30 + static_cast<int>(random() % 13));
    probe = Jittered(random, fingers[0]);
    templates.resize(static_cast<std::size_t>(kMostEntries) * oru::kTemplateBufferBytes);
    for (int64_t k = 0; k < kMostEntries; ++k) {
      const Template entry = Jittered(random, fingers[random() % kFingers]);
      std::copy(entry.begin(), entry.end(),
                templates.begin() + k * static_cast<int64_t>(oru::kTemplateBufferBytes));
    }
  }

  std::span<const uint8_t> First(std::size_t count) const {
    return std::span<const uint8_t>(templates).first(count * oru::kTemplateBufferBytes);
  }
};

const Entries& Data() {
  static const Entries entries;
  return entries;
}

// The gallery of the first `count` entries, prepared once for the searches.
const oru::match::Gallery& Prepared(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<oru::match::Gallery>> galleries;
  auto& gallery = galleries[count];
  if (gallery == nullptr) {
    gallery = std::make_unique<oru::match::Gallery>();
    gallery->Add(Data().First(count), count);
  }
  return *gallery;
}

// A gallery's workers are as many as the CPUs allowed when it first adds: one thread is measured
// by allowing the calling thread a single CPU for the benchmark's time (its workers inherit it).
class OneCpu {
 public:
  explicit OneCpu(bool active) : active_(active) {
    if (!active_) return;
    sched_getaffinity(0, sizeof(before_), &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCpu() {
    if (active_) sched_setaffinity(0, sizeof(before_), &before_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  bool active_;
  cpu_set_t before_{};
};

void Report(benchmark::State& state, std::size_t count) {
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                         benchmark::Counter::kIsRate);
  state.counters["bytes_per_entry"] = static_cast<double>(oru::match::Gallery::kEntryBytes);
}

// range(0) entries, range(1) threads (0: every allowed CPU).
void BM_GalleryAdd(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::span<const uint8_t> templates = Data().First(count);
  const OneCpu one_cpu(state.range(1) == 1);
  for (auto _ : state) {
    auto gallery = std::make_unique<oru::match::Gallery>();
    benchmark::DoNotOptimize(gallery->Add(templates, count));
    state.PauseTiming();
    gallery.reset();
    state.ResumeTiming();
  }
  Report(state, count);
}

void BM_GallerySearch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  const oru::match::Gallery& gallery = Prepared(count);
  const std::span<const uint8_t, oru::kTemplateBytes> probe(Data().probe.data(),
                                                            oru::kTemplateBytes);
  oru::match::SearchResult result;
  for (auto _ : state) {
    result = gallery.Search(probe, 5, 180, threads);
    benchmark::DoNotOptimize(result);
  }
  Report(state, count);
  state.counters["best_score"] = result.best_score;
}

// entries, threads (0: every allowed CPU); the threaded cases are timed by the clock.
template <int64_t kEntries, int64_t kThreads>
void Case(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"entries", "threads"})->Args({kEntries, kThreads});
  benchmark->Unit(benchmark::kMillisecond);
  if (kThreads != 1) benchmark->UseRealTime();
}

BENCHMARK(BM_GalleryAdd)->Apply(Case<10'000, 1>);
BENCHMARK(BM_GalleryAdd)->Apply(Case<10'000, 0>);
BENCHMARK(BM_GallerySearch)->Apply(Case<10'000, 1>);
BENCHMARK(BM_GallerySearch)->Apply(Case<10'000, 0>);
BENCHMARK(BM_GalleryAdd)->Name("BM_GalleryAddMillion")->Apply(Case<kMostEntries, 1>);
BENCHMARK(BM_GalleryAdd)->Name("BM_GalleryAddMillion")->Apply(Case<kMostEntries, 0>);
BENCHMARK(BM_GallerySearch)->Name("BM_GallerySearchMillion")->Apply(Case<kMostEntries, 1>);
BENCHMARK(BM_GallerySearch)->Name("BM_GallerySearchMillion")->Apply(Case<kMostEntries, 0>);

}  // namespace

int main(int argc, char** argv) { return oru::bench::RunDefaultCases(argc, argv); }
