#include "extract/ridge_gradient.h"

#include <cstdlib>
#include <numbers>

namespace oru::extract {
namespace {

constexpr double kPi = std::numbers::pi;

// atan(z) for z >= 0 by Euler's series, whose terms shrink by at least z^2 / (1 + z^2) each.
constexpr double Atan(double z) {
  if (z > 1.0) return kPi / 2 - Atan(1.0 / z);
  const double ratio = z * z / (1.0 + z * z);
  double term = z / (1.0 + z * z);
  double sum = term;
  for (int n = 1; n < 80; ++n) {
    term *= ratio * (2.0 * n) / (2.0 * n + 1.0);
    sum += term;
  }
  return sum;
}

constexpr std::array<uint8_t, kAtanSide * kAtanSide> MakeAtanTable() {
  std::array<uint8_t, kAtanSide * kAtanSide> table{};
  for (int w = 0; w < kAtanSide; ++w) {
    for (int u = 0; u < kAtanSide; ++u) {
      double angle = kPi / 2;
      if (u != 0) angle = Atan(static_cast<double>(w) / u);
      // Adding a half rounds to nearest here: the angles lie in 0..pi/2.
      // NOLINTNEXTLINE(bugprone-incorrect-roundings)
      table[u + kAtanSide * w] = static_cast<uint8_t>(angle * 64.0 / kPi + 0.5);
    }
  }
  table[0] = 32;
  return table;
}

}  // namespace

constexpr std::array<uint8_t, kAtanSide* kAtanSide> kAtanTable = MakeAtanTable();

uint8_t RidgeOrientation(int32_t d, int32_t c) {
  uint64_t u = static_cast<uint64_t>(std::llabs(int64_t{d}));
  uint64_t w = static_cast<uint64_t>(std::llabs(2 * int64_t{c}));
  const uint64_t m = u > w ? u : w;
  if (m >= kAtanSide) {
    u = (49 * u + m / 2) / m;
    w = (49 * w + m / 2) / m;
  }
  const int t = kAtanTable[u + kAtanSide * w];
  int gradient;
  if (d > 0) {
    gradient = c >= 0 ? t : 128 - t;
  } else {
    gradient = c > 0 ? 64 - t : 64 + t;
  }
  return static_cast<uint8_t>((gradient + 64) & 127);
}

}  // namespace oru::extract
