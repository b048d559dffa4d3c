// Q15 sine and cosine of a 1024-step turn, shared by minutia detection, turning, marking and
// matching. The quarter-wave table is generated at compile time from its rule.
#pragma once

#include <array>
#include <cstdint>

namespace oru {

namespace sine_table_detail {

inline constexpr double kPi = 3.14159265358979323846;

// Taylor series of sin on [0, pi/2]; accurate to well below 1e-12 there, far finer than Q15.
constexpr double SinQuarter(double x) {
  double term = x;
  double sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

constexpr std::array<int16_t, 257> MakeSineTable() {
  std::array<int16_t, 257> table{};
  for (int i = 0; i <= 256; ++i) {
    const double scaled = SinQuarter(i * kPi / 512.0) * 32768.0;
    // Adding a half rounds to nearest here: sines of the first quarter are never negative.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    const long rounded = static_cast<long>(scaled + 0.5);
    table[i] = static_cast<int16_t>(rounded > 32767 ? 32767 : rounded);
  }
  return table;
}

}  // namespace sine_table_detail

// T[i] = min(32767, round(sin(i * pi / 512) * 32768)), i = 0..256: a quarter wave.
inline constexpr std::array<int16_t, 257> kSineTable = sine_table_detail::MakeSineTable();

// Sine of step s (-1024..1024, 1024 steps per turn) in Q15.
constexpr int16_t SinLookup(int16_t step) {
  if (step < 0) return static_cast<int16_t>(-SinLookup(static_cast<int16_t>(-step)));
  if (step <= 256) return kSineTable[step];
  if (step <= 512) return kSineTable[512 - step];
  if (step <= 768) return static_cast<int16_t>(-kSineTable[step - 512]);
  return static_cast<int16_t>(-kSineTable[1024 - step]);
}

// Cosine of step s (-1024..1024) in Q15.
constexpr int16_t CosLookup(int16_t step) {
  if (step < 0) return CosLookup(static_cast<int16_t>(-step));
  if (step <= 256) return kSineTable[256 - step];
  if (step <= 512) return static_cast<int16_t>(-kSineTable[step - 256]);
  if (step <= 768) return static_cast<int16_t>(-kSineTable[768 - step]);
  return kSineTable[step - 768];
}

}  // namespace oru
