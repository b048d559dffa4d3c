// Generated images, packing helpers and plain models shared by the ridge-map tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/image_geometry.h"
#include "extract/working_store.h"

namespace oru::extract::testing {

// An 8-bit image (or any row-major plane) held by a test.
using Plane = std::vector<uint8_t>;

PackingMode SixBitMode();
PackingMode FiveBitMode();

// A full-size work buffer, zeroed.
struct WorkBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageBytes, 0);
  std::span<uint8_t, kImageBytes> span() { return std::span<uint8_t, kImageBytes>(bytes); }
};

// Packs the 296 rows of `image` at the mode's width and stride from offset 0.
void StorePacked(const Plane& image, const PackingMode& mode, WorkBuffer& work);
// Unpacks 296 rows of the mode's width and stride from offset 0.
Plane LoadPacked(const WorkBuffer& work, const PackingMode& mode);

// An input for a differential test: noise or curved ridges, cut to a packed width.
struct GeneratedInput {
  int bits;
  uint32_t seed;
  bool ridges;
  PackingMode Mode() const;
  Plane Image(int period) const;
};
// Both kinds of image at both widths.
inline constexpr GeneratedInput kGeneratedInputs[] = {
    {6, 1, false}, {6, 2, true}, {5, 3, false}, {5, 4, true}};

// Keeps the top `bits` bits of every pixel.
Plane Quantise(Plane image, int bits);

// Uniform noise in 0..255.
Plane NoiseImage(uint32_t seed);
// Curved ridges: a sine of the distance from an off-centre point, with noise.
Plane RidgeImage(uint32_t seed, int period);
// Half-plane bytes with random orientations and a background flag on about one block in
// `background_one_in` (0 for none).
Plane RandomHalfPlane(uint32_t seed, int background_one_in);
// Half-plane bytes with one orientation everywhere, no background.
Plane UniformHalfPlane(uint8_t orientation);

// The oriented mean as written: pixel plus taps on both sides, positions outside add 0 and are
// not counted, truncating division.
uint8_t PlainOrientedMean(const Plane& image, int d, int y, int x);

inline uint8_t& At(Plane& image, int y, int x) { return image[y * kImageWidth + x]; }
inline uint8_t At(const Plane& image, int y, int x) { return image[y * kImageWidth + x]; }

}  // namespace oru::extract::testing
