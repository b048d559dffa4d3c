#include "minutiae/mark_minutiae.h"

#include <algorithm>
#include <array>

#include "base/int_math.h"
#include "base/sine_table.h"

namespace oru::minutiae {

namespace {

struct Offset {
  int x;
  int y;
};

constexpr std::array<Offset, 16> kRing = {{{-3, 0},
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

void Plot(std::span<uint8_t, kImageBytes> image, int x, int y, uint8_t value) {
  if (x < 0 || x >= kImageWidth || y < 0 || y >= kImageHeight) return;
  image[static_cast<std::size_t>(y) * kImageWidth + x] = value;
}

}  // namespace

void MarkMinutiae(std::span<uint8_t, kImageBytes> image, const MinutiaList& list) {
  const int count = std::min<int>(list.count, kMaxMinutiae);
  for (int i = 0; i < count; ++i) {
    const Minutia& minutia = list.entries[i];
    const int x = kImageWidth - 1 - minutia.column;
    const int y = kImageHeight - 1 - minutia.row;
    const int turned_back = minutia.direction + 180;
    const int degrees = turned_back > 360 ? turned_back - 360 : turned_back;
    const uint8_t value = minutia.kind == kRidgeEnding ? kEndingMark : kBifurcationMark;
    for (const Offset offset : kRing) Plot(image, x + offset.x, y + offset.y, value);
    // The sine and cosine are periodic; reducing the angle keeps any direction inside the table.
    const int angle = static_cast<int>(ShiftRightArith(91 * (90 - degrees), 5)) % 1024;
    const int32_t sine = SinLookup(static_cast<int16_t>(angle));
    const int32_t cosine = CosLookup(static_cast<int16_t>(angle));
    std::array<Offset, kTailLength> tail{};
    for (int k = 1; k <= kTailLength; ++k) {
      tail[k - 1] = {static_cast<int>(ShiftRightArith(k * sine, 15)),
                     static_cast<int>(ShiftRightArith(k * cosine, 15))};
    }
    for (const Offset step : tail) Plot(image, x + step.x + 1, y + step.y, value);
    for (const Offset step : tail) Plot(image, x + step.x, y + step.y + 1, value);
    for (const Offset step : tail) Plot(image, x + step.x, y + step.y, value);
  }
}

}  // namespace oru::minutiae
