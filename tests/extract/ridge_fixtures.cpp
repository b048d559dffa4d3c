#include "ridge_fixtures.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "extract/oriented_taps.h"
#include "extract/packed_pixels.h"

namespace oru::extract::testing {

PackingMode SixBitMode() {
  PackingMode mode{};
  UseSixBitPacking(mode);
  return mode;
}

PackingMode FiveBitMode() {
  PackingMode mode{};
  UseFiveBitPacking(mode);
  return mode;
}

void StorePacked(const Plane& image, const PackingMode& mode, WorkBuffer& work) {
  for (int y = 0; y < kImageHeight; ++y) {
    mode.packer(image.data() + y * kImageWidth, work.bytes.data() + y * mode.stride, kImageWidth);
  }
}

Plane LoadPacked(const WorkBuffer& work, const PackingMode& mode) {
  Plane image(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    mode.unpacker(work.bytes.data() + y * mode.stride, image.data() + y * kImageWidth, kImageWidth);
  }
  return image;
}

Plane Quantise(Plane image, int bits) {
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  for (uint8_t& pixel : image) pixel &= mask;
  return image;
}

Plane NoiseImage(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 255);
  Plane image(kImageBytes);
  for (uint8_t& pixel : image) pixel = static_cast<uint8_t>(value(random));
  return image;
}

Plane RidgeImage(uint32_t seed, int period) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  const double center_y = 120 + seed % 40;
  const double center_x = 100 + seed % 60;
  Plane image(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double distance = std::hypot(y - center_y, x - center_x);
      const double wave = std::sin(2 * 3.14159265358979 * distance / period);
      const int value = static_cast<int>(128 + 100 * wave) + noise(random);
      At(image, y, x) = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
  }
  return image;
}

Plane RandomHalfPlane(uint32_t seed, int background_one_in) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> orientation(0, 127);
  Plane half(kHalfBytes);
  for (uint8_t& byte : half) {
    byte = static_cast<uint8_t>(orientation(random));
    if (background_one_in > 0 && random() % background_one_in == 0) byte |= 0x80;
  }
  return half;
}

Plane UniformHalfPlane(uint8_t orientation) { return Plane(kHalfBytes, orientation); }

PackingMode GeneratedInput::Mode() const { return bits == 6 ? SixBitMode() : FiveBitMode(); }

Plane GeneratedInput::Image(int period) const {
  return Quantise(ridges ? RidgeImage(seed, period) : NoiseImage(seed), bits);
}

uint8_t PlainOrientedMean(const Plane& image, int d, int y, int x) {
  const auto inside = [](int row, int column) {
    return row >= 0 && row < kImageHeight && column >= 0 && column < kImageWidth;
  };
  unsigned sum = At(image, y, x);
  unsigned weight = 1;
  const TapRow& taps = kOrientedTaps[d];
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

}  // namespace oru::extract::testing
