// Between the template's frame (turned half a turn, directions 1..360 in degrees) and the upright
// frame of the standard records (x to the right, y downwards, angles counter-clockwise from +x).
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/int_math.h"
#include "interchange/record_format.h"

namespace oru::interchange {

inline constexpr int kLastX = kRecordWidth - 1;
inline constexpr int kLastY = kRecordHeight - 1;

// Upright position of a template position, and back (the same mirror both ways).
constexpr int UprightX(int column) { return kLastX - column; }
constexpr int UprightY(int row) { return kLastY - row; }
constexpr int TemplateColumn(int x) { return kLastX - x; }
constexpr int TemplateRow(int y) { return kLastY - y; }

// Position and angle in the picture as it shows (x to the right, y downwards from its top row,
// angles counter-clockwise from +x): the tool's pictures put buffer row 0 at the bottom, so the
// picture is the records' frame mirrored top to bottom.
constexpr int DisplayedX(int column) { return UprightX(column); }
constexpr int DisplayedY(int row) { return kLastY - UprightY(row); }

// Standard angle in whole degrees (0..359) of a template direction.
constexpr int StandardAngle(int direction) {
  return static_cast<int>(FloorMod(360 - direction, 360));
}

// The angle as the picture shows it: the top-to-bottom mirror turns angles the other way.
constexpr int DisplayedAngle(int direction) {
  return static_cast<int>(FloorMod(-StandardAngle(direction), 360));
}

// Template direction (1..360) of a standard angle: 0 comes back as 360.
constexpr int16_t TemplateDirection(int degrees) {
  const int folded = static_cast<int>(FloorMod(degrees, 360));
  return static_cast<int16_t>(folded == 0 ? 360 : 360 - folded);
}

// Angle bytes: ISO in 360/256 degrees per step (nearest step), ANSI in 2 degrees per step.
constexpr uint8_t IsoAngleByte(int degrees) {
  return Low8(static_cast<uint64_t>((degrees * 256 + 180) / 360));
}
constexpr uint8_t AnsiAngleByte(int degrees) {
  return Low8(static_cast<uint64_t>(((degrees + 1) / 2) % 180));
}
constexpr int IsoAngleDegrees(uint8_t byte) { return (byte * 360 + 128) / 256; }
constexpr int AnsiAngleDegrees(uint8_t byte) { return (2 * byte) % 360; }

struct PixelOffset {
  int x;
  int y;
};

// The nearest whole pixels to (3 cos a, 3 sin a) for a whole-degree angle a, halves away from
// zero (3 cos 60 = 1.5 gives 2). The thresholds are where 3 cos crosses 2.5, 1.5 and 0.5.
constexpr int EndingShiftAlongAxis(int degrees_from_axis) {
  static_assert(kEndingShiftPixels == 3, "the thresholds below belong to a 3-pixel shift");
  const int folded = static_cast<int>(FloorMod(degrees_from_axis, 360));
  const int from_positive_axis = folded <= 180 ? folded : 360 - folded;  // 0..180
  const int from_axis = from_positive_axis <= 90 ? from_positive_axis : 180 - from_positive_axis;
  const int magnitude = from_axis <= 33 ? 3 : from_axis <= 60 ? 2 : from_axis <= 80 ? 1 : 0;
  return from_positive_axis <= 90 ? magnitude : -magnitude;
}

constexpr PixelOffset EndingShift(int degrees) {
  return {EndingShiftAlongAxis(degrees), EndingShiftAlongAxis(degrees - 90)};
}

constexpr int ClampX(int x) { return std::clamp(x, 0, kLastX); }
constexpr int ClampY(int y) { return std::clamp(y, 0, kLastY); }

}  // namespace oru::interchange
