// Integer tables and helpers of the matcher: small square roots, squares, the bisection root and
// the folded direction difference. The tables are generated from their rules at compile time.
#pragma once

#include <array>
#include <cstdint>

#include "base/int_math.h"
#include "base/sine_table.h"

namespace oru::match {

namespace match_tables_detail {

constexpr std::array<uint8_t, 170> MakeIntRoot169() {
  std::array<uint8_t, 170> table{};
  for (int i = 0; i < 170; ++i) {
    int root = 0;
    while ((root + 1) * (root + 1) <= i) ++root;
    table[i] = static_cast<uint8_t>(root);
  }
  return table;
}

constexpr std::array<uint16_t, 257> MakeSquaresTable() {
  std::array<uint16_t, 257> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(i * i);
  table[256] = 65535;
  return table;
}

}  // namespace match_tables_detail

// Entry i = floor(sqrt(i)) for i = 0..169.
inline constexpr std::array<uint8_t, 170> kIntRoot169 = match_tables_detail::MakeIntRoot169();

// Entry i = i * i for i = 0..255; entry 256 = 65535, the top of the bisection range.
inline constexpr std::array<uint16_t, 257> kSquaresTable = match_tables_detail::MakeSquaresTable();

// Bisection over the squares that returns its last probe: floor(sqrt(v)) or one more (1 for 0).
// Only the low 16 bits of the argument count.
constexpr int IntegerRoot(uint32_t argument) {
  const uint16_t value = static_cast<uint16_t>(argument & 0xFFFFu);
  if (kSquaresTable[128] == value) return 128;
  int middle = 128;
  int low = 0;
  int high = 256;
  bool up = kSquaresTable[128] < value;
  for (;;) {
    if (up) {
      low = middle;
    } else {
      high = middle;
    }
    if (low >= high - 1) return middle;
    middle = (low + high) / 2;
    if (kSquaresTable[middle] == value) return middle;
    up = kSquaresTable[middle] < value;
  }
}

// A direction difference in degrees (signed 16-bit) folded to 0..180. Differences beyond a full
// turn, which only directions above 360 produce, fold below 0.
constexpr int FoldedDifference(int16_t difference) {
  const int magnitude = difference < 0 ? -difference : difference;
  return magnitude <= 180 ? magnitude : 360 - magnitude;
}

// Cosine and sine of a turn by `degrees` in Q9 (-512..511): the Q15 values shifted down by 6.
// The step is the floor of degrees * 128 / 45, so a turn of a few degrees below 0 (possible
// only with directions above 360) stays inside the sine table's range.
struct Q9Turn {
  int32_t c9;
  int32_t s9;
};

constexpr Q9Turn Q9CosSin(int degrees) {
  const auto step = static_cast<int16_t>(FloorDiv(degrees * 128, 45));
  return Q9Turn{static_cast<int32_t>(ShiftRightArith(CosLookup(step), 6)),
                static_cast<int32_t>(ShiftRightArith(SinLookup(step), 6))};
}

}  // namespace oru::match
