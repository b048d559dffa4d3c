// Ridge-map stages on a generated fingerprint-like image: curved ridges of period 9 with noise,
// a quarter of the blocks background. Each iteration restores the stage's input (a 75,776-byte
// copy, well under a microsecond per kilobyte) before running the stage in place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "extract/binarise.h"
#include "extract/condense_background.h"
#include "extract/grade_blocks.h"
#include "extract/mask_background.h"
#include "extract/oriented_smooth.h"
#include "extract/packed_pixels.h"
#include "extract/smooth_by_class.h"
#include "extract/thin_skeleton.h"
#include "extract/threshold_by_local_mean.h"
#include "extract/working_store.h"

namespace oru::extract {
namespace {

struct Inputs {
  std::array<uint8_t, kImageBytes> gray{};
  std::array<uint8_t, kHalfBytes> half{};
  const PackingMode& six = kSixBitPacking;
  const PackingMode& five = kFiveBitPacking;

  Inputs() {
    std::mt19937 random(7);
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        const double distance = std::hypot(y - 130.0, x - 110.0);
        const int noise = static_cast<int>(random() % 41) - 20;
        const int value = static_cast<int>(128 + 100 * std::sin(distance * 0.698)) + noise;
        gray[y * kImageWidth + x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
    for (int v = 0; v < kHalfHeight; ++v) {
      for (int u = 0; u < kHalfWidth; ++u) {
        const double angle = std::atan2(v * 2 - 130.0, u * 2 - 110.0);
        uint8_t orientation =
            static_cast<uint8_t>(static_cast<int>(angle * 64 / 3.14159 + 192) & 127);
        if (u < 16 || v > 130) orientation |= 0x80;
        half[v * kHalfWidth + u] = orientation;
      }
    }
  }

  // The gray image packed with a mode, optionally cut to two levels first.
  std::array<uint8_t, kImageBytes> Packed(const PackingMode& mode, bool two_level) const {
    std::array<uint8_t, kImageBytes> packed{};
    std::array<uint8_t, kImageWidth> row;
    for (int y = 0; y < kImageHeight; ++y) {
      std::copy_n(gray.begin() + y * kImageWidth, kImageWidth, row.begin());
      if (two_level) {
        for (uint8_t& pixel : row) pixel = pixel < 128 ? 0 : 255;
      }
      mode.packer(row.data(), packed.data() + y * mode.stride, kImageWidth);
    }
    return packed;
  }
};

const Inputs& TheInputs() {
  static const Inputs inputs;
  return inputs;
}

template <typename Stage>
void RunInPlace(benchmark::State& state, const std::array<uint8_t, kImageBytes>& input,
                Stage&& stage) {
  static std::array<uint8_t, kImageBytes> work;
  for (auto _ : state) {
    work = input;
    stage(std::span(work));
    benchmark::DoNotOptimize(work.data());
  }
}

// The codecs over a whole image, row by row through the mode's entry points.
void BM_UnpackImage(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const PackingMode& mode = state.range(0) == 6 ? in.six : in.five;
  const auto packed = in.Packed(mode, false);
  static std::array<uint8_t, kImageBytes> pixels;
  for (auto _ : state) {
    for (int y = 0; y < kImageHeight; ++y) {
      mode.unpacker(packed.data() + y * mode.stride, pixels.data() + y * kImageWidth, kImageWidth);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_UnpackImage)->Arg(6)->Arg(5);

void BM_PackImage(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const PackingMode& mode = state.range(0) == 6 ? in.six : in.five;
  static std::array<uint8_t, kImageBytes> packed;
  for (auto _ : state) {
    for (int y = 0; y < kImageHeight; ++y) {
      mode.packer(in.gray.data() + y * kImageWidth, packed.data() + y * mode.stride, kImageWidth);
    }
    benchmark::DoNotOptimize(packed.data());
  }
}
BENCHMARK(BM_PackImage)->Arg(6)->Arg(5);

void BM_MaskBackground(benchmark::State& state) {
  const Inputs& in = TheInputs();
  RunInPlace(state, in.Packed(in.six, false),
             [&](auto work) { MaskBackground(planes::Over<Packed6Plane>(work), in.half); });
}
BENCHMARK(BM_MaskBackground);

void BM_OrientedSmoothSixBit(benchmark::State& state) {
  const Inputs& in = TheInputs();
  RunInPlace(state, in.Packed(in.six, false),
             [&](auto work) { OrientedSmooth(planes::Over<Packed6Plane>(work), in.half); });
}
BENCHMARK(BM_OrientedSmoothSixBit);

void BM_OrientedSmoothFiveBit(benchmark::State& state) {
  const Inputs& in = TheInputs();
  RunInPlace(state, in.Packed(in.five, true),
             [&](auto work) { OrientedSmooth(planes::Over<Packed5Plane>(work), in.half); });
}
BENCHMARK(BM_OrientedSmoothFiveBit);

void BM_ThresholdByLocalMean(benchmark::State& state) {
  const Inputs& in = TheInputs();
  RunInPlace(state, in.Packed(in.six, false),
             [&](auto work) { ThresholdByLocalMean(planes::Over<Packed6Plane>(work)); });
}
BENCHMARK(BM_ThresholdByLocalMean);

void BM_GradeBlocks(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::array<uint8_t, kHalfBytes> half;
  std::array<uint8_t, kClassMapBytes> class_map;
  const RefinedPointList points{};
  RunInPlace(state, in.Packed(in.five, false), [&](auto work) {
    half = in.half;
    GradeBlocks(planes::Over<Packed5Plane>(work), half, class_map, points);
  });
}
BENCHMARK(BM_GradeBlocks);

void BM_SmoothByClass(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::array<uint8_t, kHalfBytes> half;
  std::array<uint8_t, kClassMapBytes> graded;
  std::array<uint8_t, kClassMapBytes> class_map;
  half = in.half;
  auto packed = in.Packed(in.five, false);
  GradeBlocks(planes::Over<Packed5Plane>(packed), half, graded, RefinedPointList{});
  RunInPlace(state, packed, [&](auto work) {
    class_map = graded;
    SmoothByClass(planes::Over<Packed5Plane>(work), half, class_map);
  });
}
BENCHMARK(BM_SmoothByClass);

void BM_CondenseBackground(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::array<uint8_t, kBinaryPlaneBytes> binary;
  for (auto _ : state) {
    CondenseBackground(in.half, binary);
    benchmark::DoNotOptimize(binary.data());
  }
}
BENCHMARK(BM_CondenseBackground);

void BM_MoveAndBinarise(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::array<uint8_t, kBinaryPlaneBytes> binary;
  CondenseBackground(in.half, binary);
  RunInPlace(state, in.Packed(in.five, true), [&](auto work) {
    Binarise(MovePackedRowsUp(planes::Over<Packed5Plane>(work)), binary);
  });
}
BENCHMARK(BM_MoveAndBinarise);

void BM_ThinSkeleton(benchmark::State& state) {
  const Inputs& in = TheInputs();
  std::array<uint8_t, kBinaryPlaneBytes> binary;
  CondenseBackground(in.half, binary);
  static std::array<uint8_t, kImageBytes> ridges;
  ridges = in.Packed(in.five, true);
  Binarise(MovePackedRowsUp(planes::Over<Packed5Plane>(ridges)), binary);
  int passes = 0;
  RunInPlace(state, ridges,
             [&](auto work) { ThinSkeleton(planes::Over<RidgeMap>(work), &passes); });
  state.counters["passes"] = passes;
}
BENCHMARK(BM_ThinSkeleton);

}  // namespace
}  // namespace oru::extract
