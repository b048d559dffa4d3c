// Synthetic fingerprints: a master pattern per finger (an orientation field from cores and deltas,
// ridges grown by oriented filtering of noise so that endings and bifurcations arise on their
// own) and impressions of it as a sensor of 256 x 296 pixels at 500 dpi sees them (placement,
// rotation, elastic distortion, partial contact, pressure, noise). Everything follows from seeds
// and gives the same bytes on every platform.
#pragma once

#include <cstdint>
#include <vector>

namespace oru::sim {

// A loop's ridges enter and leave on its side: a right loop's delta lies left of its core.
enum class FingerClass : uint8_t { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };

const char* FingerClassName(FingerClass finger_class);

// The master covers every part of the finger that an impression can show.
inline constexpr int kMasterWidth = 320;
inline constexpr int kMasterHeight = 400;
// Ridge strength of the master: +kRidgeFull on a ridge's crest, -kRidgeFull in a valley.
inline constexpr int kRidgeFull = 256;

// A point in master coordinates: pixels from the master's centre, y towards the finger's base.
struct FingerPoint {
  double x = 0;
  double y = 0;
};

// sin(frequency_x * x + frequency_y * y + phase) over finger points.
struct PlaneWave {
  double frequency_x = 0;
  double frequency_y = 0;
  double phase = 0;

  double At(FingerPoint point) const;
};

struct MasterFinger {
  uint64_t seed = 0;
  FingerClass finger_class = FingerClass::kArch;
  double ridge_period = 9.0;  // pixels between ridge centres
  std::vector<FingerPoint> cores;
  std::vector<FingerPoint> deltas;
  double base_direction = 0;  // radians, the ridge direction far from the singular points
  double arch_height = 0;     // curvature of the arch-shaped ridges of an arch
  // Slow waves of the direction that make each finger's flow its own.
  struct FlowWave {
    PlaneWave wave;
    double amplitude;
  };
  FlowWave flow_waves[4] = {};
  // Ridge strength, kMasterWidth x kMasterHeight, row-major, within ±kRidgeFull.
  std::vector<int16_t> ridges;

  int Ridge(int column, int row) const { return ridges[row * kMasterWidth + column]; }
};

// The finger class drawn from the seed (about 2/3 loops, 1/4 whorls, the rest arches).
FingerClass FingerClassOf(uint64_t seed);
MasterFinger MakeMasterFinger(uint64_t seed);
MasterFinger MakeMasterFinger(uint64_t seed, FingerClass finger_class);

// Ridge direction at a master point in radians modulo pi: 0 along the rows, increasing towards
// increasing row.
double RidgeDirection(const MasterFinger& finger, FingerPoint point);

// How one impression shows its finger.
struct ImpressionParameters {
  // Placement: the finger's centre lies this far from the image centre (in buffer rows and
  // columns), turned by `rotation_degrees` from column towards row: clockwise with row 0 drawn at
  // the top, counter-clockwise as pictures show the buffer (row 0 at the bottom).
  double shift_x = 0;
  double shift_y = 0;
  double rotation_degrees = 0;
  // Elastic distortion: a smooth displacement shaped by three waves, `distortion` pixels times
  // the waves' amplitudes (summed, at most 1.8) towards the edge of the contact and small where
  // the finger presses hardest.
  double distortion = 0;
  struct Wave {
    PlaneWave wave;
    double amplitude_x, amplitude_y;
  };
  Wave waves[3] = {};
  // Contact: an ellipse in finger coordinates (semi-axes in pixels, centre offset), optionally cut
  // off by a straight edge at distance `cut_distance` from the finger's centre towards the
  // direction `cut_angle` (image coordinates).
  double contact_width = 130;
  double contact_height = 170;
  double contact_x = 0;
  double contact_y = 0;
  bool cut = false;
  double cut_angle = 0;
  double cut_distance = 0;
  // Pressure from -1 (light, dry: thin broken ridges) to +1 (heavy: thick ridges).
  double pressure = 0;
  // Gray levels of ridge crests and valleys inside the contact; white outside.
  int ridge_level = 40;
  int valley_level = 210;
  double noise = 4;         // standard deviation of the pixel noise, gray levels
  double dry_patches = 0;   // 0..1: share of ridge ink lost in dry patches
  uint64_t noise_seed = 0;  // pixel noise and patches
};

// Impressions are turned by up to 20 degrees either way, so two of one finger differ by up to
// 40 degrees (match them with a rotation limit of at least that); they are shifted by up to 20
// pixels, and a poor one in seven or so by up to 40, with more noise, less contrast and dry
// patches.
ImpressionParameters RandomImpressionParameters(uint64_t seed);
// The parameters of impression `index` of `finger`, drawn from the finger's seed and the index.
ImpressionParameters ImpressionParametersOf(const MasterFinger& finger, uint32_t index);

// A FingerImage: 256 x 296 gray pixels, row-major from the top row, dark ridges on light valleys,
// white where the finger does not touch.
std::vector<uint8_t> RenderImpression(const MasterFinger& finger,
                                      const ImpressionParameters& parameters);
std::vector<uint8_t> MakeImpression(const MasterFinger& finger, uint32_t index);

// The geometry of an impression: the master point an image pixel shows, and back (by iteration,
// the distortion has no closed inverse). Image points are column and row.
FingerPoint ImageToMaster(const ImpressionParameters& parameters, double column, double row);
FingerPoint MasterToImage(const ImpressionParameters& parameters, FingerPoint point);
// Contact weight of an image pixel: 0 outside the finger, 256 well inside, a ramp at the edge.
int ContactWeight(const ImpressionParameters& parameters, double column, double row);

}  // namespace oru::sim
