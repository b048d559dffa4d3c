#include "extract/block_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;
using Blocks = std::array<uint8_t, kBlockBytes>;

struct BlockPlanes {
  Blocks orientation{};
  Blocks strength{};
};

BlockPlanes Coarse(const Plane& pixels) {
  BlockPlanes planes;
  CoarseOrientation(test::ViewAs<Packed6Plane>(test::Packed(test::Quantise(pixels, 6), 6, 0x99)),
                    planes.orientation, planes.strength);
  return planes;
}

// Plain model: per-pixel gradients, per-block moments summed directly over the 3 x 3 blocks,
// then the scaling and the root in floating point.
BlockPlanes CoarseModel(const Plane& input) {
  const auto pixels = test::Quantise(input, 6);
  const auto start = [](int k) { return k == 0 ? 4 : 16 * k; };
  const auto end = [](int k, int last, int clipped) { return k == last ? clipped : 16 * k + 16; };
  std::array<std::array<int64_t, 3>, kBlockBytes> moments{};
  for (int k = 0; k < kBlockRows; ++k) {
    for (int c = 0; c < kBlockColumns; ++c) {
      for (int y = start(k); y < end(k, 17, 292); ++y) {
        for (int x = start(c); x < end(c, 15, 252); ++x) {
          const int gx = 4 * (At(pixels, y, x + 1) - At(pixels, y, x - 1)) +
                         At(pixels, y - 1, x + 1) - At(pixels, y - 1, x - 1) +
                         At(pixels, y + 1, x + 1) - At(pixels, y + 1, x - 1);
          const int gy = 4 * (At(pixels, y + 1, x) - At(pixels, y - 1, x)) +
                         At(pixels, y + 1, x - 1) - At(pixels, y - 1, x - 1) +
                         At(pixels, y + 1, x + 1) - At(pixels, y - 1, x + 1);
          auto& m = moments[k * kBlockColumns + c];
          m[0] += gx * gx;
          m[1] += gy * gy;
          m[2] += gx * gy;
        }
      }
    }
  }
  BlockPlanes planes;
  for (int k = 0; k < kBlockRows; ++k) {
    for (int c = 0; c < kBlockColumns; ++c) {
      std::array<int64_t, 3> sum{};
      for (int i = std::max(0, k - 1); i <= std::min(kBlockRows - 1, k + 1); ++i) {
        for (int j = std::max(0, c - 1); j <= std::min(kBlockColumns - 1, c + 1); ++j) {
          for (int n = 0; n < 3; ++n) sum[n] += moments[i * kBlockColumns + j][n];
        }
      }
      const auto scaled = [](int64_t s) { return static_cast<int32_t>((s + 1152) / 2304); };
      const int32_t p = scaled(sum[0]);
      const int32_t q = scaled(sum[1]);
      const int32_t r = scaled(sum[2]);
      planes.orientation[k * kBlockColumns + c] = RidgeOrientation(p - q, r);
      const int32_t big_p = p / 36;
      const int32_t big_q = q / 36;
      const int32_t big_r = (r / 36) >> 1;
      const int32_t b =
          ((((big_p >> 2) + (big_q >> 2)) * ((big_p >> 2) + (big_q >> 2)) >> 8) * 129) >> 15;
      int strength = 0;
      if (big_p + big_q >= 4900 && b != 0) {
        const int64_t off =
            ((big_p >> 2) - (big_q >> 2)) * ((big_p >> 2) - (big_q >> 2)) + int64_t{big_r} * big_r;
        const int64_t quotient = off / b;
        strength = quotient >= 65536 ? 255 : std::min<int>(255, std::lround(std::sqrt(quotient)));
      }
      planes.strength[k * kBlockColumns + c] = static_cast<uint8_t>(strength);
    }
  }
  return planes;
}

TEST(CoarseOrientation, FlatImageHasNoOrientationAndNoStrength) {
  Plane flat = test::MakePlane();
  flat.fill(128);
  const BlockPlanes planes = Coarse(flat);
  EXPECT_TRUE(std::all_of(planes.orientation.begin(), planes.orientation.end(),
                          [](uint8_t o) { return o == 32; }));
  EXPECT_TRUE(std::all_of(planes.strength.begin(), planes.strength.end(),
                          [](uint8_t s) { return s == 0; }));
}

TEST(CoarseOrientation, StraightRidgesGiveTheirOrientationStrongly) {
  for (const int orientation : {0, 64, 32, 96}) {
    const BlockPlanes planes = Coarse(test::SinusoidRidges(orientation, 8.0));
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
      ASSERT_EQ(planes.orientation[i], orientation) << "block " << i;
      ASSERT_GT(planes.strength[i], 200) << "block " << i;
    }
  }
}

TEST(CoarseOrientation, MatchesThePlainModel) {
  const Plane inputs[] = {test::NoisePlane(21), test::SinusoidRidges(17, 9.0),
                          test::LoopRidges(120, 150, 8), test::DeltaRidges(130, 140, 9)};
  for (const auto& input : inputs) {
    const BlockPlanes planes = Coarse(input);
    const BlockPlanes model = CoarseModel(input);
    ASSERT_EQ(planes.orientation, model.orientation);
    ASSERT_EQ(planes.strength, model.strength);
  }
}

TEST(CoarseOrientation, MatchesTheReferenceForEveryInstructionSet) {
  for (const auto& input : test::DifferentialImages()) {
    auto packed = test::Packed(input, 6, 0x69);
    std::array<uint8_t, kBlockBytes> slow_orientation{};
    std::array<uint8_t, kBlockBytes> slow_strength{};
    reference::CoarseOrientation(packed, slow_orientation, slow_strength);
    for (const Isa isa : test::RunnableIsas()) {
      std::array<uint8_t, kBlockBytes> orientation{};
      std::array<uint8_t, kBlockBytes> strength{};
      CoarseOrientation(test::ViewAs<Packed6Plane>(packed), orientation, strength, isa);
      ASSERT_EQ(orientation, slow_orientation) << static_cast<int>(isa);
      ASSERT_EQ(strength, slow_strength) << static_cast<int>(isa);
    }
  }
}

TEST(ScaleMoment, AddsHalfThenTruncatesTowardZero) {
  struct Case {
    int32_t sum;
    int32_t scaled;
  };
  for (const Case c : {Case{0, 0}, Case{1151, 0}, Case{1152, 1}, Case{3455, 1}, Case{3456, 2},
                       Case{-1152, 0}, Case{-3455, 0}, Case{-3456, -1}, Case{-5760, -2}}) {
    EXPECT_EQ(ScaleMoment(c.sum), c.scaled) << c.sum;
  }
}

TEST(CoherenceStrength, EnergyFloorAndArithmeticHalving) {
  // P = Q = 2450: E = 4900 just reaches the floor, b = 23.
  EXPECT_EQ(CoherenceStrength(2450 * 36, 2450 * 36, 0), 0);
  EXPECT_EQ(CoherenceStrength(2449 * 36, 2450 * 36, 36 * 200), 0);  // E = 4899
  // R = (r / 36) >> 1 halves toward minus infinity: -9 gives -5 (off 25 / 23 = 1), 9 gives 4.
  EXPECT_EQ(CoherenceStrength(2450 * 36, 2450 * 36, -9 * 36), 1);
  EXPECT_EQ(CoherenceStrength(2450 * 36, 2450 * 36, 9 * 36), 0);
  // All energy in one direction: the root of ((P >> 2) ^ 2) / b, far above 255.
  EXPECT_EQ(CoherenceStrength(20000 * 36, 0, 0), 255);
  EXPECT_EQ(CoherenceStrength(4900 * 36, 0, 0), 255);
  EXPECT_EQ(CoherenceStrength(2650 * 36, 2250 * 36, 0), 21);  // sqrt(100^2 / 23) = 20.9
}

TEST(StrengthRoot, NearestIntegerRootCappedAt255) {
  for (int32_t value = 0; value < 65536; ++value) {
    const long expected = std::min(255L, std::lround(std::sqrt(static_cast<double>(value))));
    ASSERT_EQ(StrengthRoot(value), expected) << value;
  }
}

TEST(MaskWeakBlocks, AtMostFourStrongNeighboursMakeBackground) {
  Blocks strength;
  strength.fill(255);
  Blocks orientation;
  orientation.fill(10);
  MaskWeakBlocks(orientation, strength);
  // A corner block has only four blocks around it, itself included.
  for (int k = 0; k < kBlockRows; ++k) {
    for (int c = 0; c < kBlockColumns; ++c) {
      const bool corner = (k == 0 || k == kBlockRows - 1) && (c == 0 || c == kBlockColumns - 1);
      EXPECT_EQ(orientation[k * kBlockColumns + c], corner ? (10 | 0x80) : 10) << k << "," << c;
    }
  }

  // Inside: five strong blocks (above 60) keep a block, four do not.
  for (const int strong : {4, 5}) {
    strength.fill(60);
    orientation.fill(10);
    for (int i = 0; i < strong; ++i) strength[(5 + i / 3) * kBlockColumns + 5 + i % 3] = 61;
    MaskWeakBlocks(orientation, strength);
    EXPECT_EQ(orientation[6 * kBlockColumns + 6] & 0x80, strong == 4 ? 0x80 : 0) << strong;
    EXPECT_EQ(orientation[6 * kBlockColumns + 6] & 0x7F, 10);
  }
}

TEST(MaskWeakBlocks, LowContrastImageIsAllBackgroundWithoutSingularPoints) {
  const BlockPlanes planes = Coarse(test::SinusoidRidges(20, 8.0, 110, 146));
  Blocks orientation = planes.orientation;
  MaskWeakBlocks(orientation, planes.strength);
  EXPECT_TRUE(std::all_of(orientation.begin(), orientation.end(),
                          [](uint8_t o) { return (o & 0x80) != 0; }));
  SingularPointList points{};
  points.count = 7;
  FindSingularBlocks(orientation, points);
  EXPECT_EQ(points.count, 0);
}

TEST(PoincareIndex, CountsHalfTurns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> ring;
    int16_t expected;
  };
  const Case cases[] = {
      {"steps of 16 forward", {0, 16, 32, 48, 64, 80, 96, 112}, 1},
      {"steps of 16 backward", {112, 96, 80, 64, 48, 32, 16, 0}, -1},
      {"equal orientations", {40, 40, 40, 40, 40, 40, 40, 40}, 0},
      {"steps of 32: a full turn", {0, 32, 64, 96, 0, 32, 64, 96}, 2},
      {"a quarter turn between neighbours", {0, 16, 32, 96, 100, 110, 120, 0}, 0},
      {"empty ring", {}, 0},
      {"twelve steps forward", {0, 11, 21, 32, 43, 53, 64, 75, 85, 96, 107, 117}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(PoincareIndex(c.ring), c.expected) << c.name;
}

// Block orientations of a flow around (centre_row, centre_column): the orientation turns by
// `turn` half turns per turn around the centre, starting from `offset`.
Blocks FlowAround(double centre_row, double centre_column, double turn, double offset) {
  Blocks orientation{};
  for (int k = 0; k < kBlockRows; ++k) {
    for (int c = 0; c < kBlockColumns; ++c) {
      const double angle = std::atan2(k - centre_row, c - centre_column);
      const double units = offset + turn * angle * 64.0 / std::numbers::pi;
      orientation[k * kBlockColumns + c] =
          static_cast<uint8_t>(((std::lround(units) % 128) + 128) % 128);
    }
  }
  return orientation;
}

TEST(FindSingularBlocks, CoreDeltaAndWhorlCentres) {
  struct Case {
    const char* name;
    double turn;
    double offset;
    uint16_t kind;
  };
  for (const Case& c :
       {Case{"core", 1.0, 0.0, 1}, Case{"delta", -1.0, 0.0, 3}, Case{"whorl", 2.0, 64.0, 2}}) {
    SingularPointList points{};
    FindSingularBlocks(FlowAround(8.4, 6.3, c.turn, c.offset), points);
    ASSERT_GT(points.count, 0) << c.name;
    for (int i = 0; i < points.count; ++i) {
      const SingularBlock& block = points.entries[i];
      EXPECT_EQ(block.kind, c.kind) << c.name;
      EXPECT_LT(std::abs(block.block_row - 8.4), 2.0) << c.name;
      EXPECT_LT(std::abs(block.block_column - 6.3), 2.0) << c.name;
    }
  }
}

TEST(FindSingularBlocks, BackgroundInTheRingsHidesAPoint) {
  Blocks orientation = FlowAround(8.4, 6.3, 1.0, 0.0);
  SingularPointList points{};
  FindSingularBlocks(orientation, points);
  const int before = points.count;
  ASSERT_GT(before, 0);
  orientation[10 * kBlockColumns + 6] |= 0x80;  // in every candidate's outer ring
  FindSingularBlocks(orientation, points);
  EXPECT_LT(points.count, before);
  // The block itself is not part of its rings.
  orientation = FlowAround(8.4, 6.3, 1.0, 0.0);
  orientation[8 * kBlockColumns + 6] |= 0x80;
  FindSingularBlocks(orientation, points);
  EXPECT_TRUE(
      std::any_of(points.entries.begin(), points.entries.begin() + points.count,
                  [](const SingularBlock& b) { return b.block_row == 8 && b.block_column == 6; }));
}

TEST(FindSingularBlocks, KeepsTheFirst32CandidatesInScanOrder) {
  // A random field of three orientations 40 apart has singular blocks almost everywhere.
  Blocks orientation{};
  std::mt19937 random(1);
  for (uint8_t& o : orientation) o = static_cast<uint8_t>(40 * (random() % 3));
  std::vector<SingularBlock> all;
  for (int k = 2; k <= 15; ++k) {
    for (int c = 2; c <= 13; ++c) {
      std::vector<uint8_t> inner;
      std::vector<uint8_t> outer;
      for (const auto& [dk, dc] :
           {std::pair{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}}) {
        inner.push_back(orientation[(k + dk) * kBlockColumns + c + dc]);
      }
      for (const auto& [dk, dc] : {std::pair{-2, -1},
                                   {-2, 0},
                                   {-2, 1},
                                   {-1, 2},
                                   {0, 2},
                                   {1, 2},
                                   {2, 1},
                                   {2, 0},
                                   {2, -1},
                                   {1, -2},
                                   {0, -2},
                                   {-1, -2}}) {
        outer.push_back(orientation[(k + dk) * kBlockColumns + c + dc]);
      }
      const int i8 = PoincareIndex(inner);
      const int i12 = PoincareIndex(outer);
      if (i8 * i12 <= 0) continue;
      const uint16_t kind = i12 == 1 ? 1 : i12 == 2 ? 2 : i12 == -1 ? 3 : 0;
      all.push_back({static_cast<uint16_t>(c), static_cast<uint16_t>(k), kind});
    }
  }
  ASSERT_GT(all.size(), 32u);
  SingularPointList points{};
  FindSingularBlocks(orientation, points);
  ASSERT_EQ(points.count, 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(points.entries[i].block_column, all[i].block_column) << i;
    EXPECT_EQ(points.entries[i].block_row, all[i].block_row) << i;
    EXPECT_EQ(points.entries[i].kind, all[i].kind) << i;
  }
}

// Generated loop and delta images, from the pixels through the three block stages.
TEST(SingularBlocks, LoopImageYieldsACoreAndDeltaImageADelta) {
  struct Case {
    const char* name;
    Plane image = test::MakePlane();
    double centre_x;
    double centre_y;
    uint16_t kind;
  };
  const Case cases[] = {{"loop", test::LoopRidges(120, 150, 9), 120, 150, 1},
                        {"delta", test::DeltaRidges(130, 140, 9), 130, 140, 3}};
  for (const Case& c : cases) {
    const BlockPlanes planes = Coarse(c.image);
    Blocks orientation = planes.orientation;
    MaskWeakBlocks(orientation, planes.strength);
    SingularPointList points{};
    FindSingularBlocks(orientation, points);
    ASSERT_GT(points.count, 0) << c.name;
    for (int i = 0; i < points.count; ++i) {
      EXPECT_EQ(points.entries[i].kind, c.kind) << c.name;
      // Block c covers columns 16c .. 16c + 15: the centre lies within a block of the point.
      EXPECT_LT(std::abs(16 * points.entries[i].block_column + 8 - c.centre_x), 24) << c.name;
      EXPECT_LT(std::abs(16 * points.entries[i].block_row + 8 - c.centre_y), 24) << c.name;
    }
  }
}

}  // namespace
}  // namespace oru::extract
