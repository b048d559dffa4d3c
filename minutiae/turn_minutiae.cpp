#include "minutiae/turn_minutiae.h"

#include <algorithm>

#include "base/image_geometry.h"

namespace oru::minutiae {

void TurnMinutiae(MinutiaList& list) {
  const int count = std::min<int>(list.count, kMaxMinutiae);
  for (int i = 0; i < count; ++i) {
    Minutia& minutia = list.entries[i];
    minutia.row = static_cast<int16_t>(kImageHeight - 1 - minutia.row);
    minutia.column = static_cast<int16_t>(kImageWidth - 1 - minutia.column);
    minutia.direction = static_cast<int16_t>(TurnedDegrees(minutia.direction));
  }
}

}  // namespace oru::minutiae
