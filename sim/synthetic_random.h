// Random numbers for the synthetic fingerprints: the same sequence from a seed on every platform
// and standard library (the standard distributions differ between libraries).
#pragma once

#include <array>
#include <cstdint>

namespace oru::sim {

// One splitmix64 step: advances `state` and returns a well-mixed value.
uint64_t SplitMix64(uint64_t& state);

// An independent seed for a numbered use of `seed` (a finger's impressions, noise planes, ...).
uint64_t DeriveSeed(uint64_t seed, uint64_t stream);

// xoshiro256** seeded through splitmix64.
class SyntheticRandom {
 public:
  explicit SyntheticRandom(uint64_t seed);

  uint64_t Next();
  // Uniform integer in [0, bound); bound must be positive.
  uint32_t Below(uint32_t bound);
  // Uniform in [0, 1), 53 bits.
  double Uniform();
  double Uniform(double low, double high);
  bool Chance(double probability);
  // Approximately standard normal: the centred sum of four 16-bit uniforms of one draw, scaled to
  // unit variance, so bounded by about ±3.46.
  double Gaussian();
  // The same in integers: approximately normal with standard deviation 1 << 15, within ±2^17.
  int32_t GaussianFixed15();

 private:
  std::array<uint64_t, 4> state_;
};

}  // namespace oru::sim
