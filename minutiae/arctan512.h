// Direction of a vector in 512 steps per turn, by bisection over a tangent table.
#pragma once

#include <array>
#include <cstdint>

#include "base/sine_table.h"

namespace oru::minutiae {

namespace arctan_detail {

constexpr double CosQuarter(double x) {
  return sine_table_detail::SinQuarter(sine_table_detail::kPi / 2.0 - x);
}

constexpr std::array<uint16_t, 129> MakeTanTable() {
  std::array<uint16_t, 129> table{};
  for (int k = 0; k <= 128; ++k) {
    const double angle = k * sine_table_detail::kPi / 512.0;
    const double scaled = sine_table_detail::SinQuarter(angle) / CosQuarter(angle) * 32768.0;
    const long truncated = static_cast<long>(scaled);
    table[k] = static_cast<uint16_t>(truncated > 32767 ? 32767 : truncated);
  }
  return table;
}

}  // namespace arctan_detail

// T[k] = floor(tan(k * pi / 512) * 32768), k = 0..128, the last entry held at 32767.
inline constexpr std::array<uint16_t, 129> kTanTable = arctan_detail::MakeTanTable();

// Index k in 0..128 whose table tangent lies nearest to `ratio` (Q15, 0..32768), the upper index
// on a tie.
int NearestTanIndex(uint32_t ratio);

// Direction of (a, b), a along +x and b along +y: 0 points to -x, 128 to -y, 256 to +x, 384 to +y.
// The null vector gives 384.
int Arctan512(int32_t a, int32_t b);

}  // namespace oru::minutiae
