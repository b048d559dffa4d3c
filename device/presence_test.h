// Decides whether a finger lies on the sensor well enough to be processed: enough small windows
// must show a clear ridge orientation, and a frame that looks too dark is accepted only when the
// frame tested after it shows ridges again.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::device {

inline constexpr int kPresenceWindows = 56;
inline constexpr int kMinOrientedWindows = 14;
inline constexpr int kMaxLightDarkness = 110;

struct PresenceMeasures {
  int oriented_windows;  // 0..56
  int darkness;          // 0..144, the mean dark share of the six darkest windows; 0 when unchecked
};

// Counts the oriented windows and, when `check_darkness`, measures the darkness of `image`.
PresenceMeasures MeasurePresence(std::span<const uint8_t, kImageBytes> image, bool check_darkness);

// The decision over successive frames; `counter` is the presence counter kept between calls.
bool DecidePresence(const PresenceMeasures& measures, uint16_t& counter);

}  // namespace oru::device
