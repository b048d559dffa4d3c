// The gradient operator and the doubled-angle orientation rule shared by the orientation stages.
#pragma once

#include <array>
#include <cstdint>

#include "base/cpu_dispatch.h"
#include "base/int_math.h"
#include "extract/working_store.h"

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

// The half-resolution stages take one gradient sample per 2 x 2 block, at even rows and columns;
// the first ones are nudged inward so the operator stays inside the image.
constexpr int SampleImageRow(int s) { return s == 0 ? 1 : 2 * s; }
constexpr int SampleImageColumn(int t) { return t == 0 ? 1 : (t == 1 ? 3 : 2 * t); }

// A product of two gradient components shifted down by 7: components stay within +-1,530, so the
// product fits 32 bits and the result 16.
inline int16_t ScaledProduct(int32_t a, int32_t b) {
  return static_cast<int16_t>(ShiftRightArith(int64_t{a} * b, 7));
}

inline constexpr int kAtanSide = 50;

// Entry u + 50 w: the nearest integer to atan2(w, u) * 64 / pi, and 32 for u = w = 0.
extern const std::array<uint8_t, kAtanSide * kAtanSide> kAtanTable;

// Ridge orientation (128 steps per half turn) of the moments d = Sxx - Syy and c = Sxy.
uint8_t RidgeOrientation(int32_t d, int32_t c);

// Window moments whose every magnitude is at most this (169 samples of at most 18,289) keep the
// batch below inside 32-bit arithmetic.
inline constexpr int32_t kWindowMomentBound = 3'100'000;

// RidgeOrientation(xx[i] - yy[i], xy[i]) for i < count, for moments within kWindowMomentBound,
// with the instructions of `isa`.
void RidgeOrientations(const int32_t* xx, const int32_t* yy, const int32_t* xy, uint8_t* out,
                       int count, Isa isa);

}  // namespace oru::extract
