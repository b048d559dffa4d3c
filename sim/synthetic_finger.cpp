#include "sim/synthetic_finger.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/image_geometry.h"
#include "sim/synthetic_math.h"
#include "sim/synthetic_random.h"

namespace oru::sim {
namespace {

// Ridge growth: the kernel bank quantises the ridge direction into kDirections steps per half turn.
constexpr int kDirections = 64;
constexpr int kKernelRadius = 7;
constexpr int kKernelSide = 2 * kKernelRadius + 1;
constexpr int kKernelStride = 16;  // rows padded to 16 taps so that the inner loop vectorises
constexpr int kKernelShift = 12;   // kernel weights in units of 1/4096
constexpr int kGrowthIterations = 24;
// Largest amplitude of each slow wave of the ridge direction, radians.
constexpr double kFlowWaveAmplitude = 0.2;
// Share of impressions that are poor.
constexpr double kPoorImpressionShare = 0.15;

constexpr int kPad = 8;
constexpr int kPaddedWidth = kMasterWidth + 2 * kPad;
constexpr int kPaddedHeight = kMasterHeight + 2 * kPad;

using Kernel = std::array<int16_t, kKernelSide * kKernelStride>;

// Seed streams of a finger.
enum Stream : uint64_t { kShapeStream = 1, kNoiseStream = 2, kImpressionStream = 1000 };

constexpr double kImageCentreX = (kImageWidth - 1) / 2.0;
constexpr double kImageCentreY = (kImageHeight - 1) / 2.0;
constexpr double kMasterCentreX = (kMasterWidth - 1) / 2.0;
constexpr double kMasterCentreY = (kMasterHeight - 1) / 2.0;

// The contact's lower half is this much longer than its upper half, within the master less a
// margin for the distortion (at most 1.8 times `distortion`).
constexpr double kBaseElongation = 1.3;
constexpr double kMasterMargin = 10;

double Clamp(double value, double low, double high) { return std::min(high, std::max(low, value)); }

double HalfAngle(FingerPoint point, FingerPoint pole) {
  return 0.5 * PortableAtan2(point.y - pole.y, point.x - pole.x);
}

// An even Gabor kernel across ridges of direction `direction`, elongated along them, with no
// response to a flat image and unit response to a matched sinusoid.
Kernel GaborKernel(double direction, double period) {
  const double sigma_across = 0.34 * period;
  const double sigma_along = 0.6 * period;
  const double along_x = PortableCos(direction);
  const double along_y = PortableSin(direction);
  std::array<double, kKernelSide * kKernelSide> envelope{};
  std::array<double, kKernelSide * kKernelSide> wave{};
  double envelope_sum = 0;
  double wave_sum = 0;
  for (int dy = -kKernelRadius; dy <= kKernelRadius; ++dy) {
    for (int dx = -kKernelRadius; dx <= kKernelRadius; ++dx) {
      const double across = -dx * along_y + dy * along_x;
      const double along = dx * along_x + dy * along_y;
      const int tap = (dy + kKernelRadius) * kKernelSide + dx + kKernelRadius;
      envelope[tap] = PortableExp(-across * across / (2 * sigma_across * sigma_across) -
                                  along * along / (2 * sigma_along * sigma_along));
      wave[tap] = PortableCos(2 * kPi * across / period);
      envelope_sum += envelope[tap];
      wave_sum += envelope[tap] * wave[tap];
    }
  }
  const double mean = wave_sum / envelope_sum;
  double response = 0;
  for (int tap = 0; tap < kKernelSide * kKernelSide; ++tap) {
    response += envelope[tap] * (wave[tap] - mean) * wave[tap];
  }
  Kernel kernel{};
  int sum = 0;
  for (int row = 0; row < kKernelSide; ++row) {
    for (int column = 0; column < kKernelSide; ++column) {
      const int tap = row * kKernelSide + column;
      const double weight = envelope[tap] * (wave[tap] - mean) / response;
      const auto quantised = static_cast<int16_t>(std::floor(weight * (1 << kKernelShift) + 0.5));
      kernel[row * kKernelStride + column] = quantised;
      sum += quantised;
    }
  }
  // Rounding leaves a small response to a flat image: take it from the centre tap.
  kernel[kKernelRadius * kKernelStride + kKernelRadius] =
      static_cast<int16_t>(kernel[kKernelRadius * kKernelStride + kKernelRadius] - sum);
  return kernel;
}

std::vector<uint8_t> DirectionSteps(const MasterFinger& finger) {
  std::vector<uint8_t> steps(static_cast<std::size_t>(kMasterWidth) * kMasterHeight);
  for (int row = 0; row < kMasterHeight; ++row) {
    for (int column = 0; column < kMasterWidth; ++column) {
      const FingerPoint point{column - kMasterCentreX, row - kMasterCentreY};
      const double step = std::floor(RidgeDirection(finger, point) / kPi * kDirections + 0.5);
      const int wrapped = static_cast<int>(step) % kDirections;
      steps[row * kMasterWidth + column] =
          static_cast<uint8_t>(wrapped < 0 ? wrapped + kDirections : wrapped);
    }
  }
  return steps;
}

// One oriented filtering of the padded plane into `filtered` (master size, unscaled). Its reads
// stay inside the padded plane by construction, and it runs some 700 million multiply-adds per
// finger: sanitizer builds leave it uninstrumented so that their tests stay quick.
#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
void FilterAlongRidges(const std::vector<int16_t>& padded, const std::vector<uint8_t>& steps,
                       const std::vector<Kernel>& kernels, std::vector<int32_t>& filtered) {
  for (int row = 0; row < kMasterHeight; ++row) {
    for (int column = 0; column < kMasterWidth; ++column) {
      const Kernel& kernel = kernels[steps[row * kMasterWidth + column]];
      const int16_t* window = padded.data() + (row + kPad - kKernelRadius) * kPaddedWidth + column +
                              kPad - kKernelRadius;
      int32_t sum = 0;
      for (int kernel_row = 0; kernel_row < kKernelSide; ++kernel_row) {
        const int16_t* line = window + kernel_row * kPaddedWidth;
        const int16_t* weights = kernel.data() + kernel_row * kKernelStride;
        for (int tap = 0; tap < kKernelStride; ++tap) sum += line[tap] * weights[tap];
      }
      filtered[row * kMasterWidth + column] = sum;
    }
  }
}

// Scales the filtered plane to the given root mean square and clips it to the ridge range.
void Normalise(const std::vector<int32_t>& filtered, double target_rms,
               std::vector<int16_t>& padded) {
  int64_t square_sum = 0;
  for (const int32_t value : filtered) square_sum += static_cast<int64_t>(value) * value;
  const double rms =
      std::sqrt(static_cast<double>(square_sum) / static_cast<double>(filtered.size()));
  const auto gain = static_cast<int64_t>(std::floor(target_rms / std::max(rms, 1.0) * 65536.0));
  for (int row = 0; row < kMasterHeight; ++row) {
    for (int column = 0; column < kMasterWidth; ++column) {
      const int64_t scaled = (filtered[row * kMasterWidth + column] * gain) >> 16;
      padded[(row + kPad) * kPaddedWidth + column + kPad] =
          static_cast<int16_t>(std::clamp<int64_t>(scaled, -kRidgeFull, kRidgeFull));
    }
  }
}

void GrowRidges(MasterFinger& finger) {
  std::vector<Kernel> kernels;
  kernels.reserve(kDirections);
  for (int step = 0; step < kDirections; ++step) {
    kernels.push_back(GaborKernel(step * kPi / kDirections, finger.ridge_period));
  }
  const std::vector<uint8_t> steps = DirectionSteps(finger);

  std::vector<int16_t> padded(static_cast<std::size_t>(kPaddedWidth) * kPaddedHeight, 0);
  SyntheticRandom random(DeriveSeed(finger.seed, kNoiseStream));
  for (int row = 0; row < kMasterHeight; ++row) {
    for (int column = 0; column < kMasterWidth; ++column) {
      padded[(row + kPad) * kPaddedWidth + column + kPad] =
          static_cast<int16_t>(static_cast<int>(random.Below(2 * kRidgeFull + 1)) - kRidgeFull);
    }
  }
  std::vector<int32_t> filtered(static_cast<std::size_t>(kMasterWidth) * kMasterHeight);
  // Each round strengthens what follows the field at the ridge period; clipping then makes the
  // ridges uniformly strong, so that weak places are filled in and breaks become endings or forks.
  for (int iteration = 0; iteration < kGrowthIterations; ++iteration) {
    FilterAlongRidges(padded, steps, kernels, filtered);
    Normalise(filtered, 1.5 * kRidgeFull, padded);
  }
  // A last filtering rounds the clipped ridges into a smooth profile.
  FilterAlongRidges(padded, steps, kernels, filtered);
  Normalise(filtered, 0.75 * kRidgeFull, padded);
  finger.ridges.assign(static_cast<std::size_t>(kMasterWidth) * kMasterHeight, 0);
  for (int row = 0; row < kMasterHeight; ++row) {
    std::copy_n(padded.begin() + (row + kPad) * kPaddedWidth + kPad, kMasterWidth,
                finger.ridges.begin() + row * kMasterWidth);
  }
}

void PlaceSingularPoints(MasterFinger& finger, SyntheticRandom& random) {
  switch (finger.finger_class) {
    case FingerClass::kArch:
      finger.arch_height = random.Uniform(0.5, 1.1);
      break;
    case FingerClass::kTentedArch: {
      finger.arch_height = random.Uniform(0.3, 0.6);
      const FingerPoint core{random.Uniform(-12, 12), random.Uniform(-30, 0)};
      finger.cores.push_back(core);
      finger.deltas.push_back({core.x + random.Uniform(-6, 6), core.y + random.Uniform(30, 50)});
      break;
    }
    case FingerClass::kLeftLoop:
    case FingerClass::kRightLoop: {
      const double side = finger.finger_class == FingerClass::kRightLoop ? -1 : 1;
      const FingerPoint core{random.Uniform(-15, 15), random.Uniform(-40, 0)};
      finger.cores.push_back(core);
      finger.deltas.push_back(
          {core.x + side * random.Uniform(60, 100), core.y + random.Uniform(60, 100)});
      break;
    }
    case FingerClass::kWhorl: {
      const FingerPoint upper{random.Uniform(-20, 5), random.Uniform(-45, -15)};
      finger.cores.push_back(upper);
      finger.cores.push_back({upper.x + random.Uniform(5, 30), upper.y + random.Uniform(15, 35)});
      finger.deltas.push_back({-random.Uniform(70, 100), random.Uniform(60, 100)});
      finger.deltas.push_back({random.Uniform(70, 100), random.Uniform(60, 100)});
      break;
    }
  }
}

// Bilinear blend of the values at `top`, its right neighbour and the two one row of `stride`
// below, the fractions in 1/256.
template <typename Value>
int Bilinear(const Value* top, int stride, int fraction_x, int fraction_y) {
  const Value* bottom = top + stride;
  const int upper = top[0] * (256 - fraction_x) + top[1] * fraction_x;
  const int lower = bottom[0] * (256 - fraction_x) + bottom[1] * fraction_x;
  return (upper * (256 - fraction_y) + lower * fraction_y) >> 16;
}

// Gray noise that varies smoothly: random values on a coarse grid, interpolated, in 0..256.
class SmoothField {
 public:
  SmoothField(uint64_t seed, int cell) : cell_(cell) {
    SyntheticRandom random(seed);
    columns_ = kImageWidth / cell + 2;
    rows_ = kImageHeight / cell + 2;
    values_.resize(static_cast<std::size_t>(columns_) * rows_);
    for (int& value : values_) value = static_cast<int>(random.Below(257));
  }

  int At(int column, int row) const {
    const int grid_column = column / cell_;
    const int grid_row = row / cell_;
    const int fraction_x = (column % cell_) * 256 / cell_;
    const int fraction_y = (row % cell_) * 256 / cell_;
    return Bilinear(values_.data() + grid_row * columns_ + grid_column, columns_, fraction_x,
                    fraction_y);
  }

 private:
  int cell_;
  int columns_;
  int rows_;
  std::vector<int> values_;
};

// A wave of a random heading and phase, its wavelength between the bounds in pixels.
PlaneWave RandomPlaneWave(SyntheticRandom& random, double shortest, double longest) {
  const double wavelength = random.Uniform(shortest, longest);
  const double heading = random.Uniform(0, 2 * kPi);
  PlaneWave wave;
  wave.frequency_x = 2 * kPi / wavelength * PortableCos(heading);
  wave.frequency_y = 2 * kPi / wavelength * PortableSin(heading);
  wave.phase = random.Uniform(0, 2 * kPi);
  return wave;
}

int Ramp(double distance, double width) {
  return static_cast<int>(std::floor(Clamp(distance / width, 0, 1) * 256));
}

// The geometry of one impression, with its sines and cosines worked out once.
class Placement {
 public:
  explicit Placement(const ImpressionParameters& parameters)
      : parameters_(parameters),
        cosine_(PortableCos(parameters.rotation_degrees * kPi / 180)),
        sine_(PortableSin(parameters.rotation_degrees * kPi / 180)),
        cut_x_(PortableCos(parameters.cut_angle)),
        cut_y_(PortableSin(parameters.cut_angle)),
        // The contact stays inside the master, with a margin for the distortion; towards its
        // base the finger goes on longer than towards its tip.
        width_(std::min(parameters.contact_width,
                        kMasterCentreX - kMasterMargin - std::fabs(parameters.contact_x))),
        upper_height_(std::min(parameters.contact_height,
                               kMasterCentreY - kMasterMargin + parameters.contact_y)),
        lower_height_(std::min(kBaseElongation * parameters.contact_height,
                               kMasterCentreY - kMasterMargin - parameters.contact_y)) {}

  // Finger coordinates of an image pixel before distortion: the placement undone.
  FingerPoint Unplaced(double column, double row) const {
    const double x = column - kImageCentreX - parameters_.shift_x;
    const double y = row - kImageCentreY - parameters_.shift_y;
    return {cosine_ * x + sine_ * y, -sine_ * x + cosine_ * y};
  }

  FingerPoint Placed(FingerPoint unplaced) const {
    return {cosine_ * unplaced.x - sine_ * unplaced.y + kImageCentreX + parameters_.shift_x,
            sine_ * unplaced.x + cosine_ * unplaced.y + kImageCentreY + parameters_.shift_y};
  }

  FingerPoint Displacement(FingerPoint point) const {
    const double radius_square = point.x * point.x + point.y * point.y;
    // The centre of the contact presses hardest and moves least.
    const double weight = parameters_.distortion * radius_square / (radius_square + 80.0 * 80.0);
    FingerPoint displacement;
    for (const ImpressionParameters::Wave& wave : parameters_.waves) {
      const double value = wave.wave.At(point);
      displacement.x += weight * wave.amplitude_x * value;
      displacement.y += weight * wave.amplitude_y * value;
    }
    return displacement;
  }

  int ContactWeight(FingerPoint unplaced, double column, double row) const {
    const double below = unplaced.y - parameters_.contact_y;
    const double height = below <= 0 ? upper_height_ : lower_height_;
    const double x = (unplaced.x - parameters_.contact_x) / width_;
    const double y = below / height;
    const double inside = (1 - std::sqrt(x * x + y * y)) * std::min(width_, height);
    int weight = Ramp(inside, 8);
    if (parameters_.cut && weight > 0) {
      const double along = (column - kImageCentreX - parameters_.shift_x) * cut_x_ +
                           (row - kImageCentreY - parameters_.shift_y) * cut_y_;
      weight = weight * Ramp(parameters_.cut_distance - along, 6) >> 8;
    }
    return weight;
  }

 private:
  const ImpressionParameters& parameters_;
  double cosine_;
  double sine_;
  double cut_x_;
  double cut_y_;
  double width_;
  double upper_height_;
  double lower_height_;
};

// Bilinear ridge strength of the master at a master point; 0 off the master.
int SampleRidge(const MasterFinger& finger, FingerPoint point) {
  const double x = point.x + kMasterCentreX;
  const double y = point.y + kMasterCentreY;
  if (!(x >= 0 && y >= 0 && x < kMasterWidth - 1 && y < kMasterHeight - 1)) return 0;
  const int column = static_cast<int>(x);
  const int row = static_cast<int>(y);
  const int fraction_x = static_cast<int>((x - column) * 256);
  const int fraction_y = static_cast<int>((y - row) * 256);
  return Bilinear(finger.ridges.data() + row * kMasterWidth + column, kMasterWidth, fraction_x,
                  fraction_y);
}

}  // namespace

double PlaneWave::At(FingerPoint point) const {
  return PortableSin(frequency_x * point.x + frequency_y * point.y + phase);
}

const char* FingerClassName(FingerClass finger_class) {
  switch (finger_class) {
    case FingerClass::kArch:
      return "arch";
    case FingerClass::kTentedArch:
      return "tented arch";
    case FingerClass::kLeftLoop:
      return "left loop";
    case FingerClass::kRightLoop:
      return "right loop";
    case FingerClass::kWhorl:
      return "whorl";
  }
  return "unknown";
}

FingerClass FingerClassOf(uint64_t seed) {
  SyntheticRandom random(DeriveSeed(seed, kShapeStream));
  const uint32_t draw = random.Below(100);
  if (draw < 33) return FingerClass::kLeftLoop;
  if (draw < 66) return FingerClass::kRightLoop;
  if (draw < 91) return FingerClass::kWhorl;
  if (draw < 96) return FingerClass::kArch;
  return FingerClass::kTentedArch;
}

MasterFinger MakeMasterFinger(uint64_t seed) { return MakeMasterFinger(seed, FingerClassOf(seed)); }

MasterFinger MakeMasterFinger(uint64_t seed, FingerClass finger_class) {
  MasterFinger finger;
  finger.seed = seed;
  finger.finger_class = finger_class;
  // The first draw of the shape stream picks the class (FingerClassOf).
  SyntheticRandom random(DeriveSeed(seed, kShapeStream));
  random.Next();
  finger.ridge_period = random.Uniform(8.5, 9.5);
  finger.base_direction = random.Uniform(-0.12, 0.12);
  for (MasterFinger::FlowWave& wave : finger.flow_waves) {
    wave.wave = RandomPlaneWave(random, 120, 320);
    wave.amplitude = random.Uniform(0.03, kFlowWaveAmplitude);
  }
  PlaceSingularPoints(finger, random);
  GrowRidges(finger);
  return finger;
}

double RidgeDirection(const MasterFinger& finger, FingerPoint point) {
  double direction = finger.base_direction;
  for (const MasterFinger::FlowWave& wave : finger.flow_waves) {
    direction += wave.amplitude * wave.wave.At(point);
  }
  for (const FingerPoint& core : finger.cores) direction += HalfAngle(point, core);
  for (const FingerPoint& delta : finger.deltas) direction -= HalfAngle(point, delta);
  if (finger.arch_height > 0) {
    // Ridges bulge towards the tip, most near the tip, flattening towards the base.
    constexpr double kArchWidth = 85;
    const double across = point.x / kArchWidth;
    const double height = finger.arch_height * Clamp(0.5 - point.y / 300, 0.1, 1.0);
    direction += PortableAtan2(height * across * PortableExp(-across * across / 2), 1);
  }
  const double wrapped = direction - kPi * std::floor(direction / kPi);
  return wrapped >= kPi ? 0 : wrapped;
}

ImpressionParameters RandomImpressionParameters(uint64_t seed) {
  SyntheticRandom random(seed);
  ImpressionParameters parameters;
  // Now and then a poor impression: placed far off centre, noisy, faint or dry.
  const bool poor = random.Chance(kPoorImpressionShare);
  const double largest_shift = poor ? 40 : 20;
  parameters.shift_x = random.Uniform(-largest_shift, largest_shift);
  parameters.shift_y = random.Uniform(-largest_shift, largest_shift);
  parameters.rotation_degrees = random.Uniform(-20, 20);
  parameters.distortion = random.Uniform(1, 5);
  for (ImpressionParameters::Wave& wave : parameters.waves) {
    wave.wave = RandomPlaneWave(random, 150, 400);
    wave.amplitude_x = random.Uniform(-0.6, 0.6);
    wave.amplitude_y = random.Uniform(-0.6, 0.6);
  }
  parameters.pressure = random.Uniform(-0.7, 0.7);
  const double size = 1 + 0.06 * parameters.pressure;
  parameters.contact_width = random.Uniform(115, 140) * size;
  parameters.contact_height = random.Uniform(150, 180) * size;
  parameters.contact_x = random.Uniform(-10, 10);
  parameters.contact_y = random.Uniform(-10, 10);
  parameters.cut = random.Chance(0.25);
  parameters.cut_angle = random.Uniform(0, 2 * kPi);
  parameters.cut_distance = random.Uniform(60, 110);
  parameters.ridge_level = static_cast<int>(random.Below(56)) + (poor ? 60 : 15);
  parameters.valley_level = static_cast<int>(random.Below(51)) + 190;
  parameters.noise = poor ? random.Uniform(8, 16) : random.Uniform(2, 8);
  parameters.dry_patches = poor || random.Chance(0.3) ? random.Uniform(0.2, poor ? 0.9 : 0.7) : 0;
  parameters.noise_seed = random.Next();
  return parameters;
}

ImpressionParameters ImpressionParametersOf(const MasterFinger& finger, uint32_t index) {
  return RandomImpressionParameters(DeriveSeed(finger.seed, kImpressionStream + index));
}

FingerPoint ImageToMaster(const ImpressionParameters& parameters, double column, double row) {
  const Placement placement(parameters);
  const FingerPoint point = placement.Unplaced(column, row);
  const FingerPoint displacement = placement.Displacement(point);
  return {point.x + displacement.x, point.y + displacement.y};
}

FingerPoint MasterToImage(const ImpressionParameters& parameters, FingerPoint point) {
  const Placement placement(parameters);
  // The displacement changes slowly across the finger, so this iteration contracts quickly.
  FingerPoint unplaced = point;
  for (int iteration = 0; iteration < 50; ++iteration) {
    const FingerPoint displacement = placement.Displacement(unplaced);
    const FingerPoint next{point.x - displacement.x, point.y - displacement.y};
    const bool settled = std::fabs(next.x - unplaced.x) + std::fabs(next.y - unplaced.y) < 1e-10;
    unplaced = next;
    if (settled) break;
  }
  return placement.Placed(unplaced);
}

int ContactWeight(const ImpressionParameters& parameters, double column, double row) {
  const Placement placement(parameters);
  return placement.ContactWeight(placement.Unplaced(column, row), column, row);
}

std::vector<uint8_t> RenderImpression(const MasterFinger& finger,
                                      const ImpressionParameters& parameters) {
  std::vector<uint8_t> image(kImageBytes, 255);
  const Placement placement(parameters);
  SyntheticRandom noise(parameters.noise_seed);
  const SmoothField dryness(DeriveSeed(parameters.noise_seed, 1), 24);
  const SmoothField shading(DeriveSeed(parameters.noise_seed, 2), 64);
  // Heavier pressure widens the ridges: more of the profile counts as ridge. At medium pressure
  // valleys are a little wider than ridges.
  const int ridge_offset = static_cast<int>(std::floor(parameters.pressure * 80)) - 20;
  const int dry_share = static_cast<int>(std::floor(parameters.dry_patches * 256));
  const auto noise_q8 = static_cast<int64_t>(std::floor(parameters.noise * 256));
  for (int row = 0; row < kImageHeight; ++row) {
    for (int column = 0; column < kImageWidth; ++column) {
      const FingerPoint unplaced = placement.Unplaced(column, row);
      const int contact = placement.ContactWeight(unplaced, column, row);
      if (contact == 0) continue;
      const FingerPoint displacement = placement.Displacement(unplaced);
      const int ridge =
          SampleRidge(finger, {unplaced.x + displacement.x, unplaced.y + displacement.y});
      int ink = std::clamp(128 + ridge + ridge_offset, 0, 256);
      // Dry patches: where the smooth field is high, ridges lose ink.
      const int dry = std::clamp((dryness.At(column, row) - 128) * 4, 0, 256);
      ink = ink * (256 - (dry * dry_share >> 8)) >> 8;
      const int valley = parameters.valley_level + (shading.At(column, row) - 128) / 10;
      const int finger_level = valley - ((valley - parameters.ridge_level) * ink >> 8);
      const int blended = (255 * (256 - contact) + finger_level * contact) >> 8;
      const int64_t pixel_noise = (noise.GaussianFixed15() * noise_q8) >> 23;
      image[row * kImageWidth + column] =
          static_cast<uint8_t>(std::clamp<int64_t>(blended + pixel_noise, 0, 255));
    }
  }
  return image;
}

std::vector<uint8_t> MakeImpression(const MasterFinger& finger, uint32_t index) {
  return RenderImpression(finger, ImpressionParametersOf(finger, index));
}

}  // namespace oru::sim
