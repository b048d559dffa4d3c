// Templates describe minutiae turned by half a turn against the working image.
#pragma once

#include "base/minutia_list.h"

namespace oru::minutiae {

// Turns every entry in place: position mirrored through the image centre, direction + 180 degrees
// kept in 1..360 (so 180 becomes 360, never 0).
void TurnMinutiae(MinutiaList& list);

}  // namespace oru::minutiae
