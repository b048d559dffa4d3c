#include "minutiae/probe.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/int_math.h"
#include "base/sine_table.h"
#include "skeleton_canvas.h"

namespace oru::minutiae {
namespace {

using testing::SkeletonCanvas;

// Direction 256 (+x): the sides are -y and +y, the look-ahead runs towards -x.
constexpr int kTowardsPlusX = 256;

TEST(ProbePoint, FloorsTheScaledSineAndCosine) {
  EXPECT_EQ(ProbePoint({100, 100}, 5, 0), (Point{104, 100}));  // 5 * 32767 / 32768 floors to 4
  EXPECT_EQ(ProbePoint({100, 100}, 5, 512), (Point{95, 100}));
  EXPECT_EQ(ProbePoint({100, 100}, 5, 768), (Point{100, 95}));
  EXPECT_EQ(ProbePoint({100, 100}, 5, 256), (Point{100, 104}));
  EXPECT_EQ(ProbePoint({100, 100}, 10, 128), (Point{107, 107}));
  EXPECT_EQ(ProbePoint({100, 100}, 10, 640), (Point{92, 92}));
}

TEST(IsOutside, ReadsTheFlagOfThePixelsBlock) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->MarkOutside(10, 20);
  for (int y = 18; y <= 23; ++y) {
    for (int x = 8; x <= 13; ++x) {
      const bool in_block = (x == 10 || x == 11) && (y == 20 || y == 21);
      EXPECT_EQ(IsOutside(canvas->Background(), {x, y}), in_block) << x << "," << y;
    }
  }
  // The always-zero bit above each flag counts as well.
  canvas->background[0] = 0x80;
  EXPECT_TRUE(IsOutside(canvas->Background(), {0, 0}));
  EXPECT_TRUE(IsOutside(canvas->Background(), {1, 1}));
  EXPECT_FALSE(IsOutside(canvas->Background(), {2, 0}));
}

TEST(RidgeNear, TriesTheCentreAndItsEdgeNeighboursInOrder) {
  struct Case {
    const char* what;
    std::initializer_list<Point> ridge;
    bool found;
    Point result;
  };
  const Case cases[] = {
      {"nothing", {}, false, {50, 50}},
      {"a corner does not count", {{49, 49}, {51, 51}}, false, {50, 50}},
      {"the centre", {{50, 50}}, true, {50, 50}},
      {"left before the rest", {{49, 50}, {50, 49}, {50, 50}, {51, 50}}, true, {49, 50}},
      {"above before the centre", {{50, 49}, {50, 50}}, true, {50, 49}},
      {"below before the right", {{50, 51}, {51, 50}}, true, {50, 51}},
      {"right", {{51, 50}}, true, {51, 50}},
  };
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    for (const Point p : c.ridge) canvas->Set(p.x, p.y);
    Point p{50, 50};
    EXPECT_EQ(RidgeNear(canvas->ConstSkeleton(), p), c.found) << c.what;
    EXPECT_EQ(p, c.result) << c.what;
  }
}

TEST(RidgeContinues, NeedsEightStepsEachWayOrAnEnd) {
  struct Case {
    const char* what;
    int first_column;
    int last_column;
    bool continues;
  };
  // A horizontal ridge on row 100 through the tested pixel (100, 100).
  const Case cases[] = {
      {"nine pixels each side", 91, 109, true},
      {"eight on the left", 92, 109, false},
      {"eight on the right", 91, 108, false},
      {"long ridge", 40, 160, true},
      {"only one neighbour", 100, 140, false},
      {"reaches the border band on the left", 1, 109, true},
      {"reaches the border band on the right", 91, 254, true},
  };
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    canvas->Line(c.first_column, 100, c.last_column, 100);
    EXPECT_EQ(RidgeContinues(canvas->ConstSkeleton(), {100, 100}), c.continues) << c.what;
  }
}

TEST(RidgeContinues, BifurcationsAndBranchesEndWell) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(91, 100, 104, 100);
  canvas->Set(105, 100, kBifurcationLabel);
  EXPECT_TRUE(RidgeContinues(canvas->ConstSkeleton(), {100, 100}));
  // Without the label the right side dead-ends after five steps.
  canvas->Set(105, 100, kErased);
  EXPECT_FALSE(RidgeContinues(canvas->ConstSkeleton(), {100, 100}));
  // Three neighbours need no walk at all.
  auto crossing = std::make_unique<SkeletonCanvas>();
  crossing->Draw(99, 99, {"#.#", ".#.", ".#."});
  EXPECT_TRUE(RidgeContinues(crossing->ConstSkeleton(), {100, 100}));
}

// The walk from each neighbour skips the three pixels behind it: the right side, a single pixel,
// must not turn back through the centre onto the long left side.
TEST(RidgeContinues, FirstStepSkipsThePixelsBehind) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(60, 100, 101, 100);
  EXPECT_FALSE(RidgeContinues(canvas->ConstSkeleton(), {100, 100}));
}

// Parallel ridges on rows 100 - d and 100 + d from column 60 to 140.
std::unique_ptr<SkeletonCanvas> RidgesBeside(int distance) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(60, 100 - distance, 140, 100 - distance);
  canvas->Line(60, 100 + distance, 140, 100 + distance);
  return canvas;
}

// Points 3..16 away, each with its edge neighbours: floored coordinates put the points below the
// origin one pixel nearer than those above.
TEST(Probe, SideRidgesWithinReachOnBothSides) {
  struct Case {
    int above;
    int below;
    bool found;
  };
  const Case cases[] = {{2, 2, true},   {1, 1, false},   {2, 1, true},    {16, 16, true},
                        {17, 16, true}, {17, 17, false}, {18, 16, false}, {1, 2, false}};
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    canvas->Line(60, 100 - c.above, 140, 100 - c.above);
    canvas->Line(60, 100 + c.below, 140, 100 + c.below);
    EXPECT_EQ(Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false,
                    false),
              c.found)
        << "above " << c.above << ", below " << c.below;
  }
}

TEST(Probe, OneSideMissingOutsideOrBeyondTheBorderAnswersNo) {
  auto one_side = std::make_unique<SkeletonCanvas>();
  one_side->Line(60, 94, 140, 94);
  EXPECT_FALSE(Probe(one_side->ConstSkeleton(), one_side->Background(), {100, 100}, kTowardsPlusX,
                     false, false));

  auto outside = RidgesBeside(6);
  outside->MarkOutside(100, 104);
  EXPECT_FALSE(Probe(outside->ConstSkeleton(), outside->Background(), {100, 100}, kTowardsPlusX,
                     false, false));
  // Outside beyond the ridge is never reached.
  auto beyond = RidgesBeside(6);
  beyond->MarkOutside(100, 110);
  EXPECT_TRUE(Probe(beyond->ConstSkeleton(), beyond->Background(), {100, 100}, kTowardsPlusX, false,
                    false));

  // Near the top border the side points leave rows 2..293 before a ridge is met.
  auto top = std::make_unique<SkeletonCanvas>();
  top->Line(60, 0, 140, 0);
  top->Line(60, 12, 140, 12);
  EXPECT_FALSE(
      Probe(top->ConstSkeleton(), top->Background(), {100, 5}, kTowardsPlusX, false, false));
  top->Line(60, 2, 140, 2);
  EXPECT_TRUE(
      Probe(top->ConstSkeleton(), top->Background(), {100, 5}, kTowardsPlusX, false, false));
}

TEST(Probe, CheckRidgeRejectsShortFragmentsBeside) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(60, 94, 140, 94);
  canvas->Line(95, 106, 105, 106);
  EXPECT_TRUE(Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false,
                    false));
  EXPECT_FALSE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, true, false));
}

TEST(Probe, LookAheadFindsARidgeAheadOrRidgesBesideFurtherOn) {
  // Ridges beside reach only from column 95 on; the look-ahead ends at column 90.
  auto short_sides = std::make_unique<SkeletonCanvas>();
  short_sides->Line(95, 94, 140, 94);
  short_sides->Line(95, 106, 140, 106);
  EXPECT_FALSE(Probe(short_sides->ConstSkeleton(), short_sides->Background(), {100, 100},
                     kTowardsPlusX, false, true));
  // A ridge ahead is found up to eleven pixels away: the last point's edge neighbour reaches it.
  for (const int gap : {3, 10, 11}) {
    auto ahead = std::make_unique<SkeletonCanvas>();
    ahead->Line(95, 94, 140, 94);
    ahead->Line(95, 106, 140, 106);
    ahead->Line(100 - gap - 20, 100, 100 - gap, 100);
    EXPECT_TRUE(
        Probe(ahead->ConstSkeleton(), ahead->Background(), {100, 100}, kTowardsPlusX, false, true))
        << "gap " << gap;
  }
  auto far_ahead = std::make_unique<SkeletonCanvas>();
  far_ahead->Line(95, 94, 140, 94);
  far_ahead->Line(95, 106, 140, 106);
  far_ahead->Line(60, 100, 88, 100);
  EXPECT_FALSE(Probe(far_ahead->ConstSkeleton(), far_ahead->Background(), {100, 100}, kTowardsPlusX,
                     false, true));
  // Ridges beside the end of the look-ahead: yes.
  const auto long_sides = RidgesBeside(6);
  EXPECT_TRUE(Probe(long_sides->ConstSkeleton(), long_sides->Background(), {100, 100},
                    kTowardsPlusX, false, true));
}

// An outside point ends the look-ahead there, and the final side probes start from that point
// itself: ridges beside reach only as far as column 94, one pixel short of the last inside point.
TEST(Probe, LookAheadStopsOnTheOutsidePointItself) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  for (const int row : {94, 106}) {
    canvas->Line(98, row, 140, row);
    canvas->Line(60, row, 94, row);
  }
  canvas->MarkOutside(95, 100);  // the block of columns 94..95: the look-ahead's point at 5
  EXPECT_TRUE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false, true));
  // Without the outside block the look-ahead runs on to column 90, where ridges lie beside too.
  canvas->background.fill(0);
  EXPECT_TRUE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false, true));
  // Cut the far ridges back: now only the outside point still has them in reach.
  for (const int row : {94, 106}) canvas->Line(60, row, 93, row, kErased);
  canvas->Line(93, 94, 94, 94);
  canvas->Line(93, 106, 94, 106);
  EXPECT_FALSE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false, true));
  canvas->MarkOutside(95, 100);
  EXPECT_TRUE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {100, 100}, kTowardsPlusX, false, true));
}

// The side probes at the end of the look-ahead accept any ridge, even a short fragment. The ridges
// beside the origin turn away before the look-ahead's end, so they continue without reaching it.
TEST(Probe, FinalSideProbesDoNotCheckTheRidge) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(140, 94, 103, 94);
  canvas->Line(103, 93, 103, 80);
  canvas->Line(140, 106, 103, 106);
  canvas->Line(103, 107, 103, 120);
  canvas->Line(99, 97, 101, 97);
  canvas->Line(99, 103, 101, 103);
  EXPECT_TRUE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {110, 100}, kTowardsPlusX, true, true));
  EXPECT_FALSE(RidgeContinues(canvas->ConstSkeleton(), {100, 97}));
  // Without the fragments nothing lies beside the end of the look-ahead.
  canvas->Line(99, 97, 101, 97, kErased);
  canvas->Line(99, 103, 101, 103, kErased);
  EXPECT_FALSE(
      Probe(canvas->ConstSkeleton(), canvas->Background(), {110, 100}, kTowardsPlusX, true, true));
}

TEST(ProbePoint, MatchesTheFloorDivisionOfTheLookups) {
  for (int angle = 0; angle < 1024; ++angle) {
    const auto step = static_cast<int16_t>(angle);
    for (int distance = 0; distance <= 20; ++distance) {
      const Point origin{100 + distance, 150 - angle % 7};
      const Point expected{
          origin.x + static_cast<int>(FloorDiv(int64_t{distance} * CosLookup(step), 32768)),
          origin.y + static_cast<int>(FloorDiv(int64_t{distance} * SinLookup(step), 32768))};
      EXPECT_EQ(ProbePoint(origin, distance, angle), expected) << angle << ", " << distance;
    }
  }
}

}  // namespace
}  // namespace oru::minutiae
