#include "extract/local_mean.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::HalfPlane;
using test::Plane;

// Closed form over the blocks within radius / 2 of each block.
HalfPlane LocalMeanModel(const Plane& pixels, int radius) {
  const int h = radius / 2;
  HalfPlane out{};
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      int sum = 0;
      int blocks = 0;
      for (int i = std::max(0, v - h); i <= std::min(kHalfHeight - 1, v + h); ++i) {
        for (int j = std::max(0, u - h); j <= std::min(kHalfWidth - 1, u + h); ++j) {
          sum += At(pixels, 2 * i, 2 * j) + At(pixels, 2 * i, 2 * j + 1) +
                 At(pixels, 2 * i + 1, 2 * j) + At(pixels, 2 * i + 1, 2 * j + 1);
          ++blocks;
        }
      }
      out[v * kHalfWidth + u] = static_cast<uint8_t>(sum / (4 * blocks));
    }
  }
  return out;
}

HalfPlane Means(const Plane& pixels, int radius) {
  auto packed = test::Packed(pixels, 6, 0xEE);
  HalfPlane out{};
  LocalMean(test::ViewAs<Packed6Plane>(packed), out, radius);
  return out;
}

TEST(LocalMean, ConstantImageGivesItsValue) {
  Plane pixels = test::MakePlane();
  pixels.fill(200);
  const HalfPlane out = Means(pixels, 4);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t m) { return m == 200; }));
}

TEST(LocalMean, HalfDarkImageRampsAcrossTheEdge) {
  auto pixels = test::MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 128; x < kImageWidth; ++x) At(pixels, y, x) = 252;
  }
  const HalfPlane out = Means(pixels, 4);
  for (const int v : {0, 1, 70, 147}) {
    const uint8_t* row = out.data() + v * kHalfWidth;
    for (int u = 0; u <= 61; ++u) EXPECT_EQ(row[u], 0) << v << "," << u;
    EXPECT_EQ(row[62], 50);
    EXPECT_EQ(row[63], 100);
    EXPECT_EQ(row[64], 151);
    EXPECT_EQ(row[65], 201);
    for (int u = 66; u < kHalfWidth; ++u) EXPECT_EQ(row[u], 252) << v << "," << u;
  }
}

// A single bright block shows the divisor: 36 at a corner, 60 along an edge, 100 inside.
TEST(LocalMean, DivisorFollowsTheClippedWindow) {
  struct Case {
    int v;
    int u;
    int divisor;
  };
  for (const Case c : {Case{0, 0, 36}, Case{0, 127, 36}, Case{147, 0, 36}, Case{147, 127, 36},
                       Case{0, 64, 60}, Case{70, 0, 60}, Case{70, 64, 100}}) {
    auto pixels = test::MakePlane();
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) At(pixels, 2 * c.v + dy, 2 * c.u + dx) = 252;
    }
    const HalfPlane out = Means(pixels, 4);
    EXPECT_EQ(out[c.v * kHalfWidth + c.u], 4 * 252 / c.divisor) << c.v << "," << c.u;
  }
}

TEST(LocalMean, MatchesThePlainModelForEveryRadius) {
  const Plane inputs[] = {test::NoisePlane(5), test::SinusoidRidges(40, 8.0)};
  for (const auto& input : inputs) {
    const auto pixels = test::Quantise(input, 6);
    for (const int radius : {0, 2, 4}) {
      ASSERT_EQ(Means(pixels, radius), LocalMeanModel(pixels, radius)) << radius;
    }
  }
}

TEST(LocalMean, MatchesTheReferenceForEveryRadiusAndInstructionSet) {
  for (const auto& input : test::DifferentialImages()) {
    auto packed = test::Packed(input, 6, 0xA5);
    for (const int radius : {0, 1, 2, 3, 4, 5, -1, 0x10002}) {
      HalfPlane slow{};
      reference::LocalMean(packed, slow, radius);
      for (const Isa isa : test::RunnableIsas()) {
        HalfPlane fast{};
        LocalMean(test::ViewAs<Packed6Plane>(packed), fast, radius, isa);
        ASSERT_EQ(fast, slow) << radius << " " << static_cast<int>(isa);
      }
    }
  }
}

// The ring holds five block rows: a wider radius is taken as the widest one, 4.
TEST(LocalMean, RadiusAboveFourIsTakenAsFour) {
  const auto pixels = test::Quantise(test::NoisePlane(6), 6);
  const HalfPlane widest = Means(pixels, 4);
  EXPECT_EQ(Means(pixels, 6), widest);
  EXPECT_EQ(Means(pixels, 1000), widest);
  EXPECT_EQ(Means(pixels, 0x10002), LocalMeanModel(pixels, 2));  // low 16 bits only
}

TEST(LocalMean, ReadsOnlyThePackedRows) {
  const auto pixels = test::Quantise(test::NoisePlane(8), 6);
  auto packed = test::Packed(pixels, 6, 0x00);
  auto noisy_tail = test::Packed(pixels, 6, 0xFF);
  HalfPlane first{};
  HalfPlane second{};
  LocalMean(test::ViewAs<Packed6Plane>(packed), first, 4);
  LocalMean(test::ViewAs<Packed6Plane>(noisy_tail), second, 4);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace oru::extract
