#include "device/presence_test.h"

#include <array>

#include "base/int_math.h"

namespace oru::device {
namespace {

constexpr int kWindowSize = 14;
constexpr int kDarkLevel = 150;
constexpr std::array<int, 8> kWindowBlockRows = {2, 5, 8, 10, 12, 15, 18, 21};
constexpr std::array<int, 7> kWindowBlockColumns = {2, 5, 8, 10, 12, 15, 18};
static_assert(kWindowBlockRows.size() * kWindowBlockColumns.size() == kPresenceWindows);

struct WindowMeasure {
  uint16_t dark_count;
  bool oriented;
};

WindowMeasure MeasureWindow(std::span<const uint8_t, kImageBytes> image, int top, int left) {
  const auto pixel = [&](int y, int x) -> int32_t { return image[y * kImageWidth + x]; };
  uint16_t dark_count = 0;
  int32_t sxx = 0;
  int32_t syy = 0;
  int32_t sxy = 0;
  for (int y = top; y < top + kWindowSize; ++y) {
    for (int x = left; x < left + kWindowSize; ++x) {
      if (pixel(y, x) < kDarkLevel) ++dark_count;
      const int32_t gx = 4 * (pixel(y, x + 1) - pixel(y, x - 1)) +
                         (pixel(y - 1, x + 1) - pixel(y - 1, x - 1)) +
                         (pixel(y + 1, x + 1) - pixel(y + 1, x - 1));
      const int32_t gy = 4 * (pixel(y + 1, x) - pixel(y - 1, x)) +
                         (pixel(y + 1, x + 1) - pixel(y - 1, x + 1)) +
                         (pixel(y + 1, x - 1) - pixel(y - 1, x - 1));
      // 196 squares of at most 1530^2 stay well inside 32 bits.
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  const int32_t gxx = static_cast<int32_t>(ShiftRightArith(sxx, 13));
  const int32_t gyy = static_cast<int32_t>(ShiftRightArith(syy, 13));
  const int32_t gxy = static_cast<int32_t>(ShiftRightArith(sxy, 12));
  const int32_t energy = gxx + gyy;
  const uint32_t energy_squared = MulWrapU32(static_cast<uint32_t>(energy), energy);
  const uint32_t t = MulWrapU32(energy_squared >> 8, 129) >> 13;
  const uint32_t difference = static_cast<uint32_t>(gxx - gyy);
  const uint32_t q = MulWrapU32(difference, difference) +
                     MulWrapU32(static_cast<uint32_t>(gxy), static_cast<uint32_t>(gxy));
  const uint32_t p = MulWrapU32(t, 10000) >> 2;
  return {dark_count, energy >= 64 && t != 0 && q >= p};
}

}  // namespace

PresenceMeasures MeasurePresence(std::span<const uint8_t, kImageBytes> image, bool check_darkness) {
  std::array<uint16_t, kPresenceWindows> dark_counts{};
  int oriented = 0;
  for (std::size_t r = 0; r < kWindowBlockRows.size(); ++r) {
    for (std::size_t c = 0; c < kWindowBlockColumns.size(); ++c) {
      const WindowMeasure measure =
          MeasureWindow(image, 12 * kWindowBlockRows[r] + 1, 12 * kWindowBlockColumns[c] + 1);
      dark_counts[r * kWindowBlockColumns.size() + c] = measure.dark_count;
      if (measure.oriented) ++oriented;
    }
  }
  int darkness = 0;
  if (check_darkness) {
    int sum = 0;
    for (int pick = 0; pick < 6; ++pick) {
      int darkest = 0;
      for (int w = 1; w < kPresenceWindows; ++w) {
        // On equal counts the highest window number wins.
        if (dark_counts[w] >= dark_counts[darkest]) darkest = w;
      }
      sum += dark_counts[darkest];
      dark_counts[darkest] = 0;
    }
    darkness = sum * 24 / 196;
  }
  return {oriented, darkness};
}

bool DecidePresence(const PresenceMeasures& measures, uint16_t& counter) {
  if (measures.oriented_windows < kMinOrientedWindows) {
    counter = 0;
    return false;
  }
  counter = WrapU16(counter + 1);
  if ((counter != 0 && measures.darkness <= kMaxLightDarkness) || counter >= 2) {
    counter = 0;
    return true;
  }
  return false;
}

}  // namespace oru::device
