/*
 * Tests the fine orientation stage, which turns packed pixels into one byte per half-plane
 * position: orientation in the low 7 bits, a background flag in the top bit. The defining mode
 * computes orientation and flag afresh, while the updating mode reads the existing flags and
 * refreshes the foreground alone. Hand-made images pin down known values, and two independent
 * computations, a plain model here and the reference stage, are compared byte for byte at both
 * packed widths.
 */
#include "extract/fine_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "extract/packed_pixels.h"
#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "extract/ridge_gradient.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::HalfPlane;
using test::Plane;

// The stage at the packed width `bits`.
void FineAt(int bits, Plane packed, std::span<uint8_t, kHalfBytes> half, FineOrientationMode run,
            Isa isa = ActiveIsa()) {
  // The pixels arrive as a copy, so one run cannot alter them for the next, whereas half refers to
  // the caller's plane and is changed in place.
  test::WithPackedPlane(bits, packed, [&](auto plane) { FineOrientation(plane, half, run, isa); });
}

HalfPlane Defining(const Plane& pixels, int bits) {
  HalfPlane half{};
  FineAt(bits, test::Packed(pixels, bits, 0xC3), half, FineOrientationMode::kDefining);
  return half;
}

// Plain model: every window summed directly from gradients taken on the unpacked plane.
HalfPlane FineModel(const Plane& input, int bits, FineOrientationMode run,
                    const HalfPlane& before) {
  // The model reads unpacked pixels, so they are first reduced to the precision that the packed
  // plane can hold.
  auto pixels = test::Quantise(input, bits);
  std::array<std::array<int16_t, 3>, kHalfBytes> samples{};
  for (int s = 0; s < kHalfHeight; ++s) {
    for (int t = 0; t < kHalfWidth; ++t) {
      // Samples lie two pixels apart, but the gradient needs a neighbour on each side. Row 0
      // therefore moves to 1, and columns 0, 1, 2, 3 become 1, 3, 4, 6.
      const int y = s == 0 ? 1 : 2 * s;
      const int x = t == 0 ? 1 : (t == 1 ? 3 : 2 * t);
      const Gradient g =
          RidgeGradient(&At(pixels, y - 1, 0), &At(pixels, y, 0), &At(pixels, y + 1, 0), x);
      // Each product is shifted before summing, so the fractions are lost per sample and not once
      // per window. The shift rounds down, and a small negative gx * gy such as -1 becomes -1, not
      // 0.
      samples[s * kHalfWidth + t] = {static_cast<int16_t>((g.gx * g.gx) >> 7),
                                     static_cast<int16_t>((g.gy * g.gy) >> 7),
                                     static_cast<int16_t>((g.gx * g.gy) >> 7)};
    }
  }
  // Summed-area tables of the three sample values.
  std::vector<std::array<int64_t, 3>> area((kHalfHeight + 1) * (kHalfWidth + 1));
  // The table has an extra row and column of zeros in front, so windows that start at row or
  // column 0 need no special case.
  const auto area_at = [&](int s, int t) -> std::array<int64_t, 3>& {
    return area[s * (kHalfWidth + 1) + t];
  };
  for (int s = 0; s < kHalfHeight; ++s) {
    for (int t = 0; t < kHalfWidth; ++t) {
      for (int n = 0; n < 3; ++n) {
        // The areas above and to the left both contain the part above-left, which is why it is
        // subtracted once.
        area_at(s + 1, t + 1)[n] = samples[s * kHalfWidth + t][n] + area_at(s, t + 1)[n] +
                                   area_at(s + 1, t)[n] - area_at(s, t)[n];
      }
    }
  }
  HalfPlane out = before;
  for (int v = 0; v < kHalfHeight; ++v) {
    for (int u = 0; u < kHalfWidth; ++u) {
      uint8_t& byte = out[v * kHalfWidth + u];
      // In the updating mode the flag is input: a flagged position loses its orientation bits and
      // stays background.
      if (run == FineOrientationMode::kUpdating && (byte & 0x80) != 0) {
        byte = 128;
        continue;
      }
      // The window reaches 6 positions each way and is cut at the border; bottom and right are
      // exclusive. A corner sums 7 x 7 samples, a middle position 13 x 13.
      const int top = std::max(0, v - 6);
      const int bottom = std::min(kHalfHeight - 1, v + 6) + 1;
      const int left = std::max(0, u - 6);
      const int right = std::min(kHalfWidth - 1, u + 6) + 1;
      std::array<int64_t, 3> sum{};
      for (int n = 0; n < 3; ++n) {
        sum[n] = area_at(bottom, right)[n] - area_at(top, right)[n] - area_at(bottom, left)[n] +
                 area_at(top, left)[n];
      }
      const int64_t sxx = sum[0];
      const int64_t syy = sum[1];
      const int64_t sxy = sum[2];
      const uint8_t orientation =
          RidgeOrientation(static_cast<int32_t>(sxx - syy), static_cast<int32_t>(sxy));
      byte = orientation;
      if (run == FineOrientationMode::kDefining) {
        // z is shifted by one bit less than x and y, which doubles the cross term. Since b2 is b *
        // b / 65536, the comparison asks whether the squared coherence reaches about 3628 / 65536
        // = 0.055. The casts to 32 bits are part of the rule, because large sums wrap there.
        const int64_t x = sxx >> 7;
        const int64_t y = syy >> 7;
        const int64_t z = sxy >> 6;
        const int64_t b = x + y;
        const int64_t b2 = static_cast<int32_t>(static_cast<uint32_t>(b * b)) >> 16;
        const uint32_t left = static_cast<uint32_t>(z * z + (y - x) * (y - x));
        const uint32_t right = static_cast<uint32_t>(3628 * b2);
        if (b < 1819 || b2 == 0 || left < right) byte |= 0x80;
      }
    }
  }
  return out;
}

// The bound of 1819 applies to (sxx >> 7) + (syy >> 7). With sxx = 1819 * 128 alone, B2 is
// 3,308,761 >> 16 = 50 and the limit 181,400, far below the coherence square of 3,308,761, so the
// flow is reliable.
TEST(UnreliableFlow, EnergyAndCoherenceComparedUnsigned) {
  struct Case {
    const char* name;
    int32_t sxx;
    int32_t syy;
    int32_t sxy;
    bool unreliable;
  };
  const Case cases[] = {
      {"no energy", 0, 0, 0, true},
      {"energy 1818", 1818 * 128, 0, 0, true},
      {"energy 1819 in one direction", 1819 * 128, 0, 0, false},
      {"isotropic", 100'000, 100'000, 0, true},
      // X = Y = 7812: B2 = 3724, and Z^2 = 46875^2 is above 2^31, still large as unsigned.
      {"coherence square beyond 31 bits", 1'000'000, 1'000'000, 3'000'000, false},
      // B = 46874: B * B wraps negative, so 3628 * B2 is huge as unsigned.
      {"energy square beyond 31 bits", 3'000'000, 3'000'000, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UnreliableFlow(c.sxx, c.syy, c.sxy), c.unreliable) << c.name;
}

TEST(FineOrientation, FlatImageIsFlaggedEverywhere) {
  Plane flat = test::MakePlane();
  flat.fill(200);
  HalfPlane half = Defining(flat, 6);
  // Zero moments give orientation 32, and with the flag this makes 160. The updating run then
  // reduces each byte to the bare flag, 128.
  EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](uint8_t b) { return b == 160; }));
  FineAt(5, test::Packed(flat, 5), half, FineOrientationMode::kUpdating);
  EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](uint8_t b) { return b == 128; }));
}

TEST(FineOrientation, StraightRidgesAreReliableInsideTheImage) {
  for (const int bits : {6, 5}) {
    for (const int orientation : {0, 64}) {
      const HalfPlane half = Defining(test::SinusoidRidges(orientation, 8.0), bits);
      // The margin of 6 keeps clipped windows out. Equality with the plain orientation also proves
      // that the flag is clear.
      for (int v = 6; v < kHalfHeight - 6; ++v) {
        for (int u = 6; u < kHalfWidth - 6; ++u) {
          ASSERT_EQ(half[v * kHalfWidth + u], orientation) << bits << ": " << v << "," << u;
        }
      }
    }
  }
}

TEST(FineOrientation, UpdatingRefreshesOnlyForeground) {
  const auto ridges = test::SinusoidRidges(64, 8.0);
  HalfPlane half{};
  std::mt19937 random(12);
  // Random bytes mix flagged and unflagged positions; the fixed seed makes the pattern repeatable.
  for (uint8_t& byte : half) byte = static_cast<uint8_t>(random());
  const HalfPlane before = half;
  FineAt(5, test::Packed(ridges, 5), half, FineOrientationMode::kUpdating);
  for (std::size_t i = 0; i < half.size(); ++i) {
    const int v = static_cast<int>(i) / kHalfWidth;
    const int u = static_cast<int>(i) % kHalfWidth;
    if ((before[i] & 0x80) != 0) {
      ASSERT_EQ(half[i], 128) << i;
    } else if (v >= 6 && v < kHalfHeight - 6 && u >= 6 && u < kHalfWidth - 6) {
      ASSERT_EQ(half[i], 64) << i;
    }
  }
}

TEST(FineOrientation, MatchesThePlainModelInBothModes) {
  const Plane inputs[] = {test::LoopRidges(128, 140, 8), test::DeltaRidges(100, 160, 9),
                          test::SinusoidRidges(50, 7.0, 40, 200), test::NoisePlane(31)};
  for (const auto& input : inputs) {
    for (const int bits : {6, 5}) {
      const HalfPlane defined = Defining(input, bits);
      // The defining mode ignores the earlier bytes, so the model can start from zeros. The
      // updating run below needs the defined flags as its start.
      ASSERT_EQ(defined, FineModel(input, bits, FineOrientationMode::kDefining, {}));
      HalfPlane updated = defined;
      FineAt(bits, test::Packed(input, bits), updated, FineOrientationMode::kUpdating);
      ASSERT_EQ(updated, FineModel(input, bits, FineOrientationMode::kUpdating, defined));
    }
  }
}

TEST(FineOrientation, MatchesTheReferenceInBothModesAndWidths) {
  for (const auto& input : test::DifferentialImages()) {
    for (const int bits : {6, 5}) {
      auto packed = test::Packed(input, bits, 0x3C);
      HalfPlane defined{};
      reference::FineOrientation(packed, defined, test::PackingFor(bits),
                                 FineOrientationMode::kDefining);
      HalfPlane random_bytes;
      std::mt19937 random(bits);
      for (uint8_t& byte : random_bytes) byte = static_cast<uint8_t>(random());
      for (const Isa isa : test::RunnableIsas()) {
        HalfPlane fast{};
        FineAt(bits, packed, fast, FineOrientationMode::kDefining, isa);
        ASSERT_EQ(fast, defined) << bits << " " << static_cast<int>(isa);
        // Updating over the defined flags and over random bytes.
        for (const HalfPlane& before : {defined, random_bytes}) {
          // Both sides restart from the same bytes, because the updating mode overwrites its own
          // input.
          fast = before;
          HalfPlane slow = before;
          FineAt(bits, packed, fast, FineOrientationMode::kUpdating, isa);
          reference::FineOrientation(packed, slow, test::PackingFor(bits),
                                     FineOrientationMode::kUpdating);
          ASSERT_EQ(fast, slow) << bits << " " << static_cast<int>(isa);
        }
      }
    }
  }
}

// The energy test fails more easily where the window is clipped: a ridge image faint enough to
// fail at the corners passes in the middle.
TEST(FineOrientation, ClippedWindowsNearTheBorderHaveLessEnergy) {
  // With this weak contrast the number of samples decides: 49 in a corner and 91 at the top edge
  // fail the energy bound, while the full 169 in the middle pass. Orientation is 0 throughout, so
  // 128 is the flag alone.
  const HalfPlane half = Defining(test::SinusoidRidges(0, 8.0, 48, 208), 6);
  EXPECT_EQ(half[0], 128);               // 7 x 7 samples
  EXPECT_EQ(half[kHalfBytes - 1], 128);  // 7 x 7 samples
  EXPECT_EQ(half[64], 128);              // 7 x 13 samples
  EXPECT_EQ(half[74 * kHalfWidth + 64], 0);
}

}  // namespace
}  // namespace oru::extract
