#include "extract/box_smooth.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/reference/differential_images.h"
#include "extract/reference/stage_references.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

// Closed form: the truncated mean of the 3 x 3 neighbourhood inside the image, low bits cleared.
Plane BoxModel(const Plane& input) {
  auto out = test::MakePlane();
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      int sum = 0;
      int count = 0;
      for (int i = std::max(0, y - 1); i <= std::min(kImageHeight - 1, y + 1); ++i) {
        for (int j = std::max(0, x - 1); j <= std::min(kImageWidth - 1, x + 1); ++j) {
          sum += At(input, i, j);
          ++count;
        }
      }
      At(out, y, x) = static_cast<uint8_t>((sum / count) & 0xFC);
    }
  }
  return out;
}

Plane SmoothPlain(const Plane& input) {
  auto work = std::make_unique<Plane>(input);
  BoxSmooth(test::ViewAs<Gray8Plane>(*work));
  return test::Unpacked(*work, 6);
}

TEST(BoxSmooth, ConstantImageKeepsItsSixBitValue) {
  for (const int value : {255, 7, 0, 128}) {
    Plane input = test::MakePlane();
    input.fill(static_cast<uint8_t>(value));
    const auto out = SmoothPlain(input);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t p) { return p == (value & 0xFC); }))
        << value;
  }
}

TEST(BoxSmooth, SingleBrightPixelSpreadsOverItsNeighbourhood) {
  auto input = test::MakePlane();
  At(input, 100, 50) = 255;
  const auto out = SmoothPlain(input);
  for (int y = 98; y <= 102; ++y) {
    for (int x = 48; x <= 52; ++x) {
      const bool inside = std::abs(y - 100) <= 1 && std::abs(x - 50) <= 1;
      EXPECT_EQ(At(out, y, x), inside ? 28 : 0) << y << "," << x;
    }
  }
}

TEST(BoxSmooth, BrightCornerPixelDividesByFour) {
  auto input = test::MakePlane();
  At(input, 0, 0) = 255;
  const auto out = SmoothPlain(input);
  EXPECT_EQ(At(out, 0, 0), 60);  // 255 / 4 = 63
  EXPECT_EQ(At(out, 0, 1), 40);  // 255 / 6 = 42
  EXPECT_EQ(At(out, 1, 1), 28);  // 255 / 9
  EXPECT_EQ(At(out, 0, 2), 0);
}

TEST(BoxSmooth, FirstRunChangesOnlyThePackedRows) {
  const auto input = test::NoisePlane(3);
  Plane work = input;
  BoxSmooth(test::ViewAs<Gray8Plane>(work));
  EXPECT_TRUE(std::equal(work.begin() + kPacked6Bytes, work.end(), input.begin() + kPacked6Bytes));
  EXPECT_TRUE(
      std::equal(work.begin() + kPacked6Bytes, work.end(), input.begin() + 222 * kImageWidth));
}

TEST(BoxSmooth, MatchesThePlainModelOnBothRuns) {
  const Plane inputs[] = {test::NoisePlane(11), test::SinusoidRidges(20, 7.5),
                          test::RingRidges(120, 140, 9)};
  for (const auto& input : inputs) {
    const auto first_model = BoxModel(input);
    Plane work = input;
    BoxSmooth(test::ViewAs<Gray8Plane>(work));
    ASSERT_EQ(test::Unpacked(work, 6), first_model);

    const auto second_model = BoxModel(first_model);
    std::fill(work.begin() + kPacked6Bytes, work.end(), uint8_t{0x5A});
    BoxSmooth(test::ViewAs<Packed6Plane>(work));
    ASSERT_EQ(test::Unpacked(work, 6), second_model);
    EXPECT_TRUE(std::all_of(work.begin() + kPacked6Bytes, work.end(),
                            [](uint8_t byte) { return byte == 0x5A; }));
  }
}

}  // namespace
}  // namespace oru::extract

namespace oru::extract {
namespace {

TEST(BoxSmooth, MatchesTheReferenceOnBothRunsForEveryInstructionSet) {
  for (const auto& input : test::DifferentialImages()) {
    Plane slow = input;
    reference::BoxSmooth(slow, false);
    Plane slow_again = slow;
    reference::BoxSmooth(slow_again, true);
    for (const Isa isa : test::RunnableIsas()) {
      Plane fast = input;
      BoxSmooth(test::ViewAs<Gray8Plane>(fast), isa);
      ASSERT_EQ(fast, slow) << static_cast<int>(isa);
      BoxSmooth(test::ViewAs<Packed6Plane>(fast), isa);
      ASSERT_EQ(fast, slow_again) << static_cast<int>(isa);
    }
  }
}

}  // namespace
}  // namespace oru::extract
