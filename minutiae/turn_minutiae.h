// Templates describe minutiae turned by half a turn against the working image.
#pragma once

#include "base/minutia_list.h"

namespace oru::minutiae {

// A direction in degrees turned by half a turn, kept in 1..360 (so 180 becomes 360, never 0).
constexpr int TurnedDegrees(int degrees) {
  const int turned = degrees + 180;
  return turned > 360 ? turned - 360 : turned;
}

// Turns every entry in place: position mirrored through the image centre, direction turned by
// TurnedDegrees.
void TurnMinutiae(MinutiaList& list);

}  // namespace oru::minutiae
