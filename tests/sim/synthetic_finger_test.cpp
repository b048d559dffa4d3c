// The synthetic fingers: determinism across platforms, the orientation model, the ridge period,
// gray levels, the finger area, and that impressions of one finger show the same ridges.
#include "sim/synthetic_finger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "base/image_geometry.h"
#include "support/digest.h"

namespace oru::sim {
namespace {

constexpr double kPi = std::numbers::pi;

// Masters take a while to grow: each test process makes each one once.
const MasterFinger& Finger(uint64_t seed) {
  static std::map<uint64_t, std::unique_ptr<MasterFinger>> cache;
  auto& slot = cache[seed];
  if (!slot) slot = std::make_unique<MasterFinger>(MakeMasterFinger(seed));
  return *slot;
}

double Bilinear(const std::function<double(int, int)>& at, double x, double y) {
  const int column = static_cast<int>(std::floor(x));
  const int row = static_cast<int>(std::floor(y));
  const double fx = x - column;
  const double fy = y - row;
  return (at(column, row) * (1 - fx) + at(column + 1, row) * fx) * (1 - fy) +
         (at(column, row + 1) * (1 - fx) + at(column + 1, row + 1) * fx) * fy;
}

double MasterRidge(const MasterFinger& finger, FingerPoint point) {
  return Bilinear([&](int column, int row) { return finger.Ridge(column, row); },
                  point.x + (kMasterWidth - 1) / 2.0, point.y + (kMasterHeight - 1) / 2.0);
}

double Gray(const std::vector<uint8_t>& image, double column, double row) {
  return Bilinear([&](int x, int y) { return image[y * kImageWidth + x]; }, column, row);
}

double DistanceToSingularPoints(const MasterFinger& finger, FingerPoint point) {
  double nearest = 1e9;
  for (const auto* points : {&finger.cores, &finger.deltas}) {
    for (const FingerPoint& pole : *points) {
      nearest = std::min(nearest, std::hypot(point.x - pole.x, point.y - pole.y));
    }
  }
  return nearest;
}

// Calls visit(column, row, contact weight) for every pixel of an impression.
void ForEachPixel(const ImpressionParameters& parameters,
                  const std::function<void(int, int, int)>& visit) {
  for (int row = 0; row < kImageHeight; ++row) {
    for (int column = 0; column < kImageWidth; ++column) {
      visit(column, row, ContactWeight(parameters, column, row));
    }
  }
}

// Ridge period from the crossings of `signal` (positive on ridges) along straight lines of
// +-`half_length` pixels across the ridges through the given centres.
struct CrossingCount {
  double length = 0;
  int crossings = 0;
  double Period() const { return 2 * length / crossings; }

  void Line(double centre_x, double centre_y, double direction, double half_length,
            const std::function<double(double, double)>& signal) {
    const double normal_x = -std::sin(direction);
    const double normal_y = std::cos(direction);
    double previous = signal(centre_x - half_length * normal_x, centre_y - half_length * normal_y);
    for (double t = -half_length + 0.5; t <= half_length; t += 0.5) {
      const double value = signal(centre_x + t * normal_x, centre_y + t * normal_y);
      crossings += (value > 0) != (previous > 0);
      previous = value;
    }
    length += 2 * half_length;
  }
};

TEST(SyntheticFinger, SameSeedSameBytesOnEveryPlatform) {
  const MasterFinger& finger = Finger(20261222);
  const MasterFinger again = MakeMasterFinger(20261222);
  EXPECT_EQ(finger.ridges, again.ridges);
  const std::vector<uint8_t> impression = MakeImpression(finger, 3);
  EXPECT_EQ(impression, MakeImpression(again, 3));
  EXPECT_NE(impression, MakeImpression(finger, 4));
  ASSERT_EQ(impression.size(), kImageBytes);
  // The Windows build must reproduce these digests bit for bit.
  EXPECT_EQ(test::Fnv1a64({reinterpret_cast<const uint8_t*>(finger.ridges.data()),
                           finger.ridges.size() * sizeof(int16_t)}),
            0x9848C67F297805A5ull);
  EXPECT_EQ(test::Fnv1a64(impression), 0x02813F88C1F0A37Full);
}

// The direction turns by half a turn around a core and back around a delta: walking a small
// circle, the summed changes (each taken modulo a half turn) give +pi, -pi or 0.
double Winding(const MasterFinger& finger, FingerPoint centre, double radius) {
  constexpr int kSteps = 256;
  double total = 0;
  double previous = RidgeDirection(finger, {centre.x + radius, centre.y});
  for (int step = 1; step <= kSteps; ++step) {
    const double angle = 2 * kPi * step / kSteps;
    const double direction = RidgeDirection(
        finger, {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    double change = direction - previous;
    change -= kPi * std::round(change / kPi);
    total += change;
    previous = direction;
  }
  return total;
}

TEST(SyntheticFinger, SingularPointsOfEachClass) {
  struct Case {
    FingerClass finger_class;
    std::size_t cores;
    std::size_t deltas;
  };
  const Case cases[] = {
      {FingerClass::kArch, 0, 0},     {FingerClass::kTentedArch, 1, 1},
      {FingerClass::kLeftLoop, 1, 1}, {FingerClass::kRightLoop, 1, 1},
      {FingerClass::kWhorl, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FingerClassName(c.finger_class));
    const MasterFinger finger = MakeMasterFinger(77, c.finger_class);
    ASSERT_EQ(finger.cores.size(), c.cores);
    ASSERT_EQ(finger.deltas.size(), c.deltas);
    for (const FingerPoint& core : finger.cores) EXPECT_NEAR(Winding(finger, core, 4), kPi, 1e-6);
    for (const FingerPoint& delta : finger.deltas) {
      EXPECT_NEAR(Winding(finger, delta, 4), -kPi, 1e-6);
    }
    EXPECT_NEAR(Winding(finger, {0, 150}, 4), 0, 1e-6) << "no singular point near the base";
    // Near the base, far below every singular point, ridges run across the finger.
    const double base = RidgeDirection(finger, {0, 190});
    EXPECT_LT(std::min(base, kPi - base), 0.5);
  }
  // A right loop's ridges enter and leave on the right: its delta lies left of the core.
  const MasterFinger right = MakeMasterFinger(5, FingerClass::kRightLoop);
  EXPECT_LT(right.deltas[0].x, right.cores[0].x);
  const MasterFinger left = MakeMasterFinger(5, FingerClass::kLeftLoop);
  EXPECT_GT(left.deltas[0].x, left.cores[0].x);
  EXPECT_EQ(FingerClassOf(5), MakeMasterFinger(5).finger_class);
}

TEST(SyntheticFinger, RidgesFollowTheFieldAtAPeriodNearNinePixels) {
  for (const uint64_t seed : {1u, 2u, 3u}) {
    const MasterFinger& finger = Finger(seed);
    SCOPED_TRACE(FingerClassName(finger.finger_class));
    EXPECT_GE(finger.ridge_period, 8.5);
    EXPECT_LE(finger.ridge_period, 9.5);
    CrossingCount across;
    CrossingCount along;
    for (double y = -150; y <= 150; y += 20) {
      for (double x = -110; x <= 110; x += 20) {
        if (DistanceToSingularPoints(finger, {x, y}) < 40) continue;
        const double direction = RidgeDirection(finger, {x, y});
        const auto ridge = [&](double px, double py) { return MasterRidge(finger, {px, py}); };
        across.Line(x, y, direction, 18, ridge);
        along.Line(x, y, direction + kPi / 2, 4, ridge);
      }
    }
    EXPECT_NEAR(across.Period(), finger.ridge_period, 0.6);
    // Along a ridge (a short line, lest it drift onto the next ridge) crossings are rare.
    EXPECT_LT(along.crossings * 10, across.crossings * along.length / across.length);
  }
}

TEST(SyntheticFinger, ImpressionPeriodAndDarkRidgesOnLightValleys) {
  const MasterFinger& finger = Finger(1);
  for (uint32_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const ImpressionParameters parameters = ImpressionParametersOf(finger, index);
    const std::vector<uint8_t> image = RenderImpression(finger, parameters);
    double crest_sum = 0;
    double valley_sum = 0;
    int crests = 0;
    int valleys = 0;
    double contact_sum = 0;
    int contact_pixels = 0;
    ForEachPixel(parameters, [&](int column, int row, int weight) {
      if (weight < 256) return;
      const double ridge = MasterRidge(finger, ImageToMaster(parameters, column, row));
      const uint8_t gray = image[row * kImageWidth + column];
      contact_sum += gray;
      ++contact_pixels;
      if (ridge > 150) crest_sum += gray, ++crests;
      if (ridge < -150) valley_sum += gray, ++valleys;
    });
    ASSERT_GT(crests, 1000);
    ASSERT_GT(valleys, 1000);
    EXPECT_LT(crest_sum / crests, 110);
    EXPECT_GT(valley_sum / valleys, 170);

    const double threshold = contact_sum / contact_pixels;
    const double rotation = parameters.rotation_degrees * kPi / 180;
    CrossingCount across;
    for (int row = 30; row < kImageHeight - 30; row += 16) {
      for (int column = 30; column < kImageWidth - 30; column += 16) {
        const FingerPoint master = ImageToMaster(parameters, column, row);
        if (DistanceToSingularPoints(finger, master) < 40) continue;
        const double direction = RidgeDirection(finger, master) + rotation;
        const double normal_x = -std::sin(direction) * 18;
        const double normal_y = std::cos(direction) * 18;
        if (ContactWeight(parameters, column - normal_x, row - normal_y) < 256 ||
            ContactWeight(parameters, column + normal_x, row + normal_y) < 256) {
          continue;
        }
        across.Line(column, row, direction, 18,
                    [&](double x, double y) { return threshold - Gray(image, x, y); });
      }
    }
    ASSERT_GT(across.length, 1000);
    EXPECT_NEAR(across.Period(), finger.ridge_period, 0.8);
  }
}

// Share of the contact's pixels darker than the middle between ridge and valley levels.
double DarkShare(const MasterFinger& finger, const ImpressionParameters& parameters) {
  const std::vector<uint8_t> image = RenderImpression(finger, parameters);
  const int middle = (parameters.ridge_level + parameters.valley_level) / 2;
  int dark = 0;
  int contact = 0;
  ForEachPixel(parameters, [&](int column, int row, int weight) {
    if (weight < 256) return;
    ++contact;
    dark += image[row * kImageWidth + column] < middle;
  });
  return static_cast<double>(dark) / contact;
}

TEST(SyntheticFinger, PressureThickensRidges) {
  const MasterFinger& finger = Finger(2);
  ImpressionParameters parameters = ImpressionParametersOf(finger, 0);
  parameters.dry_patches = 0;
  parameters.pressure = -0.8;
  const double light = DarkShare(finger, parameters);
  parameters.pressure = 0;
  const double medium = DarkShare(finger, parameters);
  parameters.pressure = 0.8;
  const double heavy = DarkShare(finger, parameters);
  EXPECT_LT(light + 0.05, medium);
  EXPECT_LT(medium + 0.05, heavy);
  EXPECT_GT(light, 0.15);
  EXPECT_LT(heavy, 0.85);
}

TEST(SyntheticFinger, WhiteOutsideTheFingerArea) {
  const MasterFinger& finger = Finger(3);
  for (uint32_t index = 0; index < 6; ++index) {
    SCOPED_TRACE(index);
    const ImpressionParameters parameters = ImpressionParametersOf(finger, index);
    const std::vector<uint8_t> image = RenderImpression(finger, parameters);
    int outside = 0;
    int inside = 0;
    int white_outside = 0;
    int dark_inside = 0;
    ForEachPixel(parameters, [&](int column, int row, int weight) {
      const uint8_t gray = image[row * kImageWidth + column];
      if (weight == 0) ++outside, white_outside += gray == 255;
      if (weight == 256) ++inside, dark_inside += gray < 128;
    });
    EXPECT_EQ(white_outside, outside);
    EXPECT_GT(inside, static_cast<int>(kImageBytes) * 3 / 10);
    EXPECT_GT(dark_inside, inside / 5);
    EXPECT_LT(dark_inside, inside * 4 / 5);
  }
}

TEST(SyntheticFinger, AStraightEdgeCutsTheContact) {
  const MasterFinger& finger = Finger(3);
  ImpressionParameters parameters = ImpressionParametersOf(finger, 0);
  parameters.cut = true;
  parameters.cut_angle = 0;  // towards increasing column
  parameters.cut_distance = 10;
  const std::vector<uint8_t> image = RenderImpression(finger, parameters);
  const double edge = (kImageWidth - 1) / 2.0 + parameters.shift_x + parameters.cut_distance;
  int dark_left = 0;
  for (int row = 0; row < kImageHeight; ++row) {
    for (int column = 0; column < kImageWidth; ++column) {
      const uint8_t gray = image[row * kImageWidth + column];
      if (column > edge) {
        EXPECT_EQ(gray, 255) << column << "," << row;
      }
      if (column < edge - 10 && gray < 128) ++dark_left;
    }
  }
  EXPECT_GT(dark_left, 5000);
}

// Correlation of two impressions over the pixels both show, pairing each pixel of the first with
// the pixel of the second that shows the same master point.
double AlignedCorrelation(const std::vector<uint8_t>& first,
                          const ImpressionParameters& first_placement,
                          const std::vector<uint8_t>& second,
                          const ImpressionParameters& second_placement, int* pairs_out = nullptr) {
  double sum_a = 0, sum_b = 0, sum_aa = 0, sum_bb = 0, sum_ab = 0;
  int pairs = 0;
  for (int row = 0; row < kImageHeight; row += 2) {
    for (int column = 0; column < kImageWidth; column += 2) {
      if (ContactWeight(first_placement, column, row) < 256) continue;
      const FingerPoint there =
          MasterToImage(second_placement, ImageToMaster(first_placement, column, row));
      if (there.x < 0 || there.y < 0 || there.x >= kImageWidth - 1 || there.y >= kImageHeight - 1 ||
          ContactWeight(second_placement, there.x, there.y) < 256) {
        continue;
      }
      const double a = first[row * kImageWidth + column];
      const double b = Gray(second, there.x, there.y);
      sum_a += a, sum_b += b, sum_aa += a * a, sum_bb += b * b, sum_ab += a * b;
      ++pairs;
    }
  }
  if (pairs_out) *pairs_out = pairs;
  const double covariance = sum_ab / pairs - (sum_a / pairs) * (sum_b / pairs);
  const double variance_a = sum_aa / pairs - (sum_a / pairs) * (sum_a / pairs);
  const double variance_b = sum_bb / pairs - (sum_b / pairs) * (sum_b / pairs);
  return covariance / std::sqrt(variance_a * variance_b);
}

TEST(SyntheticFinger, PlacementRoundTrips) {
  const ImpressionParameters parameters = RandomImpressionParameters(99);
  for (int row = 0; row < kImageHeight; row += 37) {
    for (int column = 0; column < kImageWidth; column += 29) {
      const FingerPoint back = MasterToImage(parameters, ImageToMaster(parameters, column, row));
      EXPECT_NEAR(back.x, column, 1e-6);
      EXPECT_NEAR(back.y, row, 1e-6);
    }
  }
}

// Wherever an impression shows the finger, even at the edge of the contact, distorted and far
// off centre, it shows a part of the master.
TEST(SyntheticFinger, TheContactLiesOnTheMaster) {
  for (uint64_t seed = 0; seed < 150; ++seed) {
    const ImpressionParameters parameters = RandomImpressionParameters(seed);
    for (int row = 0; row < kImageHeight; row += 3) {
      for (int column = 0; column < kImageWidth; column += 3) {
        if (ContactWeight(parameters, column, row) == 0) continue;
        const FingerPoint point = ImageToMaster(parameters, column, row);
        ASSERT_LT(std::fabs(point.x), (kMasterWidth - 1) / 2.0 - 1) << seed;
        ASSERT_LT(std::fabs(point.y), (kMasterHeight - 1) / 2.0 - 1) << seed;
      }
    }
  }
}

TEST(SyntheticFinger, ImpressionsOfOneFingerShowTheSameRidges) {
  const MasterFinger& finger = Finger(4);
  const MasterFinger& other = Finger(5);
  for (uint32_t index = 1; index < 4; ++index) {
    SCOPED_TRACE(index);
    const ImpressionParameters reference = ImpressionParametersOf(finger, 0);
    const ImpressionParameters placement = ImpressionParametersOf(finger, index);
    int pairs = 0;
    const double same = AlignedCorrelation(RenderImpression(finger, reference), reference,
                                           RenderImpression(finger, placement), placement, &pairs);
    EXPECT_GT(pairs, 3000) << "impressions overlap";
    EXPECT_GT(same, 0.6);
    // The other finger rendered with the same placements shares nothing but gray levels.
    const double different = AlignedCorrelation(RenderImpression(finger, reference), reference,
                                                RenderImpression(other, placement), placement);
    EXPECT_LT(std::fabs(different), 0.15);
  }
}

TEST(SyntheticFinger, DifferentFingersDiffer) {
  const MasterFinger& first = Finger(6);
  const MasterFinger& second = Finger(7);
  EXPECT_NE(first.ridge_period, second.ridge_period);
  double sum_ab = 0, sum_aa = 0, sum_bb = 0;
  for (std::size_t i = 0; i < first.ridges.size(); ++i) {
    sum_ab += first.ridges[i] * second.ridges[i];
    sum_aa += first.ridges[i] * first.ridges[i];
    sum_bb += second.ridges[i] * second.ridges[i];
  }
  EXPECT_LT(std::fabs(sum_ab / std::sqrt(sum_aa * sum_bb)), 0.1);
  const ImpressionParameters parameters = ImpressionParametersOf(first, 0);
  const std::vector<uint8_t> a = RenderImpression(first, parameters);
  const std::vector<uint8_t> b = RenderImpression(second, parameters);
  int differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differing += std::abs(a[i] - b[i]) > 60;
  EXPECT_GT(differing, static_cast<int>(kImageBytes) / 5);
}

}  // namespace
}  // namespace oru::sim
