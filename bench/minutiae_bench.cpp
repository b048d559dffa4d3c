// Minutia detection on generated skeletons: concentric broken rings (a whorl-like pattern with
// many endings), a brick wall of parallel ridges, and a random line drawing.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "minutiae/arctan512.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/mark_minutiae.h"
#include "minutiae/turn_minutiae.h"

namespace {

using Plane = std::array<uint8_t, oru::kImageBytes>;

void Set(Plane& plane, int x, int y) {
  if (x >= 1 && x < oru::kImageWidth - 1 && y >= 1 && y < oru::kImageHeight - 1) {
    plane[static_cast<std::size_t>(y) * oru::kImageWidth + x] = 1;
  }
}

void Line(Plane& plane, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int step_x = x0 < x1 ? 1 : -1;
  const int step_y = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    Set(plane, x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const int doubled = 2 * error;
    if (doubled >= dy) {
      error += dy;
      x0 += step_x;
    }
    if (doubled <= dx) {
      error += dx;
      y0 += step_y;
    }
  }
}

Plane BrokenRings() {
  Plane plane{};
  for (int radius = 8; radius < 150; radius += 7) {
    const int segments = 4 + radius / 10;
    for (int segment = 0; segment < segments; ++segment) {
      const double start = (segment + 0.15 * (radius % 3)) * 2 * 3.14159265 / segments;
      const double end = start + 0.8 * 2 * 3.14159265 / segments;
      int previous_x = 128 + static_cast<int>(radius * std::cos(start));
      int previous_y = 148 + static_cast<int>(radius * std::sin(start));
      for (double angle = start; angle <= end; angle += 0.05) {
        const int x = 128 + static_cast<int>(radius * std::cos(angle));
        const int y = 148 + static_cast<int>(radius * std::sin(angle));
        Line(plane, previous_x, previous_y, x, y);
        previous_x = x;
        previous_y = y;
      }
    }
  }
  return plane;
}

Plane BrickWall() {
  Plane plane{};
  for (int row = 10, line = 0; row <= 285; row += 6, ++line) {
    const int offset = line % 2 == 0 ? 0 : 40;
    int start = 6;
    for (int gap = 40 + offset; gap < 240; gap += 80) {
      Line(plane, start, row, gap, row);
      start = gap + 20;
    }
    Line(plane, start, row, 249, row);
  }
  return plane;
}

Plane RandomLines() {
  Plane plane{};
  std::mt19937 random(5);
  std::uniform_int_distribution<int> column(0, oru::kImageWidth - 1);
  std::uniform_int_distribution<int> row(0, oru::kImageHeight - 1);
  std::uniform_int_distribution<int> length(-25, 25);
  for (int i = 0; i < 600; ++i) {
    const int x = column(random);
    const int y = row(random);
    Line(plane, x, y, x + length(random), y + length(random));
  }
  return plane;
}

void RunDetection(benchmark::State& state, const Plane& skeleton) {
  const std::array<uint8_t, oru::kBinaryPlaneBytes> background{};
  Plane work;
  oru::MinutiaList list{};
  for (auto _ : state) {
    work = skeleton;
    oru::minutiae::DetectMinutiae(work, background, list);
    benchmark::DoNotOptimize(list);
  }
  state.counters["minutiae"] = list.count;
}

void BM_DetectMinutiaeBrokenRings(benchmark::State& state) { RunDetection(state, BrokenRings()); }
BENCHMARK(BM_DetectMinutiaeBrokenRings);

void BM_DetectMinutiaeBrickWall(benchmark::State& state) { RunDetection(state, BrickWall()); }
BENCHMARK(BM_DetectMinutiaeBrickWall);

void BM_DetectMinutiaeRandomLines(benchmark::State& state) { RunDetection(state, RandomLines()); }
BENCHMARK(BM_DetectMinutiaeRandomLines);

void BM_DetectMinutiaeBlank(benchmark::State& state) { RunDetection(state, Plane{}); }
BENCHMARK(BM_DetectMinutiaeBlank);

void BM_TurnAndMarkMinutiae(benchmark::State& state) {
  oru::MinutiaList list{};
  for (int i = 0; i < oru::kMaxMinutiae; ++i) {
    list.entries[list.count++] = {static_cast<int16_t>(10 + 6 * i),
                                  static_cast<int16_t>(20 + 5 * i), static_cast<int16_t>(1 + i % 2),
                                  static_cast<int16_t>(8 * i)};
  }
  Plane image{};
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
