#include "device/presence_test.h"

#include <gtest/gtest.h>

#include <array>

#include "support/frames.h"
#include "support/planes.h"

namespace oru::device {
namespace {

using Image = std::array<uint8_t, kImageBytes>;

Image ToImage(const std::vector<uint8_t>& frame) {
  Image image{};
  std::copy(frame.begin(), frame.end(), image.begin());
  return image;
}

// Darkens `count` pixels of window (r, c) on a white image.
void DarkenWindow(Image& image, int window, int count) {
  constexpr int kRows[] = {25, 61, 97, 121, 145, 181, 217, 253};
  constexpr int kColumns[] = {25, 61, 97, 121, 145, 181, 217};
  const int top = kRows[window / 7];
  const int left = kColumns[window % 7];
  for (int i = 0; i < count; ++i) image[(top + i / 14) * kImageWidth + left + i % 14] = 0;
}

TEST(PresenceTest, UniformAndRidgedFrames) {
  EXPECT_EQ(MeasurePresence(ToImage(test::UniformFrame(255)), true).oriented_windows, 0);
  EXPECT_EQ(MeasurePresence(ToImage(test::UniformFrame(0)), true).oriented_windows, 0);
  EXPECT_EQ(MeasurePresence(ToImage(test::RidgeFrame()), true).oriented_windows, 56);
}

TEST(PresenceTest, DarknessOfTheSixDarkestWindows) {
  struct Case {
    const char* what;
    std::array<int, 6> dark_counts;
    int darkness;
  };
  const Case cases[] = {
      {"six windows all dark", {196, 196, 196, 196, 196, 196}, 144},
      {"sum 906 is still light enough", {151, 151, 151, 151, 151, 151}, 110},
      {"sum 899", {150, 150, 150, 150, 150, 149}, 110},
      {"sum 907", {152, 151, 151, 151, 151, 151}, 111},
      {"a single window", {98, 0, 0, 0, 0, 0}, 12},
  };
  for (const Case& c : cases) {
    Image image = ToImage(test::UniformFrame(255));
    // Spread the counts over windows far apart, and add a seventh, lighter window that the
    // six darkest leave out.
    const int windows[] = {0, 9, 18, 27, 36, 55};
    for (int i = 0; i < 6; ++i) DarkenWindow(image, windows[i], c.dark_counts[i]);
    EXPECT_EQ(MeasurePresence(image, true).darkness, c.darkness) << c.what;
    EXPECT_EQ(MeasurePresence(image, false).darkness, 0) << c.what;
  }
}

TEST(PresenceTest, DecisionOverSuccessiveFrames) {
  struct Step {
    int oriented;
    int darkness;
    bool accepted;
    uint16_t counter_after;
  };
  struct Case {
    const char* what;
    uint16_t counter_before;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"light ridged frame accepted at once", 0, {{14, 110, true, 0}}},
      {"too few oriented windows", 1, {{13, 0, false, 0}}},
      {"dark frame rejected once, then accepted", 0, {{56, 144, false, 1}, {14, 144, true, 0}}},
      {"a light frame between starts again",
       0,
       {{56, 111, false, 1}, {0, 0, false, 0}, {56, 111, false, 1}}},
      {"the counter wraps to zero", 0xFFFF, {{56, 144, false, 0}, {56, 144, false, 1}}},
  };
  for (const Case& c : cases) {
    uint16_t counter = c.counter_before;
    for (const Step& step : c.steps) {
      EXPECT_EQ(DecidePresence({step.oriented, step.darkness}, counter), step.accepted) << c.what;
      EXPECT_EQ(counter, step.counter_after) << c.what;
    }
  }
}

}  // namespace
}  // namespace oru::device
