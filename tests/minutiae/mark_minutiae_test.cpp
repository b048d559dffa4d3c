#include "minutiae/mark_minutiae.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <utility>

namespace oru::minutiae {
namespace {

using Image = std::array<uint8_t, kImageBytes>;
using PixelSet = std::set<std::pair<int, int>>;  // (x, y)

// The set of pixels that differ from `background`.
PixelSet Changed(const Image& image, uint8_t background) {
  PixelSet changed;
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (image[y * kImageWidth + x] != background) changed.insert({x, y});
    }
  }
  return changed;
}

PixelSet Ring(int x, int y) {
  PixelSet ring;
  const int offsets[16][2] = {{-3, 0}, {-3, 1}, {-3, -1}, {3, 0},   {3, 1},  {3, -1},
                              {-1, 3}, {0, 3},  {1, 3},   {-1, -3}, {0, -3}, {1, -3},
                              {2, 2},  {2, -2}, {-2, 2},  {-2, -2}};
  for (const auto& offset : offsets) ring.insert({x + offset[0], y + offset[1]});
  return ring;
}

// A minutia detected at (x, y) with direction `degrees`, as TurnMinutiae leaves it.
Minutia Turned(int x, int y, int kind, int degrees) {
  const int direction = degrees + 180 > 360 ? degrees - 180 : degrees + 180;
  return {static_cast<int16_t>(295 - y), static_cast<int16_t>(255 - x), static_cast<int16_t>(kind),
          static_cast<int16_t>(direction)};
}

MinutiaList ListOf(std::initializer_list<Minutia> entries) {
  MinutiaList list{};
  for (const Minutia& entry : entries) list.entries[list.count++] = entry;
  return list;
}

TEST(MarkMinutiae, RingAndTailAlongTheDirection) {
  struct Case {
    const char* what;
    int degrees;
    // The tail, as (x, y) offsets from the minutia: rows of a three-pixel-wide band.
    PixelSet tail;
  };
  PixelSet towards_plus_x;
  PixelSet towards_plus_y;
  PixelSet towards_minus_x;
  for (int k = 0; k <= 11; ++k) {
    towards_plus_x.insert({k, 0});
    towards_plus_x.insert({k + 1, 0});
    towards_plus_x.insert({k, 1});
    towards_plus_y.insert({0, k});
    towards_plus_y.insert({1, k});
    towards_plus_y.insert({0, k + 1});
    towards_minus_x.insert({-k - 1, 0});
    towards_minus_x.insert({-k, 0});
    towards_minus_x.insert({-k - 1, 1});
  }
  const Case cases[] = {
      {"zero degrees runs towards +x", 0, towards_plus_x},
      {"ninety degrees runs down, towards +y", 90, towards_plus_y},
      {"180 degrees runs towards -x", 180, towards_minus_x},
  };
  for (const Case& c : cases) {
    auto image = std::make_unique<Image>();
    image->fill(1);
    MarkMinutiae(*image, ListOf({Turned(100, 150, kRidgeEnding, c.degrees)}));
    PixelSet expected = Ring(100, 150);
    for (const auto& [dx, dy] : c.tail) expected.insert({100 + dx, 150 + dy});
    EXPECT_EQ(Changed(*image, 1), expected) << c.what;
    for (const auto& [x, y] : expected) EXPECT_EQ((*image)[y * 256 + x], kEndingMark) << c.what;
  }
}

// A detected direction 0 is drawn as 360 (see the case above); 0 itself gives the same tail.
TEST(MarkMinutiae, ZeroAndThreeSixtyDrawTheSame) {
  auto zero = std::make_unique<Image>();
  auto full_turn = std::make_unique<Image>();
  MarkMinutiae(*zero, ListOf({{145, 155, kBifurcation, -180}}));
  MarkMinutiae(*full_turn, ListOf({{145, 155, kBifurcation, 180}}));
  EXPECT_EQ(*zero, *full_turn);
  EXPECT_EQ((*zero)[150 * 256 + 110], kBifurcationMark);  // tail pixel 10 to the right
}

TEST(MarkMinutiae, TailBeyondTheBorderIsDroppedPixelByPixel) {
  auto image = std::make_unique<Image>();
  // Three pixels from the left border, tail towards -x.
  MarkMinutiae(*image, ListOf({Turned(3, 100, kRidgeEnding, 180)}));
  PixelSet expected = Ring(3, 100);
  for (int x = 0; x <= 3; ++x) expected.insert({x, 100});
  for (int x = 0; x <= 2; ++x) expected.insert({x, 101});
  EXPECT_EQ(Changed(*image, 0), expected);
  // Nothing wrapped round onto the previous row's end.
  EXPECT_EQ((*image)[99 * 256 + 255], 0);
  EXPECT_EQ((*image)[100 * 256 + 255], 0);

  auto corner = std::make_unique<Image>();
  MarkMinutiae(*corner, ListOf({Turned(252, 292, kBifurcation, 45)}));
  for (const auto& [x, y] : Changed(*corner, 0)) {
    EXPECT_GE(x, 249);
    EXPECT_GE(y, 289);
  }
  EXPECT_EQ((*corner)[295 * 256 + 255], kBifurcationMark);
}

TEST(MarkMinutiae, LaterEntriesWinAndKindsPickTheValue) {
  auto image = std::make_unique<Image>();
  image->fill(9);
  // Two minutiae whose rings overlap at (103, 100): the later one (a bifurcation) wins there.
  MarkMinutiae(*image,
               ListOf({Turned(100, 100, kRidgeEnding, 270), Turned(106, 100, kBifurcation, 270)}));
  EXPECT_EQ((*image)[100 * 256 + 103], kBifurcationMark);
  EXPECT_EQ((*image)[100 * 256 + 97], kEndingMark);
  EXPECT_EQ((*image)[100 * 256 + 109], kBifurcationMark);
  // Any kind other than an ending draws as a bifurcation.
  auto other = std::make_unique<Image>();
  MarkMinutiae(*other, ListOf({Turned(100, 100, 7, 0)}));
  EXPECT_EQ((*other)[100 * 256 + 97], kBifurcationMark);
}

TEST(MarkMinutiae, EmptyListDrawsNothingAndStrayEntriesStayInside) {
  auto image = std::make_unique<Image>();
  MinutiaList empty{};
  empty.entries[0] = Turned(100, 100, kRidgeEnding, 0);
  MarkMinutiae(*image, empty);
  EXPECT_TRUE(Changed(*image, 0).empty());
  // Entries no detection produces (beyond the image, odd directions) draw only what fits.
  MinutiaList stray{};
  stray.count = 2;
  stray.entries[0] = {-5, 300, kRidgeEnding, -32768};
  stray.entries[1] = {0, 0, kRidgeEnding, 32767};  // drawn at (255, 295)
  MarkMinutiae(*image, stray);
  EXPECT_EQ((*image)[295 * 256 + 252], kEndingMark);
  for (const auto& [x, y] : Changed(*image, 0)) {
    EXPECT_GE(x, 240);
    EXPECT_GE(y, 280);
  }
}

}  // namespace
}  // namespace oru::minutiae
