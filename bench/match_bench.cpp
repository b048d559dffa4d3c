// Matching on generated templates of 30..42 minutiae: a finger-like random template, a genuine-
// like second impression (turned by 12 degrees, shifted, up to 3 pixels and 5 degrees of noise,
// a fifth of the minutiae lost and six others added) and unrelated impostor templates. Fixed seeds:
// every run scores the same pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "api/OruScanner.h"
#include "base/byte_order.h"
#include "bench/generated_fingers.h"
#include "match/matcher_context.h"
#include "template/feature_template.h"

namespace {

using oru::bench::Encode;
using oru::bench::Point;
using oru::bench::RandomFinger;
using oru::bench::Template;

// Another impression of the same finger.
std::vector<Point> SecondImpression(std::mt19937& random, const std::vector<Point>& finger) {
  const double turn = 12.0 * 3.14159265358979 / 180.0;
  std::vector<Point> points;
  for (const Point& p : finger) {
    if (random() % 5 == 0) continue;  // lost
    const double dy = p.y - 145.0, dx = p.x - 125.0;
    const int y =
        static_cast<int>(std::lround(145 + 9 + dy * std::cos(turn) + dx * std::sin(turn))) +
        static_cast<int>(random() % 7) - 3;
    const int x =
        static_cast<int>(std::lround(125 - 6 - dy * std::sin(turn) + dx * std::cos(turn))) +
        static_cast<int>(random() % 7) - 3;
    if (y < 0 || y > 295 || x < 0 || x > 255) continue;
    int direction = p.direction + 12 + static_cast<int>(random() % 11) - 5;
    while (direction < 1) direction += 360;
    while (direction > 360) direction -= 360;
    points.push_back(Point{y, x, random() % 10 == 0 ? 3 - p.kind : p.kind, direction});
  }
  std::vector<Point> extra = RandomFinger(random, 6);
  for (const Point& p : extra) {
    if (points.size() < 42) points.push_back(p);
  }
  return points;
}

struct Pairs {
  Template reference, genuine, impostor;
  std::vector<uint8_t> gallery;  // 10,000 entries: impostors, and genuine impressions
  static constexpr uint32_t kGalleryCount = 10'000;

  Pairs() {
    std::mt19937 random(2026);
    const std::vector<Point> finger = RandomFinger(random, 38);
    reference = Encode(finger);
    genuine = Encode(SecondImpression(random, finger));
    impostor = Encode(RandomFinger(random, 36));
    gallery.resize(kGalleryCount * 256);
    for (uint32_t g = 0; g < kGalleryCount; ++g) {
      const Template entry =
          g % 1000 == 999 ? Encode(SecondImpression(random, finger))
                          : Encode(RandomFinger(random, 30 + static_cast<int>(random() % 13)));
      std::copy(entry.begin(), entry.end(), gallery.begin() + g * 256);
    }
  }
};

const Pairs& Data() {
  static const Pairs pairs;
  return pairs;
}

// The full score of a pair, shown beside the timing so that the pairs are seen to be what their
// names say.
double FullScore(const Template& reference, const Template& candidate, int32_t rotation) {
  auto context = std::make_unique<oru::match::MatcherContext>();
  oru::match::PrepareReference(*context, std::span<const uint8_t, 255>(reference.data(), 255));
  return oru::match::ScoreCandidate(*context, std::span<const uint8_t, 255>(candidate.data(), 255),
                                    static_cast<uint16_t>(rotation), oru::match::ScoreMode::kFull);
}

void BM_OruMatchGenuine(benchmark::State& state) {
  const Pairs& data = Data();
  const auto rotation = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(OruMatch(data.reference.data(), data.genuine.data(), 5, rotation));
  }
  state.counters["score"] = FullScore(data.reference, data.genuine, rotation);
}
BENCHMARK(BM_OruMatchGenuine)->Arg(30)->Arg(180);

void BM_OruMatchImpostor(benchmark::State& state) {
  const Pairs& data = Data();
  const auto rotation = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(OruMatch(data.reference.data(), data.impostor.data(), 5, rotation));
  }
  state.counters["score"] = FullScore(data.reference, data.impostor, rotation);
}
BENCHMARK(BM_OruMatchImpostor)->Arg(30)->Arg(180);

// One search over the whole gallery; the rate counter gives the time per gallery entry.
void BM_OruMatchNExGallery(benchmark::State& state) {
  const Pairs& data = Data();
  const auto rotation = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        OruMatchNEx(data.reference.data(), data.gallery.data(), Pairs::kGalleryCount, 5, rotation));
  }
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * Pairs::kGalleryCount,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OruMatchNExGallery)->Arg(30)->Arg(180)->Unit(benchmark::kMillisecond);

// The parts: preparing a reference (grids), and one scoring of a prepared reference.
void BM_PrepareReference(benchmark::State& state) {
  const Pairs& data = Data();
  auto context = std::make_unique<oru::match::MatcherContext>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::match::PrepareReference(
        *context, std::span<const uint8_t, 255>(data.reference.data(), 255)));
  }
}
BENCHMARK(BM_PrepareReference);

void BM_ScoreCandidate(benchmark::State& state) {
  const Pairs& data = Data();
  auto context = std::make_unique<oru::match::MatcherContext>();
  oru::match::PrepareReference(*context, std::span<const uint8_t, 255>(data.reference.data(), 255));
  const Template& candidate = state.range(0) == 0 ? data.genuine : data.impostor;
  const auto mode =
      state.range(1) == 0 ? oru::match::ScoreMode::kFull : oru::match::ScoreMode::kQuick;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::match::ScoreCandidate(
        *context, std::span<const uint8_t, 255>(candidate.data(), 255), 180, mode));
  }
}
BENCHMARK(BM_ScoreCandidate)
    ->ArgNames({"impostor", "quick"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
