// DetectMinutiae over arbitrary planes: whatever the skeleton and background hold, detection
// completes, stays inside its buffers, creates no ridge pixels and writes a well-formed list.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "minutiae/detect_minutiae.h"
#include "minutiae/mark_minutiae.h"
#include "minutiae/turn_minutiae.h"
#include "skeleton_canvas.h"
#include "support/planes.h"

namespace oru::minutiae {
namespace {

using testing::SkeletonCanvas;

void ExpectWellFormed(const MinutiaList& list) {
  ASSERT_LE(list.count, kMaxMinutiae);
  for (int i = 0; i < list.count; ++i) {
    const Minutia& m = list.entries[i];
    EXPECT_GE(m.row, 3);
    EXPECT_LE(m.row, 292);
    EXPECT_GE(m.column, 3);
    EXPECT_LE(m.column, 252);
    EXPECT_TRUE(m.kind == kRidgeEnding || m.kind == kBifurcation);
    EXPECT_GE(m.direction, 0);
    EXPECT_LE(m.direction, 360);
  }
}

// Runs detection on a copy and checks the list, the labels and that a second run agrees.
void CheckDetection(const SkeletonCanvas& input, bool binary_input) {
  auto canvas = std::make_unique<SkeletonCanvas>(input);
  MinutiaList list{};
  DetectMinutiae(oru::test::ViewAs<Skeleton>(canvas->Skeleton()), canvas->Background(), list);
  ExpectWellFormed(list);
  for (std::size_t i = 0; i < kImageBytes; ++i) {
    if (input.skeleton[i] == 0) {
      ASSERT_EQ(canvas->skeleton[i], 0) << "pixel " << i;
    }
    if (binary_input) {
      ASSERT_LE(canvas->skeleton[i], kBifurcationLabel) << "pixel " << i;
    }
  }
  auto again = std::make_unique<SkeletonCanvas>(input);
  MinutiaList second{};
  DetectMinutiae(oru::test::ViewAs<Skeleton>(again->Skeleton()), again->Background(), second);
  ASSERT_EQ(second.count, list.count);
  EXPECT_EQ(again->skeleton, canvas->skeleton);

  TurnMinutiae(list);
  auto image = std::make_unique<std::array<uint8_t, kImageBytes>>();
  MarkMinutiae(*image, list);
}

TEST(DetectMinutiaeRobustness, RandomBinaryPlanes) {
  std::mt19937 random(20261222);
  for (const double density : {0.02, 0.1, 0.3, 0.5, 0.8, 1.0}) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    std::bernoulli_distribution ridge(density);
    for (uint8_t& pixel : canvas->skeleton) pixel = ridge(random) ? 1 : 0;
    CheckDetection(*canvas, true);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& flags : canvas->background) flags = static_cast<uint8_t>(byte(random) & 0x11);
    CheckDetection(*canvas, true);
  }
}

// Many random lines: endings, crossings, bifurcations and short spurs everywhere, including the
// frame that thinning would keep clear.
TEST(DetectMinutiaeRobustness, RandomLineDrawings) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> column(0, kImageWidth - 1);
  std::uniform_int_distribution<int> row(0, kImageHeight - 1);
  std::uniform_int_distribution<int> length(-25, 25);
  for (int drawing = 0; drawing < 8; ++drawing) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    const int lines = 100 + 150 * drawing;
    for (int i = 0; i < lines; ++i) {
      const int x = column(random);
      const int y = row(random);
      const int x1 = std::clamp(x + length(random), 0, kImageWidth - 1);
      const int y1 = std::clamp(y + length(random), 0, kImageHeight - 1);
      canvas->Line(x, y, x1, y1);
    }
    if (drawing % 2 == 1) {
      for (int i = 0; i < 40; ++i) canvas->MarkOutside(column(random), row(random));
    }
    CheckDetection(*canvas, true);
  }
}

TEST(DetectMinutiaeRobustness, ArbitraryByteValues) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> byte(0, 255);
  auto canvas = std::make_unique<SkeletonCanvas>();
  for (uint8_t& pixel : canvas->skeleton)
    pixel = static_cast<uint8_t>(byte(random) % 8 == 0 ? byte(random) : 0);
  CheckDetection(*canvas, false);
  auto full = std::make_unique<SkeletonCanvas>();
  full->skeleton.fill(255);
  full->background.fill(0xFF);
  CheckDetection(*full, false);
}

}  // namespace
}  // namespace oru::minutiae
