// The gradient operator and the doubled-angle orientation rule shared by the orientation stages.
#pragma once

#include <array>
#include <cstdint>

namespace oru::extract {

struct Gradient {
  int32_t gx;
  int32_t gy;
};

// 3 x 3 gradient with weights 1, 4, 1 at column x of `row`, between the rows above and below.
inline Gradient RidgeGradient(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                              int x) {
  const int32_t gx =
      4 * (row[x + 1] - row[x - 1]) + (above[x + 1] - above[x - 1]) + (below[x + 1] - below[x - 1]);
  const int32_t gy =
      4 * (below[x] - above[x]) + (below[x - 1] - above[x - 1]) + (below[x + 1] - above[x + 1]);
  return {gx, gy};
}

inline constexpr int kAtanSide = 50;

// Entry u + 50 w: the nearest integer to atan2(w, u) * 64 / pi, and 32 for u = w = 0.
extern const std::array<uint8_t, kAtanSide * kAtanSide> kAtanTable;

// Ridge orientation (128 steps per half turn) of the moments d = Sxx - Syy and c = Sxy.
uint8_t RidgeOrientation(int32_t d, int32_t c);

}  // namespace oru::extract
