#include "extract/stretch_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "extract/local_mean.h"
#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::HalfPlane;
using test::Plane;

// Direct model: deviations, their mean over the clipped 121 x 121 block window (by a summed-area
// table), and the stretch of each pixel.
Plane StretchModel(const Plane& pixels, const HalfPlane& means) {
  std::vector<int64_t> area((kHalfHeight + 1) * (kHalfWidth + 1), 0);
  const auto area_at = [&](int v, int u) -> int64_t& { return area[v * (kHalfWidth + 1) + u]; };
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      const int m = means[v * kHalfWidth + u];
      const int dev =
          (std::abs(At(pixels, 2 * v, 2 * u) - m) + std::abs(At(pixels, 2 * v, 2 * u + 1) - m) +
           std::abs(At(pixels, 2 * v + 1, 2 * u) - m) +
           std::abs(At(pixels, 2 * v + 1, 2 * u + 1) - m)) >>
          2;
      area_at(v + 1, u + 1) = dev + area_at(v, u + 1) + area_at(v + 1, u) - area_at(v, u);
    }
  }
  auto out = test::MakePlane();
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      const int top = std::max(0, v - 60);
      const int bottom = std::min(kHalfHeight - 1, v + 60);
      const int left = std::max(0, u - 60);
      const int right = std::min(kHalfWidth - 1, u + 60);
      const int64_t sum = area_at(bottom + 1, right + 1) - area_at(top, right + 1) -
                          area_at(bottom + 1, left) + area_at(top, left);
      const int spread = static_cast<int>(sum / ((bottom - top + 1) * (right - left + 1)));
      const int m = means[v * kHalfWidth + u];
      const int low = std::max(0, m - spread);
      const int high = std::min(255, m + spread);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int p = At(pixels, 2 * v + dy, 2 * u + dx);
          int stretched = p;
          if (low < high)
            stretched = p <= low ? 0 : p >= high ? 255 : (p - low) * 255 / (high - low);
          At(out, 2 * v + dy, 2 * u + dx) = static_cast<uint8_t>(stretched & 0xFC);
        }
      }
    }
  }
  return out;
}

Plane Stretched(const Plane& pixels, const HalfPlane& means) {
  auto work = test::Packed(pixels, 6, 0x33);
  StretchContrast(test::ViewAs<Packed6Plane>(work), means);
  EXPECT_TRUE(std::all_of(work.begin() + kPacked6Bytes, work.end(),
                          [](uint8_t byte) { return byte == 0x33; }));
  return test::Unpacked(work, 6);
}

// Every block holds the four given pixels (top-left, top-right, bottom-left, bottom-right).
Plane TiledBlocks(std::array<uint8_t, 4> block) {
  auto pixels = test::MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) At(pixels, y, x) = block[2 * (y % 2) + x % 2];
  }
  return pixels;
}

void ExpectTiled(const Plane& out, std::array<uint8_t, 4> block) {
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      ASSERT_EQ(At(out, y, x), block[2 * (y % 2) + x % 2]) << y << "," << x;
    }
  }
}

TEST(StretchContrast, NoDeviationKeepsEveryPixel) {
  const auto pixels = test::Quantise(test::NoisePlane(4, 60, 70), 6);
  HalfPlane means{};
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) means[v * kHalfWidth + u] = At(pixels, 2 * v, 2 * u);
  }
  // Flat blocks at their own mean: A = 0 everywhere.
  auto flat = test::MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) At(flat, y, x) = means[(y / 2) * kHalfWidth + x / 2];
  }
  EXPECT_EQ(Stretched(flat, means), flat);
}

TEST(StretchContrast, MeanDeviationTenStretchesTwentyLevelsToTheFullRange) {
  HalfPlane means;
  means.fill(100);
  const auto out = Stretched(TiledBlocks({100, 100, 80, 120}), means);  // deviation (0+0+20+20)/4
  ExpectTiled(out, {124, 124, 0, 252});                                 // 10 * 255 / 20 = 127
}

TEST(StretchContrast, NearBlackTheRangeStartsAtZero) {
  HalfPlane means;
  means.fill(8);
  const auto out = Stretched(TiledBlocks({0, 4, 28, 56}), means);  // deviation (8+4+20+48)/4 = 20
  ExpectTiled(out, {0, 36, 252, 252});                             // low 0, high 28: 4 * 255 / 28
}

TEST(StretchContrast, MatchesThePlainModel) {
  const Plane inputs[] = {test::SinusoidRidges(24, 8.0, 60, 180), test::NoisePlane(9),
                          test::LoopRidges(128, 150, 8)};
  for (const auto& input : inputs) {
    const auto pixels = test::Quantise(input, 6);
    HalfPlane means{};
    LocalMean(test::ViewAs<Packed6Plane>(test::Packed(pixels, 6)), means, 4);
    ASSERT_EQ(Stretched(pixels, means), StretchModel(pixels, means));
    std::mt19937 random(2);
    for (uint8_t& m : means) m = static_cast<uint8_t>(random());
    ASSERT_EQ(Stretched(pixels, means), StretchModel(pixels, means));
  }
}

TEST(StretchContrast, MatchesTheReferenceForEveryInstructionSet) {
  std::mt19937 random(9);
  for (const auto& input : test::DifferentialImages()) {
    auto packed = test::Packed(input, 6, 0x5A);
    std::array<uint8_t, kHalfBytes> local_means{};
    std::array<uint8_t, kHalfBytes> random_means;
    reference::LocalMean(packed, local_means, 4);
    for (uint8_t& mean : random_means) mean = static_cast<uint8_t>(random());
    for (const auto& means : {local_means, random_means}) {
      Plane slow = packed;
      reference::StretchContrast(slow, means);
      for (const Isa isa : test::RunnableIsas()) {
        Plane fast = packed;
        StretchContrast(test::ViewAs<Packed6Plane>(fast), means, isa);
        ASSERT_EQ(fast, slow) << static_cast<int>(isa);
      }
    }
  }
}

}  // namespace
}  // namespace oru::extract
