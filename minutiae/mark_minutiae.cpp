#include "minutiae/mark_minutiae.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "base/sine_table.h"
#include "minutiae/skeleton_walk.h"
#include "minutiae/turn_minutiae.h"

namespace oru::minutiae {

namespace {

constexpr std::array<Point, 16> kRing = {{{-3, 0},
                                          {-3, 1},
                                          {-3, -1},
                                          {3, 0},
                                          {3, 1},
                                          {3, -1},
                                          {-1, 3},
                                          {0, 3},
                                          {1, 3},
                                          {-1, -3},
                                          {0, -3},
                                          {1, -3},
                                          {2, 2},
                                          {2, -2},
                                          {-2, 2},
                                          {-2, -2}}};

constexpr int kTailLength = 12;

}  // namespace

void MarkMinutiae(std::span<uint8_t, kImageBytes> image, const MinutiaList& list) {
  const int count = std::min<int>(list.count, kMaxMinutiae);
  for (int i = 0; i < count; ++i) {
    const Minutia& minutia = list.entries[i];
    const int x = kImageWidth - 1 - minutia.column;
    const int y = kImageHeight - 1 - minutia.row;
    const int degrees = TurnedDegrees(minutia.direction);
    const uint8_t value = minutia.kind == kRidgeEnding ? kEndingMark : kBifurcationMark;
    for (const Point offset : kRing) SetPixel(image, {x + offset.x, y + offset.y}, value);
    // The sine and cosine are periodic; reducing the angle keeps any direction inside the table.
    const int angle = static_cast<int>(ShiftRightArith(91 * (90 - degrees), 5)) % 1024;
    const int32_t sine = SinLookup(static_cast<int16_t>(angle));
    const int32_t cosine = CosLookup(static_cast<int16_t>(angle));
    std::array<Point, kTailLength> tail{};
    for (int k = 1; k <= kTailLength; ++k) {
      tail[k - 1] = {static_cast<int>(ShiftRightArith(k * sine, 15)),
                     static_cast<int>(ShiftRightArith(k * cosine, 15))};
    }
    for (const Point step : tail) SetPixel(image, {x + step.x + 1, y + step.y}, value);
    for (const Point step : tail) SetPixel(image, {x + step.x, y + step.y + 1}, value);
    for (const Point step : tail) SetPixel(image, {x + step.x, y + step.y}, value);
  }
}

}  // namespace oru::minutiae
