// Tap offsets of the oriented mean: for each of the 128 orientations, up to five (dy, dx) steps
// along the ridge, each used on both sides of the pixel. The rows for orientations 0..32 are the
// hand-made list (no closed formula reproduces them); the other three quarters follow from it by
// exchanging dy and dx (33..64) and by negating dx (65..127).
#pragma once

#include <array>
#include <cstdint>

namespace oru::extract {

inline constexpr int kMaxTaps = 5;
inline constexpr int kOrientations = 128;

struct Tap {
  int8_t dy;
  int8_t dx;
};

// A row of four taps is closed by (0, 0) in the fifth place.
struct TapRow {
  std::array<Tap, kMaxTaps> taps;
  int count;
};

namespace detail {

inline constexpr int kListedRows = 33;

// Orientations 0..32, y growing downward, x to the right.
inline constexpr std::array<std::array<Tap, kMaxTaps>, kListedRows> kListedTaps = {{
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},  // 0
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},  // 1
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},  // 2
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},  // 3
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},  // 4
    {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}}},  // 5
    {{{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}}},  // 6
    {{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 7
    {{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 8
    {{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 9
    {{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 10
    {{{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 11
    {{{0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}},  // 12
    {{{0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}}},  // 13
    {{{0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}}},  // 14
    {{{0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}}},  // 15
    {{{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},  // 16
    {{{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},  // 17
    {{{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},  // 18
    {{{0, 1}, {1, 2}, {1, 3}, {2, 4}, {0, 0}}},  // 19
    {{{0, 1}, {1, 2}, {1, 3}, {2, 4}, {0, 0}}},  // 20
    {{{0, 1}, {1, 2}, {1, 3}, {2, 3}, {2, 4}}},  // 21
    {{{1, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 0}}},  // 22
    {{{1, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 0}}},  // 23
    {{{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}}},  // 24
    {{{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}}},  // 25
    {{{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}}},  // 26
    {{{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}}},  // 27
    {{{1, 1}, {1, 2}, {2, 2}, {3, 3}, {3, 4}}},  // 28
    {{{1, 1}, {1, 2}, {2, 2}, {3, 3}, {3, 4}}},  // 29
    {{{1, 1}, {2, 2}, {3, 3}, {3, 4}, {0, 0}}},  // 30
    {{{1, 1}, {2, 2}, {3, 3}, {3, 4}, {0, 0}}},  // 31
    {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 0}}},  // 32
}};

constexpr TapRow MakeRow(const std::array<Tap, kMaxTaps>& taps) {
  TapRow row{taps, kMaxTaps};
  if (taps[kMaxTaps - 1].dy == 0 && taps[kMaxTaps - 1].dx == 0) row.count = kMaxTaps - 1;
  return row;
}

constexpr std::array<TapRow, kOrientations> BuildOrientedTaps() {
  std::array<TapRow, kOrientations> rows{};
  for (int d = 0; d < kListedRows; ++d) rows[d] = MakeRow(kListedTaps[d]);
  for (int d = kListedRows; d <= 64; ++d) {
    rows[d] = rows[64 - d];
    for (int k = 0; k < rows[d].count; ++k) {
      rows[d].taps[k] = Tap{rows[64 - d].taps[k].dx, rows[64 - d].taps[k].dy};
    }
  }
  for (int d = 65; d < kOrientations; ++d) {
    rows[d] = rows[128 - d];
    for (int k = 0; k < rows[d].count; ++k) {
      rows[d].taps[k].dx = static_cast<int8_t>(-rows[128 - d].taps[k].dx);
    }
  }
  return rows;
}

}  // namespace detail

// OrientedTaps, indexed by orientation 0..127.
inline constexpr std::array<TapRow, kOrientations> kOrientedTaps = detail::BuildOrientedTaps();

}  // namespace oru::extract
