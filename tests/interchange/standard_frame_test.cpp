#include "interchange/standard_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace oru::interchange {
namespace {

// The nearest whole number to 3 times a cosine, halves away from zero, from the library's cosine.
int PlainShift(double cosine) {
  const double scaled = kEndingShiftPixels * cosine;
  const double whole = std::trunc(scaled);
  if (std::abs(std::abs(scaled - whole) - 0.5) < 1e-9)
    return static_cast<int>(whole + (scaled > 0 ? 1 : -1));
  return static_cast<int>(std::lround(scaled));
}

TEST(StandardFrame, EndingShiftIsTheRoundedThreePixelStep) {
  for (int degrees = -360; degrees < 720; ++degrees) {
    const double radians = degrees * std::numbers::pi / 180;
    const PixelOffset shift = EndingShift(degrees);
    EXPECT_EQ(shift.x, PlainShift(std::cos(radians))) << degrees;
    EXPECT_EQ(shift.y, PlainShift(std::sin(radians))) << degrees;
  }
}

TEST(StandardFrame, EndingShiftHalvesGoAwayFromZero) {
  struct Case {
    int degrees;
    PixelOffset shift;
  };
  const Case cases[] = {
      {0, {3, 0}},    {30, {3, 2}},   {60, {2, 3}},    {90, {0, 3}},   {120, {-2, 3}},
      {150, {-3, 2}}, {180, {-3, 0}}, {240, {-2, -3}}, {270, {0, -3}}, {300, {2, -3}},
      {33, {3, 2}},   {34, {2, 2}},   {80, {1, 3}},    {81, {0, 3}},   {147, {-3, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndingShift(c.degrees).x, c.shift.x) << c.degrees;
    EXPECT_EQ(EndingShift(c.degrees).y, c.shift.y) << c.degrees;
  }
}

TEST(StandardFrame, DirectionsAndAngles) {
  EXPECT_EQ(StandardAngle(360), 0);
  EXPECT_EQ(StandardAngle(90), 270);
  EXPECT_EQ(StandardAngle(1), 359);
  EXPECT_EQ(TemplateDirection(0), 360);
  EXPECT_EQ(TemplateDirection(270), 90);
  EXPECT_EQ(TemplateDirection(359), 1);
  for (int direction = 1; direction <= 360; ++direction) {
    EXPECT_EQ(TemplateDirection(StandardAngle(direction)), direction);
  }
}

// The picture shows buffer row 0 at the bottom; the template turns the buffer half a turn, so a
// template row is the picture's row, and the records' y counts from the picture's bottom.
TEST(StandardFrame, DisplayedFrameMirrorsTheRecordsTopToBottom) {
  for (int row = 0; row <= kLastY; ++row) {
    EXPECT_EQ(DisplayedY(row), row);
    EXPECT_EQ(DisplayedY(row), kLastY - UprightY(row));
  }
  for (int column = 0; column <= kLastX; ++column) EXPECT_EQ(DisplayedX(column), UprightX(column));
  for (int direction = 1; direction <= 360; ++direction) {
    EXPECT_EQ(DisplayedAngle(direction), direction % 360);
    EXPECT_EQ((DisplayedAngle(direction) + StandardAngle(direction)) % 360, 0);
  }
}

TEST(StandardFrame, IsoAngleBytesAreTheNearestStep) {
  for (int degrees = 0; degrees < 360; ++degrees) {
    const int byte = IsoAngleByte(degrees);
    // The nearest of the 256 steps: no tie occurs for whole degrees.
    EXPECT_LT(std::abs(byte * 360 - degrees * 256), 180) << degrees;
    EXPECT_LE(std::abs(IsoAngleDegrees(IsoAngleByte(degrees)) - degrees), 1) << degrees;
  }
  EXPECT_EQ(IsoAngleByte(359), 255);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(IsoAngleByte(IsoAngleDegrees(static_cast<uint8_t>(byte))), byte) << byte;
  }
}

TEST(StandardFrame, AnsiAngleBytesAreTwoDegreeSteps) {
  EXPECT_EQ(AnsiAngleByte(0), 0);
  EXPECT_EQ(AnsiAngleByte(1), 1);
  EXPECT_EQ(AnsiAngleByte(2), 1);
  EXPECT_EQ(AnsiAngleByte(358), 179);
  EXPECT_EQ(AnsiAngleByte(359), 0);  // 360 degrees wraps to 0
  for (int byte = 0; byte < 180; ++byte) {
    EXPECT_EQ(AnsiAngleByte(AnsiAngleDegrees(static_cast<uint8_t>(byte))), byte) << byte;
  }
  // Bytes past 179 are read modulo 360 degrees.
  EXPECT_EQ(AnsiAngleDegrees(180), 0);
  EXPECT_EQ(AnsiAngleDegrees(200), 40);
  EXPECT_EQ(AnsiAngleDegrees(255), 150);
}

}  // namespace
}  // namespace oru::interchange
