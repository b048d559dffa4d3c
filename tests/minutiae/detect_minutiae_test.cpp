#include "minutiae/detect_minutiae.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "minutiae/reference/detect_minutiae_reference.h"
#include "skeleton_canvas.h"
#include "support/planes.h"

namespace oru::minutiae {
namespace {

using testing::SkeletonCanvas;

struct Found {
  std::unique_ptr<RecordedPoints> endings = std::make_unique<RecordedPoints>();
  std::unique_ptr<RecordedPoints> bifurcations = std::make_unique<RecordedPoints>();
  std::unique_ptr<CandidateList> candidates = std::make_unique<CandidateList>();
};

// Runs detection up to and including the bifurcation walks.
Found Evaluate(SkeletonCanvas& canvas) {
  Found found;
  ScanCrossingNumbers(canvas.Skeleton(), *found.endings, *found.bifurcations);
  found.candidates->count = 0;
  EvaluateEndings(canvas.Skeleton(), canvas.Background(), *found.endings, *found.candidates);
  EvaluateBifurcations(canvas.Skeleton(), canvas.Background(), *found.bifurcations,
                       *found.candidates);
  return found;
}

const Candidate* FindCandidate(const CandidateList& list, int x, int y) {
  for (int i = 0; i < list.count; ++i) {
    if (list.entries[i].column == x && list.entries[i].row == y) return &list.entries[i];
  }
  return nullptr;
}

bool AllEqual(const SkeletonCanvas& canvas, Point from, Point to, uint8_t value) {
  const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
  for (int i = 0; i <= steps; ++i) {
    const int x = from.x + (to.x - from.x) * i / std::max(steps, 1);
    const int y = from.y + (to.y - from.y) * i / std::max(steps, 1);
    if (canvas.At(x, y) != value) return false;
  }
  return true;
}

MinutiaList Detect(SkeletonCanvas& canvas) {
  MinutiaList list{};
  DetectMinutiae(oru::test::ViewAs<Skeleton>(canvas.Skeleton()), canvas.Background(), list);
  return list;
}

TEST(DetectMinutiae, NoEndingsOrBifurcationsGiveNothing) {
  auto blank = std::make_unique<SkeletonCanvas>();
  EXPECT_EQ(Detect(*blank).count, 0);
  EXPECT_EQ(blank->CountNonZero(), 0);

  auto loop = std::make_unique<SkeletonCanvas>();
  loop->Line(50, 50, 150, 50);
  loop->Line(150, 50, 150, 150);
  loop->Line(150, 150, 50, 150);
  loop->Line(50, 150, 50, 50);
  const auto before = loop->skeleton;
  EXPECT_EQ(Detect(*loop).count, 0);
  EXPECT_EQ(loop->skeleton, before);
}

TEST(ScanCrossingNumbers, RelabelsEndingsAndBifurcationsInScanOrder) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(50, 100, 80, 100);
  canvas->Line(65, 101, 65, 120);
  canvas->Line(20, 30, 40, 30);
  canvas->Set(100, 200);  // isolated: crossing number 0
  Found found;
  ScanCrossingNumbers(canvas->Skeleton(), *found.endings, *found.bifurcations);
  ASSERT_EQ(found.endings->count, 5);
  const Point endings[] = {{20, 30}, {40, 30}, {50, 100}, {80, 100}, {65, 120}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(found.endings->points[i], endings[i]) << i;
    EXPECT_EQ(canvas->At(endings[i].x, endings[i].y), kEndingLabel) << i;
  }
  ASSERT_EQ(found.bifurcations->count, 1);
  EXPECT_EQ(found.bifurcations->points[0], (Point{65, 100}));
  EXPECT_EQ(canvas->At(65, 100), kBifurcationLabel);
  EXPECT_EQ(canvas->At(100, 200), kRidge);
  EXPECT_EQ(canvas->At(64, 100), kRidge);
  EXPECT_EQ(canvas->At(65, 101), kRidge);
}

// Every pixel of rows 1..294 and columns 1..254 is relabelled; only those three pixels or more
// from the border are recorded.
TEST(ScanCrossingNumbers, RecordsOnlyInsideTheWindow) {
  struct Case {
    Point ending;  // a vertical ridge runs down (or up, near the bottom) from here
    bool relabelled;
    bool recorded;
  };
  const Case cases[] = {
      {{0, 100}, false, false},  {{1, 100}, true, false},    {{2, 100}, true, false},
      {{3, 100}, true, true},    {{252, 100}, true, true},   {{253, 100}, true, false},
      {{254, 100}, true, false}, {{255, 100}, false, false}, {{100, 0}, false, false},
      {{100, 2}, true, false},   {{100, 3}, true, true},     {{100, 292}, true, true},
      {{100, 293}, true, false}, {{100, 294}, true, false},  {{100, 295}, false, false},
  };
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    const int direction = c.ending.y < 150 ? 1 : -1;
    canvas->Line(c.ending.x, c.ending.y, c.ending.x, c.ending.y + 30 * direction);
    Found found;
    ScanCrossingNumbers(canvas->Skeleton(), *found.endings, *found.bifurcations);
    EXPECT_EQ(canvas->At(c.ending.x, c.ending.y) == kEndingLabel, c.relabelled)
        << c.ending.x << "," << c.ending.y;
    bool recorded = false;
    for (int i = 0; i < found.endings->count; ++i) recorded |= found.endings->points[i] == c.ending;
    EXPECT_EQ(recorded, c.recorded) << c.ending.x << "," << c.ending.y;
  }
}

// Endings and bifurcations each have their own limit of 200 recorded points; every one is
// relabelled whatever the count.
TEST(ScanCrossingNumbers, RecordsAtMost200OfEachKind) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  int segments = 0;
  for (int top = 10; top <= 40; top += 10) {
    for (int x = 10; x <= 246; x += 4) {
      canvas->Line(x, top, x, top + 4);
      ++segments;
    }
  }
  ASSERT_GT(2 * segments, 200);
  for (int x = 20; x <= 200; x += 20) {
    canvas->Line(x - 5, 200, x + 5, 200);
    canvas->Line(x, 201, x, 210);
  }
  Found found;
  ScanCrossingNumbers(canvas->Skeleton(), *found.endings, *found.bifurcations);
  EXPECT_EQ(found.endings->count, 200);
  EXPECT_EQ(found.endings->points[0], (Point{10, 10}));
  EXPECT_EQ(found.endings->points[199], (Point{10 + 4 * 19, 24}));
  EXPECT_EQ(found.bifurcations->count, 10);
  int relabelled = 0;
  for (const uint8_t value : canvas->skeleton) relabelled += value == kEndingLabel;
  EXPECT_EQ(relabelled, 2 * segments + 30);
}

TEST(EvaluateEndings, RidgesOfNineteenStepsAreAcceptedWithoutProbes) {
  struct Case {
    int length;
    bool accepted;
  };
  // Nothing lies beside these ridges, so every probe fails.
  const Case cases[] = {{20, true}, {60, true}, {19, false}, {12, false}, {11, false}};
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    canvas->Line(40, 100, 40 + c.length - 1, 100);
    const Found found = Evaluate(*canvas);
    const Candidate* left = FindCandidate(*found.candidates, 40, 100);
    const Candidate* right = FindCandidate(*found.candidates, 40 + c.length - 1, 100);
    ASSERT_EQ(left != nullptr, c.accepted) << "length " << c.length;
    ASSERT_EQ(right != nullptr, c.accepted) << "length " << c.length;
    if (c.accepted) {
      EXPECT_EQ(left->kind, kRidgeEnding);
      EXPECT_EQ(left->direction, 256);  // towards the ridge, +x
      EXPECT_EQ(right->direction, 0);
    } else {
      // Too short and unsupported: the whole segment goes.
      EXPECT_EQ(canvas->CountNonZero(), 0) << "length " << c.length;
    }
  }
}

// Long ridges leaving their endings in each of the eight neighbour directions: the first step
// may go anywhere, and the direction points from the ending along its ridge.
TEST(EvaluateEndings, DirectionsAlongRidgesInEveryDirection) {
  struct Case {
    int dx;
    int dy;
    int direction;
  };
  const Case cases[] = {{-1, 0, 0},  {-1, -1, 64}, {0, -1, 128}, {1, -1, 192},
                        {1, 0, 256}, {1, 1, 320},  {0, 1, 384},  {-1, 1, 448}};
  for (const Case& c : cases) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    canvas->Line(128, 148, 128 + 30 * c.dx, 148 + 30 * c.dy);
    const Found found = Evaluate(*canvas);
    const Candidate* ending = FindCandidate(*found.candidates, 128, 148);
    ASSERT_NE(ending, nullptr) << c.dx << "," << c.dy;
    EXPECT_EQ(ending->direction, c.direction) << c.dx << "," << c.dy;
  }
}

// A segment from column 100 on row 100, with ridges on rows 94 and 106 from column `sides_from`
// to `sides_to`.
std::unique_ptr<SkeletonCanvas> SegmentBetweenRidges(int length, int sides_from, int sides_to) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(100, 100, 100 + length - 1, 100);
  canvas->Line(sides_from, 94, sides_to, 94);
  canvas->Line(sides_from, 106, sides_to, 106);
  return canvas;
}

// A dead end before step 12 erases the segment; from step 12 on the probes decide: ridges that
// continue past the ending but not past the far end make it a true ending.
TEST(EvaluateEndings, DeadEndsFromStepTwelveGoToTheProbes) {
  for (const int length : {11, 12, 15, 19}) {
    const int far_end = 100 + length - 1;
    auto canvas = SegmentBetweenRidges(length, 60, far_end + 2);
    const Found found = Evaluate(*canvas);
    const Candidate* ending = FindCandidate(*found.candidates, 100, 100);
    if (length == 11) {
      EXPECT_EQ(ending, nullptr);
      EXPECT_TRUE(AllEqual(*canvas, {100, 100}, {far_end, 100}, kErased));
    } else {
      ASSERT_NE(ending, nullptr) << "length " << length;
      EXPECT_EQ(ending->direction, 256);
      EXPECT_EQ(canvas->At(100, 100), kEndingLabel);
      EXPECT_TRUE(AllEqual(*canvas, {101, 100}, {far_end - 1, 100}, kRidge));
      // The far end sees no ridges continuing past the near one: rejected, nothing erased.
      EXPECT_EQ(FindCandidate(*found.candidates, far_end, 100), nullptr);
      EXPECT_EQ(canvas->At(far_end, 100), kEndingLabel);
    }
  }
}

TEST(EvaluateEndings, ProbeOutcomesOfAModerateSegment) {
  // Ridges continue past both ends: a fragment between ridges, erased.
  auto both = SegmentBetweenRidges(15, 60, 140);
  const Found both_found = Evaluate(*both);
  EXPECT_EQ(FindCandidate(*both_found.candidates, 100, 100), nullptr);
  EXPECT_EQ(FindCandidate(*both_found.candidates, 114, 100), nullptr);
  EXPECT_TRUE(AllEqual(*both, {100, 100}, {114, 100}, kErased));

  // Ridges continue only past the right end: the left end is rejected without erasing, and the
  // right end, processed next, is the true ending.
  auto right = SegmentBetweenRidges(15, 95, 140);
  const Found right_found = Evaluate(*right);
  EXPECT_EQ(FindCandidate(*right_found.candidates, 100, 100), nullptr);
  const Candidate* right_end = FindCandidate(*right_found.candidates, 114, 100);
  ASSERT_NE(right_end, nullptr);
  EXPECT_EQ(right_end->direction, 0);
  EXPECT_EQ(right->At(100, 100), kEndingLabel);
  EXPECT_TRUE(AllEqual(*right, {101, 100}, {113, 100}, kRidge));
}

// An ending whose walk meets a bifurcation within 14 steps is rejected without erasing; later,
// the walk stops there and the ending is accepted.
TEST(EvaluateEndings, BifurcationsMetEarlyReject) {
  for (const int step : {2, 14, 15, 19}) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    const int junction = 50 + step;
    canvas->Line(50, 100, junction - 1, 100);
    canvas->Line(junction, 70, junction, 130);
    Found found;
    ScanCrossingNumbers(canvas->Skeleton(), *found.endings, *found.bifurcations);
    found.candidates->count = 0;
    EvaluateEndings(canvas->Skeleton(), canvas->Background(), *found.endings, *found.candidates);
    EXPECT_EQ(canvas->At(junction, 100), kBifurcationLabel);
    const Candidate* ending = FindCandidate(*found.candidates, 50, 100);
    EXPECT_EQ(ending != nullptr, step >= 15) << "step " << step;
    if (ending != nullptr) {
      EXPECT_EQ(ending->direction, 256);
    }
    EXPECT_TRUE(AllEqual(*canvas, {51, 100}, {junction - 1, 100}, kRidge)) << "step " << step;
  }
}

// A fork at (120, 100): a stem of `stem_length` pixels from the left, branches leaving to the
// upper and lower right.
void DrawFork(SkeletonCanvas& canvas, int stem_length) {
  canvas.Line(120 - stem_length, 100, 120, 100);
  canvas.Line(121, 99, 124, 96);
  canvas.Line(125, 96, 150, 96);
  canvas.Line(121, 101, 124, 104);
  canvas.Line(125, 104, 150, 104);
}

TEST(EvaluateBifurcations, ForkBetweenRidgesIsAccepted) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  DrawFork(*canvas, 20);
  canvas->Line(60, 90, 170, 90);
  canvas->Line(60, 110, 170, 110);
  const Found found = Evaluate(*canvas);
  ASSERT_EQ(found.bifurcations->count, 1);
  const Candidate* fork = FindCandidate(*found.candidates, 120, 100);
  ASSERT_NE(fork, nullptr);
  EXPECT_EQ(fork->kind, kBifurcation);
  // The branches leave at 287 and 225; their mean points along them, +x.
  EXPECT_EQ(fork->direction, 256);
}

TEST(EvaluateBifurcations, ForkWithoutRidgesBesideFailsItsProbes) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  DrawFork(*canvas, 20);
  const auto before_walks = [&] {
    auto copy = std::make_unique<SkeletonCanvas>(*canvas);
    Found scanned;
    ScanCrossingNumbers(copy->Skeleton(), *scanned.endings, *scanned.bifurcations);
    return copy;
  }();
  const Found found = Evaluate(*canvas);
  EXPECT_EQ(FindCandidate(*found.candidates, 120, 100), nullptr);
  // Failed probes erase nothing.
  EXPECT_EQ(canvas->skeleton, before_walks->skeleton);
}

// A branch that dead-ends before its tenth step is a spur: erased, and the bifurcation rejected.
// From the tenth step on the walk just stops, and a probe past its end decides.
TEST(EvaluateBifurcations, BranchesOfTenStepsAreKept) {
  for (const int stem : {9, 10, 13}) {
    auto canvas = std::make_unique<SkeletonCanvas>();
    DrawFork(*canvas, stem);
    // Ridges beside the fork, but not beside the point ten pixels past the stem's end.
    canvas->Line(120 - stem + 6, 90, 170, 90);
    canvas->Line(120 - stem + 6, 110, 170, 110);
    const Found found = Evaluate(*canvas);
    const Candidate* fork = FindCandidate(*found.candidates, 120, 100);
    if (stem == 9) {
      EXPECT_EQ(fork, nullptr);
      EXPECT_TRUE(AllEqual(*canvas, {111, 100}, {119, 100}, kErased));
    } else {
      ASSERT_NE(fork, nullptr) << "stem " << stem;
      EXPECT_EQ(fork->direction, 256);
      EXPECT_TRUE(AllEqual(*canvas, {121 - stem, 100}, {119, 100}, kRidge)) << "stem " << stem;
    }
  }
}

TEST(BifurcationDirection, MeanOfTheClosestPair) {
  struct Case {
    int first;
    int second;
    int third;
    int direction;
  };
  const Case cases[] = {
      {0, 100, 200, 50},    // first and second tie with second and third: the first pair wins
      {100, 200, 0, 150},   // first and second tie with first and third
      {300, 0, 310, 305},   // first and third closest
      {10, 500, 250, 511},  // across zero, sum below 512
      {20, 500, 250, 4},    // across zero, sum from 512 on
      {287, 0, 225, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BifurcationDirection(c.first, c.second, c.third), c.direction)
        << c.first << " " << c.second << " " << c.third;
  }
}

// Branches are walked in neighbour order 0..7 (here the upper-left, then the lower, then the
// right one); the first that fails erases itself, with its first pixel, and ends the bifurcation.
TEST(EvaluateBifurcations, FirstFailingBranchInNeighbourOrderEndsTheBifurcation) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->Line(117, 97, 119, 99);    // neighbour 0, short
  canvas->Line(120, 101, 120, 104);  // neighbour 3, short
  canvas->Line(121, 100, 160, 100);  // neighbour 5
  canvas->Set(120, 100);
  const Found found = Evaluate(*canvas);
  ASSERT_EQ(found.bifurcations->count, 1);
  EXPECT_EQ(canvas->At(120, 100), kBifurcationLabel);
  EXPECT_TRUE(AllEqual(*canvas, {117, 97}, {119, 99}, kErased));
  EXPECT_TRUE(AllEqual(*canvas, {120, 101}, {120, 103}, kRidge));
  EXPECT_EQ(canvas->At(120, 104), kEndingLabel);
  EXPECT_EQ(FindCandidate(*found.candidates, 120, 100), nullptr);
}

// A branch that runs into another bifurcation rejects its own and erases only its first pixel.
TEST(EvaluateBifurcations, BranchMeetingABifurcationErasesOnlyItsFirstPixel) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  // The walked bifurcation at (112, 92): arms to the left, upwards, and down-right.
  canvas->Line(90, 92, 111, 92);
  canvas->Line(112, 70, 112, 91);
  canvas->Line(113, 93, 119, 99);
  canvas->Set(112, 92);
  // At its end a pixel already labelled as a bifurcation.
  canvas->Set(120, 100, kBifurcationLabel);
  const Found found = Evaluate(*canvas);
  ASSERT_EQ(found.bifurcations->count, 1);
  EXPECT_EQ(found.bifurcations->points[0], (Point{112, 92}));
  EXPECT_EQ(canvas->At(113, 93), kErased);
  EXPECT_TRUE(AllEqual(*canvas, {114, 94}, {119, 99}, kRidge));
  EXPECT_TRUE(AllEqual(*canvas, {91, 92}, {111, 92}, kRidge));
  EXPECT_EQ(canvas->At(112, 92), kBifurcationLabel);
  EXPECT_EQ(canvas->At(120, 100), kBifurcationLabel);
  EXPECT_EQ(FindCandidate(*found.candidates, 112, 92), nullptr);
}

CandidateList MakeCandidates(std::initializer_list<Candidate> entries) {
  CandidateList list{};
  for (const Candidate& entry : entries) list.entries[list.count++] = entry;
  return list;
}

std::vector<bool> RejectedFlags(const CandidateList& list) {
  std::vector<bool> flags;
  for (int i = 0; i < list.count; ++i) flags.push_back(IsRejected(list.entries[i]));
  return flags;
}

TEST(RemoveBrokenRidges, EndingsFacingAcrossAShortGap) {
  struct Case {
    const char* what;
    std::initializer_list<Candidate> entries;
    std::vector<bool> rejected;
  };
  const Case cases[] = {
      {"facing across ten pixels",
       {{100, 100, kRidgeEnding, 0}, {100, 110, kRidgeEnding, 256}},
       {true, true}},
      {"facing, listed the other way round",
       {{100, 110, kRidgeEnding, 256}, {100, 100, kRidgeEnding, 0}},
       {true, true}},
      {"fifteen pixels apart",
       {{100, 100, kRidgeEnding, 0}, {100, 115, kRidgeEnding, 256}},
       {true, true}},
      {"just beyond fifteen",
       {{100, 100, kRidgeEnding, 0}, {111, 111, kRidgeEnding, 320}},
       {false, false}},
      {"back to back",
       {{100, 100, kRidgeEnding, 256}, {100, 110, kRidgeEnding, 0}},
       {false, false}},
      {"directions only 212 apart",
       {{100, 100, kRidgeEnding, 0}, {100, 110, kRidgeEnding, 212}},
       {false, false}},
      {"directions 213 apart",
       {{100, 100, kRidgeEnding, 0}, {100, 110, kRidgeEnding, 213}},
       {true, true}},
      {"gap 44 off the first direction",
       {{100, 100, kRidgeEnding, 44}, {100, 110, kRidgeEnding, 300}},
       {false, false}},
      {"gap 43 off the first direction",
       {{100, 100, kRidgeEnding, 43}, {100, 110, kRidgeEnding, 299}},
       {true, true}},
      {"a bifurcation is no broken ridge",
       {{100, 100, kRidgeEnding, 0}, {100, 110, kBifurcation, 256}},
       {false, false}},
      {"an already rejected partner is skipped",
       {{100, 100, kRidgeEnding, 0}, {100, 110, kRidgeEnding, kRejectedMark}},
       {false, true}},
  };
  for (const Case& c : cases) {
    CandidateList list = MakeCandidates(c.entries);
    RemoveBrokenRidges(list);
    EXPECT_EQ(RejectedFlags(list), c.rejected) << c.what;
  }
}

// Once rejected in its own turn, an ending goes on being compared with the rest of the list, its
// mark -10 standing in for its direction: here that rejects a third ending that its true
// direction 0 would have spared (circular difference 205 from 0, but 215 from -10).
TEST(RemoveBrokenRidges, RejectedEndingKeepsComparingWithItsMark) {
  CandidateList with_partner = MakeCandidates(
      {{100, 100, kRidgeEnding, 0}, {100, 110, kRidgeEnding, 256}, {100, 112, kRidgeEnding, 205}});
  RemoveBrokenRidges(with_partner);
  EXPECT_EQ(RejectedFlags(with_partner), (std::vector<bool>{true, true, true}));

  CandidateList alone =
      MakeCandidates({{100, 100, kRidgeEnding, 0}, {100, 112, kRidgeEnding, 205}});
  RemoveBrokenRidges(alone);
  EXPECT_EQ(RejectedFlags(alone), (std::vector<bool>{false, false}));
}

TEST(RemoveClosePairs, SameKindWithinEightPixels) {
  struct Case {
    const char* what;
    std::initializer_list<Candidate> entries;
    std::vector<bool> rejected;
  };
  const Case cases[] = {
      {"two endings eight apart",
       {{100, 100, kRidgeEnding, 5}, {100, 108, kRidgeEnding, 7}},
       {true, true}},
      {"two bifurcations at distance squared 64",
       {{100, 100, kBifurcation, 5}, {108, 100, kBifurcation, 7}},
       {true, true}},
      {"distance squared 65",
       {{100, 100, kRidgeEnding, 5}, {101, 108, kRidgeEnding, 7}},
       {false, false}},
      {"an ending beside a bifurcation",
       {{100, 100, kRidgeEnding, 5}, {100, 101, kBifurcation, 7}},
       {false, false}},
      {"the first goes on rejecting after its own rejection",
       {{100, 100, kRidgeEnding, 5}, {100, 106, kRidgeEnding, 7}, {100, 94, kRidgeEnding, 9}},
       {true, true, true}},
      {"a rejected later entry rejects nothing",
       {{100, 100, kRidgeEnding, 5}, {100, 106, kRidgeEnding, kRejectedMark}},
       {false, true}},
  };
  for (const Case& c : cases) {
    CandidateList list = MakeCandidates(c.entries);
    RemoveClosePairs(list);
    EXPECT_EQ(RejectedFlags(list), c.rejected) << c.what;
  }
}

// 60 minutiae, 20 of them three pixels from the border: the first 18 of those (in list order)
// go, and the order of the rest is kept.
TEST(LimitToBorderFirst, SixtyAreCutToFortyTwoNearestTheBorderFirst) {
  CandidateList list{};
  std::vector<int> near_border;
  for (int i = 0; i < 60; ++i) {
    Candidate entry{static_cast<int16_t>(40 + 3 * i), static_cast<int16_t>(60 + i % 30),
                    i % 2 == 0 ? kRidgeEnding : kBifurcation, static_cast<int16_t>(i)};
    if (i % 3 == 1) {
      // On one of the four lines three pixels in: column 3 or 252, row 3 or 292.
      switch (i % 4) {
        case 0:
          entry.column = 3;
          break;
        case 1:
          entry.column = 252;
          break;
        case 2:
          entry.row = 3;
          break;
        default:
          entry.row = 292;
          break;
      }
      near_border.push_back(i);
    } else if (i % 3 == 2) {
      entry.column = 10;  // seven pixels in
    }
    list.entries[list.count++] = entry;
  }
  ASSERT_EQ(near_border.size(), 20u);
  LimitToBorderFirst(list);
  MinutiaList output{};
  WriteMinutiaList(list, output);
  ASSERT_EQ(output.count, 42);
  std::vector<int> kept;
  for (int i = 0; i < 60; ++i) {
    if (!IsRejected(list.entries[i])) kept.push_back(i);
  }
  ASSERT_EQ(kept.size(), 42u);
  for (int i = 0; i < 18; ++i) EXPECT_TRUE(IsRejected(list.entries[near_border[i]])) << i;
  EXPECT_FALSE(IsRejected(list.entries[near_border[18]]));
  EXPECT_FALSE(IsRejected(list.entries[near_border[19]]));
  for (int i = 0; i < 42; ++i) {
    EXPECT_EQ(output.entries[i].row, list.entries[kept[i]].row);
    EXPECT_EQ(output.entries[i].column, list.entries[kept[i]].column);
    EXPECT_EQ(output.entries[i].kind, list.entries[kept[i]].kind);
  }
}

TEST(LimitToBorderFirst, FortyTwoOrFewerAreKept) {
  CandidateList list{};
  for (int i = 0; i < 42; ++i) {
    list.entries[list.count++] = {3, static_cast<int16_t>(3 + i), kRidgeEnding, 0};
  }
  list.entries[list.count++] = {100, 100, kRidgeEnding, kRejectedMark};
  LimitToBorderFirst(list);
  for (int i = 0; i < 42; ++i) EXPECT_FALSE(IsRejected(list.entries[i])) << i;
}

TEST(WriteMinutiaList, DirectionsInDegrees) {
  const CandidateList list = MakeCandidates({{10, 20, kRidgeEnding, 0},
                                             {11, 21, kBifurcation, 1},
                                             {12, 22, kRidgeEnding, kRejectedMark},
                                             {13, 23, kRidgeEnding, 256},
                                             {14, 24, kBifurcation, 511},
                                             {15, 25, kRidgeEnding, 512}});
  MinutiaList output{};
  WriteMinutiaList(list, output);
  ASSERT_EQ(output.count, 5);
  const int16_t degrees[] = {0, 0, 180, 359, 360};
  const int16_t rows[] = {10, 11, 13, 14, 15};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(output.entries[i].direction, degrees[i]) << i;
    EXPECT_EQ(output.entries[i].row, rows[i]) << i;
  }
  EXPECT_EQ(output.entries[1].kind, kBifurcation);
  EXPECT_EQ(output.entries[2].column, 23);
}

TEST(DetectMinutiae, KeepsTheFortyTwoFurthestFromTheBorder) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  canvas->BrickWall();
  auto unlimited = std::make_unique<SkeletonCanvas>(*canvas);
  Found found = Evaluate(*unlimited);
  RemoveBrokenRidges(*found.candidates);
  RemoveClosePairs(*found.candidates);
  ConfirmEndings(unlimited->ConstSkeleton(), unlimited->Background(), *found.candidates);
  std::vector<Candidate> confirmed;
  for (int i = 0; i < found.candidates->count; ++i) {
    if (!IsRejected(found.candidates->entries[i]))
      confirmed.push_back(found.candidates->entries[i]);
  }
  ASSERT_GT(confirmed.size(), 60u);

  const MinutiaList list = Detect(*canvas);
  ASSERT_EQ(list.count, 42);
  EXPECT_EQ(canvas->skeleton, unlimited->skeleton);
  const auto inset = [](int row, int column) {
    return std::min({column - 2, 253 - column, row - 2, 293 - row});
  };
  int nearest_kept = 1000;
  for (int i = 0; i < list.count; ++i) {
    nearest_kept = std::min(nearest_kept, inset(list.entries[i].row, list.entries[i].column));
  }
  int kept = 0;
  for (const Candidate& candidate : confirmed) {
    const bool in_output = std::any_of(
        list.entries.begin(), list.entries.begin() + list.count,
        [&](const Minutia& m) { return m.row == candidate.row && m.column == candidate.column; });
    kept += in_output;
    if (!in_output) {
      EXPECT_LE(inset(candidate.row, candidate.column), nearest_kept);
    }
    if (in_output) {
      EXPECT_GE(inset(candidate.row, candidate.column), nearest_kept);
    }
  }
  EXPECT_EQ(kept, 42);
}

// Skeletons for the comparisons with the reference: drawn ridges, random planes of 0 / 1 and of
// any byte, with and without background.
std::unique_ptr<SkeletonCanvas> GeneratedSkeleton(int kind, uint32_t seed) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> column(0, kImageWidth - 1);
  std::uniform_int_distribution<int> row(0, kImageHeight - 1);
  std::uniform_int_distribution<int> length(-25, 25);
  std::uniform_int_distribution<int> byte(0, 255);
  switch (kind) {
    case 0:
      canvas->BrickWall();
      break;
    case 1:
      for (int i = 0; i < 900; ++i) {
        const int x = column(random);
        const int y = row(random);
        canvas->Line(x, y, std::clamp(x + length(random), 0, kImageWidth - 1),
                     std::clamp(y + length(random), 0, kImageHeight - 1));
      }
      break;
    case 2:
      for (int radius = 6; radius < 150; radius += 5) {
        for (double angle = 0; angle < 6.28; angle += 0.02) {
          if (std::fmod(angle * radius, 40.0) < 6) continue;
          const int x = 128 + static_cast<int>(radius * std::cos(angle));
          const int y = 148 + static_cast<int>(radius * std::sin(angle));
          if (x >= 0 && x < kImageWidth && y >= 0 && y < kImageHeight) canvas->Set(x, y);
        }
      }
      break;
    case 3:
      for (uint8_t& pixel : canvas->skeleton) pixel = byte(random) < 40 ? 1 : 0;
      break;
    default:
      for (uint8_t& pixel : canvas->skeleton) {
        pixel = static_cast<uint8_t>(byte(random) % 6 == 0 ? byte(random) % 5 : 0);
      }
      break;
  }
  if (seed % 2 == 1) {
    for (int i = 0; i < 60; ++i) canvas->MarkOutside(column(random), row(random));
  }
  return canvas;
}

TEST(DetectMinutiae, MatchesTheReferenceOnGeneratedSkeletons) {
  for (int kind = 0; kind < 5; ++kind) {
    for (uint32_t seed : {4u, 5u}) {
      const std::string label = "kind " + std::to_string(kind) + ", seed " + std::to_string(seed);
      const auto input = GeneratedSkeleton(kind, seed);
      auto expected = std::make_unique<SkeletonCanvas>(*input);
      Found reference_scan;
      reference::ScanCrossingNumbers(expected->Skeleton(), *reference_scan.endings,
                                     *reference_scan.bifurcations);
      // Every instruction set this processor runs.
      for (const Isa isa : {Isa::kPortable, Isa::kSse2, Isa::kAvx2}) {
        if (isa > DetectedIsa()) continue;
        const std::string variant = label + ", isa " + std::to_string(static_cast<int>(isa));
        auto scanned = std::make_unique<SkeletonCanvas>(*input);
        Found scan;
        ScanCrossingNumbers(scanned->Skeleton(), *scan.endings, *scan.bifurcations, isa);
        EXPECT_EQ(scanned->skeleton, expected->skeleton) << variant;
        ASSERT_EQ(scan.endings->count, reference_scan.endings->count) << variant;
        ASSERT_EQ(scan.bifurcations->count, reference_scan.bifurcations->count) << variant;
        EXPECT_TRUE(std::equal(scan.endings->points.begin(),
                               scan.endings->points.begin() + scan.endings->count,
                               reference_scan.endings->points.begin()))
            << variant;
        EXPECT_TRUE(std::equal(scan.bifurcations->points.begin(),
                               scan.bifurcations->points.begin() + scan.bifurcations->count,
                               reference_scan.bifurcations->points.begin()))
            << variant;
      }

      expected = std::make_unique<SkeletonCanvas>(*input);
      auto detected = std::make_unique<SkeletonCanvas>(*input);
      MinutiaList expected_list{};
      reference::DetectMinutiae(expected->Skeleton(), expected->Background(), expected_list);
      const MinutiaList list = Detect(*detected);
      EXPECT_EQ(detected->skeleton, expected->skeleton) << label;
      ASSERT_EQ(list.count, expected_list.count) << label;
      for (int i = 0; i < list.count; ++i) {
        const Minutia& a = list.entries[i];
        const Minutia& b = expected_list.entries[i];
        EXPECT_TRUE(a.row == b.row && a.column == b.column && a.kind == b.kind &&
                    a.direction == b.direction)
            << label << ", minutia " << i;
      }
    }
  }
}

// Clustered candidates of both kinds, some already rejected, so that the filters interact.
TEST(CandidateFilters, MatchTheReferenceOnRandomLists) {
  std::mt19937 random(17);
  for (int list_index = 0; list_index < 40; ++list_index) {
    const int spread = 10 + list_index * 4;
    std::uniform_int_distribution<int> offset(-spread, spread);
    std::uniform_int_distribution<int> direction(0, 511);
    auto candidates = std::make_unique<CandidateList>();
    candidates->count = list_index % 2 == 0 ? kMaxCandidates : 37 + list_index;
    for (int i = 0; i < candidates->count; ++i) {
      const int centre_x = 128 + 40 * (i % 3 - 1);
      const int centre_y = 148 + 50 * (i % 5 - 2);
      const bool rejected = random() % 9 == 0;
      candidates->entries[i] = {
          static_cast<int16_t>(centre_y + offset(random)),
          static_cast<int16_t>(centre_x + offset(random)),
          static_cast<int16_t>(random() % 3 == 0 ? kBifurcation : kRidgeEnding),
          static_cast<int16_t>(rejected ? kRejectedMark : direction(random))};
    }
    auto expected = std::make_unique<CandidateList>(*candidates);
    reference::RemoveBrokenRidges(*expected);
    RemoveBrokenRidges(*candidates);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < candidates->count; ++i) {
        const Candidate& a = candidates->entries[i];
        const Candidate& b = expected->entries[i];
        ASSERT_TRUE(a.row == b.row && a.column == b.column && a.kind == b.kind &&
                    a.direction == b.direction)
            << "list " << list_index << ", pass " << pass << ", candidate " << i;
      }
      reference::RemoveClosePairs(*expected);
      RemoveClosePairs(*candidates);
    }
  }
}

// The step rules as written: walk order, those behind the previous move skipped, every pixel read
// through PixelAt.
int PlainNextNeighbour(ConstSkeletonPlane skeleton, Point at, int previous) {
  for (const int candidate : kWalkOrder) {
    if (IsBehind(candidate, previous)) continue;
    if (PixelAt(skeleton, Neighbour(at, candidate)) != kErased) return candidate;
  }
  return kNoDirection;
}

TEST(SkeletonWalk, StepsMatchThePlainRulesEverywhere) {
  auto canvas = std::make_unique<SkeletonCanvas>();
  std::mt19937 random(3);
  for (uint8_t& pixel : canvas->skeleton)
    pixel = random() % 3 == 0 ? static_cast<uint8_t>(1 + random() % 3) : 0;
  for (int y = -1; y <= kImageHeight; ++y) {
    for (int x = -1; x <= kImageWidth; ++x) {
      const Point at{x, y};
      int plain_count = 0;
      for (int direction = 0; direction < 8; ++direction) {
        plain_count += PixelAt(canvas->ConstSkeleton(), Neighbour(at, direction)) != kErased;
      }
      ASSERT_EQ(CountRidgeNeighbours(canvas->ConstSkeleton(), at), plain_count) << x << ", " << y;
      for (int previous = kNoDirection; previous < 8; ++previous) {
        ASSERT_EQ(NextNeighbour(canvas->ConstSkeleton(), at, previous),
                  PlainNextNeighbour(canvas->ConstSkeleton(), at, previous))
            << x << ", " << y << ", after " << previous;
      }
    }
  }
}

}  // namespace
}  // namespace oru::minutiae
