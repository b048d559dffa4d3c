// The list of minutiae that detection produces, the driver turns and scales, and template assembly
// converts.
#pragma once

#include <array>
#include <cstdint>

namespace oru {

inline constexpr int kMaxMinutiae = 42;
inline constexpr int16_t kRidgeEnding = 1;
inline constexpr int16_t kBifurcation = 2;

struct Minutia {
  int16_t row;
  int16_t column;
  int16_t kind;
  int16_t direction;  // degrees
};

struct MinutiaList {
  uint16_t count;
  std::array<Minutia, kMaxMinutiae> entries;
};
static_assert(sizeof(Minutia) == 8);
static_assert(sizeof(MinutiaList) == 2 + 8 * kMaxMinutiae);

}  // namespace oru
