// Test planes: one plane type with its pixel helpers, the generated images the extraction tests
// run on (straight, looped, forked and ring ridges, curved ridges with noise, plain noise, vertical
// ridge frames), the packing helpers, and typed views over test buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/image_geometry.h"
#include "base/work_planes.h"
#include "extract/oriented_taps.h"
#include "extract/packed_pixels.h"
#include "extract/working_store.h"

namespace oru::test {

// Any row-major plane a test holds: a frame, packed rows, a half plane, a class map. It passes
// where a stage takes a fixed-size span of its exact size.
class Plane : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  Plane(std::vector<uint8_t> bytes) : std::vector<uint8_t>(std::move(bytes)) {}

  void fill(uint8_t level) { std::fill(begin(), end(), level); }

  template <std::size_t Size>
  requires(Size != std::dynamic_extent) operator std::span<uint8_t, Size>() {
    return std::span<uint8_t, Size>(Exactly(Size), Size);
  }
  template <std::size_t Size>
  requires(Size != std::dynamic_extent) operator std::span<const uint8_t, Size>() const {
    return std::span<const uint8_t, Size>(Exactly(Size), Size);
  }

 private:
  uint8_t* Exactly(std::size_t size) {
    if (this->size() != size) throw std::length_error("plane of the wrong size");
    return data();
  }
  const uint8_t* Exactly(std::size_t size) const {
    if (this->size() != size) throw std::length_error("plane of the wrong size");
    return data();
  }
};
using HalfPlane = std::array<uint8_t, extract::kHalfBytes>;

// A full-size plane with every byte `level`.
inline Plane MakePlane(uint8_t level = 0) { return Plane(kImageBytes, level); }

inline uint8_t& At(Plane& plane, int y, int x) { return plane[y * kImageWidth + x]; }
inline uint8_t At(const Plane& plane, int y, int x) { return plane[y * kImageWidth + x]; }

inline std::span<uint8_t, kImageBytes> FullSpan(Plane& plane) {
  return std::span<uint8_t, kImageBytes>(plane);
}
inline std::span<const uint8_t, kImageBytes> FullSpan(const Plane& plane) {
  return std::span<const uint8_t, kImageBytes>(plane);
}
inline std::span<uint8_t, extract::kHalfBytes> HalfSpan(Plane& plane) {
  return std::span<uint8_t, extract::kHalfBytes>(plane);
}
inline std::span<const uint8_t, extract::kHalfBytes> HalfSpan(const Plane& plane) {
  return std::span<const uint8_t, extract::kHalfBytes>(plane);
}

// The bytes of a full-size test plane, declared to hold `View`'s format.
template <typename View>
View ViewAs(std::span<uint8_t, kImageBytes> bytes) {
  return planes::Over<View>(bytes);
}
template <typename View>
View ViewAs(Plane& plane) {
  return planes::Over<View>(FullSpan(plane));
}
// A view over a temporary plane, for one stage call within one expression.
template <typename View>
View ViewAs(Plane&& plane) {
  return planes::Over<View>(FullSpan(plane));
}

// Runs `run` on the bytes viewed as 6-bit or 5-bit packed rows.
template <typename Run>
void WithPackedPlane(int bits, std::span<uint8_t, kImageBytes> bytes, Run&& run) {
  if (bits == 6) {
    run(planes::Over<Packed6Plane>(bytes));
  } else {
    run(planes::Over<Packed5Plane>(bytes));
  }
}

inline const extract::PackingMode& PackingFor(int bits) {
  return bits == 6 ? extract::kSixBitPacking : extract::kFiveBitPacking;
}

// Keeps the top `bits` bits of every pixel, as a packed plane unpacks.
inline Plane Quantise(Plane image, int bits) {
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  for (uint8_t& pixel : image) pixel &= mask;
  return image;
}

// Packs the 296 rows of `image` at `bits` into `work` from offset 0; later bytes are kept.
inline void StorePacked(const Plane& image, int bits, Plane& work) {
  const extract::PackingMode& mode = PackingFor(bits);
  for (int y = 0; y < kImageHeight; ++y) {
    mode.packer(image.data() + y * kImageWidth, work.data() + y * mode.stride, kImageWidth);
  }
}

// The image as packed rows from offset 0; the bytes after them are set to `rest`.
inline Plane Packed(const Plane& image, int bits, uint8_t rest = 0) {
  Plane packed = MakePlane(rest);
  StorePacked(image, bits, packed);
  return packed;
}

// The 296 packed rows at offset 0, one byte a pixel.
inline Plane Unpacked(const Plane& packed, int bits) {
  const extract::PackingMode& mode = PackingFor(bits);
  Plane image = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    mode.unpacker(packed.data() + y * mode.stride, image.data() + y * kImageWidth, kImageWidth);
  }
  return image;
}

inline uint8_t Level(double wave, int low, int high) {
  return static_cast<uint8_t>(std::lround(low + (high - low) * (0.5 + 0.5 * wave)));
}

// The plane whose pixel at column x, row y is level_at(x, y), drawn row by row (so that a
// generator drawing noise as it goes gives the same plane every time).
template <typename LevelAt>
inline Plane DrawnPlane(LevelAt level_at) {
  Plane plane = MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) At(plane, y, x) = level_at(x, y);
  }
  return plane;
}

// Straight ridges whose direction makes `orientation` (128 steps per half turn, from the x axis
// towards increasing row) with the rows; `period` pixels from ridge to ridge.
inline Plane SinusoidRidges(double orientation, double period, int low = 0, int high = 255) {
  const double angle = orientation * std::numbers::pi / 128.0;
  const double normal_x = -std::sin(angle);
  const double normal_y = std::cos(angle);
  return DrawnPlane([&](int x, int y) {
    const double phase = 2.0 * std::numbers::pi * (x * normal_x + y * normal_y) / period;
    return Level(std::cos(phase), low, high);
  });
}

// Nested U-shaped ridges around (centre_x, centre_y), their straight legs running towards
// increasing column: the flow turns by half a turn around the centre, as around a core. The level
// 2 r |sin(angle / 2)| grows by the radius on the closed side and by the row offset on the legs.
inline Plane LoopRidges(double centre_x, double centre_y, double period) {
  return DrawnPlane([&](int x, int y) {
    const double dx = x - centre_x;
    const double dy = y - centre_y;
    const double level = 2.0 * std::hypot(dx, dy) * std::abs(std::sin(std::atan2(dy, dx) / 2));
    return Level(std::cos(std::numbers::pi * level / period), 0, 255);
  });
}

// Three-armed ridges around (centre_x, centre_y): the flow turns by minus half a turn, as around
// a delta.
inline Plane DeltaRidges(double centre_x, double centre_y, double period) {
  return DrawnPlane([&](int x, int y) {
    const double dx = x - centre_x;
    const double dy = y - centre_y;
    const double radius = std::hypot(dx, dy);
    const double angle = std::atan2(dy, dx);
    const double level = radius * std::pow(std::abs(std::sin(1.5 * angle)), 2.0 / 3.0);
    return Level(std::cos(2.0 * std::numbers::pi * level / period), 0, 255);
  });
}

// Ridges along the rows with a dislocation at each given point: every point adds or removes one
// ridge around it, so each gives a ridge ending or a bifurcation.
struct Dislocation {
  double x;
  double y;
  int sign;
};
inline Plane ForkedRidges(std::initializer_list<Dislocation> points, double period) {
  return DrawnPlane([&](int x, int y) {
    double phase = 2.0 * std::numbers::pi * y / period;
    for (const Dislocation& point : points)
      phase += point.sign * std::atan2(y - point.y, x - point.x);
    return Level(std::cos(phase), 0, 255);
  });
}

// Concentric rings: the flow turns by a full turn around the centre, as around a whorl.
inline Plane RingRidges(double centre_x, double centre_y, double period) {
  return DrawnPlane([&](int x, int y) {
    const double radius = std::hypot(x - centre_x, y - centre_y);
    return Level(std::cos(2.0 * std::numbers::pi * radius / period), 0, 255);
  });
}

// Curved ridges: a sine of the distance from an off-centre point, with noise.
inline Plane RidgeImage(uint32_t seed, int period) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  const double center_y = 120 + seed % 40;
  const double center_x = 100 + seed % 60;
  return DrawnPlane([&](int x, int y) {
    const double distance = std::hypot(y - center_y, x - center_x);
    const double wave = std::sin(2 * 3.14159265358979 * distance / period);
    const int value = static_cast<int>(128 + 100 * wave) + noise(random);
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
  });
}

// Vertical ridges of the given period, gray levels between `low` and `high`.
inline Plane RidgeFrame(int low = 20, int high = 235, double period = 9.0) {
  return DrawnPlane([&](int x, int) {
    const double wave = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * x / period);
    return static_cast<uint8_t>(low + (high - low) * wave + 0.5);
  });
}

// Uniform noise in low..high.
inline Plane NoisePlane(uint32_t seed, int low = 0, int high = 255) {
  Plane plane = MakePlane();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(low, high);
  for (uint8_t& pixel : plane) pixel = static_cast<uint8_t>(level(random));
  return plane;
}

// Half-plane bytes with random orientations and a background flag on about one block in
// `background_one_in` (0 for none).
inline Plane RandomHalfPlane(uint32_t seed, int background_one_in) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> orientation(0, 127);
  Plane half(extract::kHalfBytes);
  for (uint8_t& byte : half) {
    byte = static_cast<uint8_t>(orientation(random));
    if (background_one_in > 0 && random() % background_one_in == 0) byte |= 0x80;
  }
  return half;
}

// Half-plane bytes whose orientations drift slowly along each row, in runs of one to six blocks
// with runs of background, so that neighbours often share an orientation or only its taps.
inline Plane DriftingHalfPlane(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> run_length(1, 6);
  std::uniform_int_distribution<int> step(-2, 2);
  Plane half(extract::kHalfBytes);
  for (int v = 0; v < extract::kHalfHeight; ++v) {
    int orientation = static_cast<int>(random() % 128);
    for (int u = 0; u < extract::kHalfWidth;) {
      orientation = (orientation + step(random) + 128) % 128;
      const uint8_t byte = static_cast<uint8_t>(orientation | (random() % 5 == 0 ? 0x80 : 0));
      for (int end = std::min(u + run_length(random), extract::kHalfWidth); u < end; ++u) {
        half[v * extract::kHalfWidth + u] = byte;
      }
    }
  }
  return half;
}

// Half-plane bytes with one orientation everywhere, no background.
inline Plane UniformHalfPlane(uint8_t orientation) {
  return Plane(extract::kHalfBytes, orientation);
}

// An input for a differential test: noise or curved ridges, cut to a packed width.
struct GeneratedInput {
  int bits;
  uint32_t seed;
  bool ridges;
  const extract::PackingMode& Mode() const { return PackingFor(bits); }
  Plane Image(int period) const {
    return Quantise(ridges ? RidgeImage(seed, period) : NoisePlane(seed), bits);
  }
};
// Both kinds of image at both widths.
inline constexpr GeneratedInput kGeneratedInputs[] = {
    {6, 1, false}, {6, 2, true}, {5, 3, false}, {5, 4, true}};

// The oriented mean as written: pixel plus taps on both sides, positions outside add 0 and are
// not counted, truncating division.
inline uint8_t PlainOrientedMean(const Plane& image, int d, int y, int x) {
  const auto inside = [](int row, int column) {
    return row >= 0 && row < kImageHeight && column >= 0 && column < kImageWidth;
  };
  unsigned sum = At(image, y, x);
  unsigned weight = 1;
  const extract::TapRow& taps = extract::kOrientedTaps[d];
  for (int k = 0; k < taps.count; ++k) {
    for (int side : {1, -1}) {
      const int row = y + side * taps.taps[k].dy;
      const int column = x + side * taps.taps[k].dx;
      if (inside(row, column)) {
        sum += At(image, row, column);
        ++weight;
      }
    }
  }
  return static_cast<uint8_t>(sum / weight);
}

}  // namespace oru::test
