#include "sim/synthetic_random.h"

namespace oru::sim {
namespace {

constexpr uint64_t RotateLeft(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Sum of the four 16-bit parts of a draw, centred: mean 0, variance 4 * (2^32 - 1) / 12.
int32_t CentredSumOfFour(uint64_t draw) {
  int32_t sum = 0;
  for (int part = 0; part < 4; ++part) sum += static_cast<int32_t>((draw >> (16 * part)) & 0xFFFF);
  return sum - 2 * 0xFFFF;
}

}  // namespace

uint64_t SplitMix64(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

uint64_t DeriveSeed(uint64_t seed, uint64_t stream) {
  uint64_t state = seed ^ (stream * 0xD6E8FEB86659FD93ull);
  SplitMix64(state);
  return SplitMix64(state);
}

SyntheticRandom::SyntheticRandom(uint64_t seed) {
  uint64_t state = seed;
  for (uint64_t& word : state_) word = SplitMix64(state);
}

uint64_t SyntheticRandom::Next() {
  const uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
  const uint64_t shifted = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= shifted;
  state_[3] = RotateLeft(state_[3], 45);
  return result;
}

uint32_t SyntheticRandom::Below(uint32_t bound) {
  return static_cast<uint32_t>(((Next() >> 32) * bound) >> 32);
}

double SyntheticRandom::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

double SyntheticRandom::Uniform(double low, double high) { return low + (high - low) * Uniform(); }

bool SyntheticRandom::Chance(double probability) { return Uniform() < probability; }

double SyntheticRandom::Gaussian() {
  // Standard deviation of the centred sum: 65535 / sqrt(3).
  constexpr double kScale = 1.7320508075688772 / 65535.0;
  return CentredSumOfFour(Next()) * kScale;
}

int32_t SyntheticRandom::GaussianFixed15() {
  // 2^15 * sqrt(3) / 65535 is 0.86604 ~ 56756 / 2^16.
  const int64_t sum = CentredSumOfFour(Next());
  return static_cast<int32_t>((sum * 56756) >> 16);
}

}  // namespace oru::sim
