#include "extract/singular_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "extract/reference/stage_references.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::HalfPlane;

struct Coarse {
  uint16_t column;
  uint16_t row;
  uint16_t kind;
};

SingularPointList ListOf(const std::vector<Coarse>& points) {
  SingularPointList list{};
  for (const Coarse& p : points) list.entries[list.count++] = {p.column, p.row, p.kind};
  return list;
}

struct Refined {
  PixelPointList cores{};
  PixelPointList deltas{};
  PixelPointList others{};
};

Refined Refine(const HalfPlane& half, const std::vector<Coarse>& points) {
  Refined refined;
  refined.cores.count = refined.deltas.count = refined.others.count = 9;
  RefineSingularPoints(half, ListOf(points), refined.cores, refined.deltas, refined.others);
  return refined;
}

std::vector<std::pair<int, int>> Entries(const PixelPointList& list) {
  std::vector<std::pair<int, int>> entries;
  for (int i = 0; i < list.count; ++i)
    entries.emplace_back(list.entries[i].column, list.entries[i].row);
  return entries;
}

using Points = std::vector<std::pair<int, int>>;

TEST(OrientationVariation, SumsFoldedDifferencesToTheCentre) {
  HalfPlane half;
  half.fill(10 | 0x80);  // the flag never counts
  EXPECT_EQ(OrientationVariation(half, 100, 100, 2), 0);
  half[(101 / 2) * kHalfWidth + 99 / 2] = 120;  // pixels (100..101, 98..99) of a 5 x 5 window
  // |120 - 10| = 110 folds to 18, for the four pixels of that half-resolution position.
  EXPECT_EQ(OrientationVariation(half, 100, 100, 2), 4 * 18);
  half.fill(0);
  half[50 * kHalfWidth + 50] = 64;  // the centre differs from all 24 others by a quarter turn
  EXPECT_EQ(OrientationVariation(half, 100, 100, 2), 21 * 64);
}

// On a uniform field every score ties at 0, so the last position scanned wins: the last pixel of
// the last member's block, then the last pixel of the 33 x 33 search around it.
TEST(RefineSingularPoints, TiesGoToTheLastPositionScanned) {
  HalfPlane half;
  half.fill(20);
  const Refined refined = Refine(half, {{5, 6, 1}, {6, 6, 1}});
  EXPECT_EQ(Entries(refined.cores), (Points{{6 * 16 + 15 + 16, 6 * 16 + 15 + 16}}));
  EXPECT_EQ(refined.deltas.count, 0);
  EXPECT_EQ(refined.others.count, 0);
}

TEST(RefineSingularPoints, PlacesAGroupWhereTheFieldVariesMost) {
  HalfPlane half;
  half.fill(20);
  // One half-resolution position turned by a quarter: the variation peaks on its four pixels.
  half[(100 / 2) * kHalfWidth + 90 / 2] = 84;
  const Refined refined = Refine(half, {{5, 6, 3}});
  ASSERT_EQ(refined.deltas.count, 1);
  const PixelPoint point = refined.deltas.entries[0];
  EXPECT_TRUE(point.column == 90 || point.column == 91) << point.column;
  EXPECT_TRUE(point.row == 100 || point.row == 101) << point.row;
}

TEST(RefineSingularPoints, GroupsAndKinds) {
  HalfPlane half;
  half.fill(20);
  const auto last = [](int block) { return block * 16 + 15 + 16; };
  struct Case {
    const char* name;
    std::vector<Coarse> points;
    Points cores;
    Points deltas;
    Points others;
  };
  const Case cases[] = {
      {"empty list", {}, {}, {}, {}},
      {"two adjacent cores give one core", {{5, 6, 1}, {5, 7, 1}}, {{last(5), last(7)}}, {}, {}},
      {"a diagonal neighbour joins", {{5, 6, 1}, {6, 7, 1}}, {{last(6), last(7)}}, {}, {}},
      {"two blocks apart stay apart",
       {{5, 6, 2}, {7, 6, 2}},
       {},
       {},
       {{last(5), last(6)}, {last(7), last(6)}}},
      {"a core beside a delta is dropped", {{5, 6, 1}, {6, 6, 3}}, {}, {}, {}},
      {"kind 0 is dropped", {{5, 6, 0}, {6, 6, 0}}, {}, {}, {}},
      // A (2, 2), D (4, 4), B (3, 3): B joins A; D, listed before B, touches only B.
      {"one pass in list order",
       {{2, 2, 1}, {4, 4, 1}, {3, 3, 1}},
       {{last(3), last(3)}, {last(4), last(4)}},
       {},
       {}},
      // The dropped group {A, B} keeps B, so D starts its own group rather than joining B.
      {"dropped members are grouped",
       {{2, 2, 1}, {4, 4, 3}, {3, 3, 3}},
       {},
       {{last(4), last(4)}},
       {}},
      {"groups form in list order and land by kind",
       {{9, 9, 3}, {2, 2, 1}, {10, 10, 3}},
       {{last(2), last(2)}},
       {{last(10), last(10)}},
       {}},
  };
  for (const Case& c : cases) {
    const Refined refined = Refine(half, c.points);
    EXPECT_EQ(Entries(refined.cores), c.cores) << c.name;
    EXPECT_EQ(Entries(refined.deltas), c.deltas) << c.name;
    EXPECT_EQ(Entries(refined.others), c.others) << c.name;
  }
}

TEST(MergeSingularPoints, CoresThenDeltasThenOthersUpToEight) {
  PixelPointList cores{};
  PixelPointList deltas{};
  PixelPointList others{};
  for (uint16_t i = 0; i < 5; ++i)
    cores.entries[cores.count++] = {static_cast<uint16_t>(10 + i), 1};
  for (uint16_t i = 0; i < 5; ++i)
    deltas.entries[deltas.count++] = {static_cast<uint16_t>(20 + i), 3};
  for (uint16_t i = 0; i < 2; ++i)
    others.entries[others.count++] = {static_cast<uint16_t>(30 + i), 2};
  RefinedPointList merged{};
  merged.count = 3;
  MergeSingularPoints(merged, cores, deltas, others);
  ASSERT_EQ(merged.count, 8);
  const std::array<uint16_t, 8> columns = {10, 11, 12, 13, 14, 20, 21, 22};
  const std::array<uint16_t, 8> rows = {1, 1, 1, 1, 1, 3, 3, 3};
  EXPECT_EQ(merged.columns, columns);
  EXPECT_EQ(merged.rows, rows);

  cores.count = 0;
  deltas.count = 1;
  MergeSingularPoints(merged, cores, deltas, others);
  ASSERT_EQ(merged.count, 3);
  EXPECT_EQ(merged.columns[0], 20);
  EXPECT_EQ(merged.columns[1], 30);
  EXPECT_EQ(merged.rows[2], 2);
}

TEST(RefineSingularPoints, MatchesTheReference) {
  std::mt19937 random(14);
  for (int round = 0; round < 40; ++round) {
    HalfPlane half;
    // Smooth fields with noise and random fields, so that both ties and clear peaks occur.
    for (int v = 0; v < kHalfHeight; ++v) {
      for (int u = 0; u < kHalfWidth; ++u) {
        const int level =
            round % 2 == 0 ? (u * (round + 1) + v * 3) / 8 : static_cast<int>(random());
        half[v * kHalfWidth + u] = static_cast<uint8_t>(level + (random() % 4 == 0 ? 0x80 : 0));
      }
    }
    std::vector<Coarse> points;
    const int count = 1 + static_cast<int>(random() % 32);
    for (int i = 0; i < count; ++i) {
      points.push_back({static_cast<uint16_t>(2 + random() % 12),
                        static_cast<uint16_t>(2 + random() % 14),
                        static_cast<uint16_t>(random() % 4)});
    }
    const SingularPointList list = ListOf(points);
    Refined fast;
    Refined slow;
    RefineSingularPoints(half, list, fast.cores, fast.deltas, fast.others);
    reference::RefineSingularPoints(half, list, slow.cores, slow.deltas, slow.others);
    for (const auto& [a, b] :
         {std::pair{&fast.cores, &slow.cores}, std::pair{&fast.deltas, &slow.deltas},
          std::pair{&fast.others, &slow.others}}) {
      ASSERT_EQ(std::memcmp(a, b, sizeof(PixelPointList)), 0) << round;
    }
  }
}

}  // namespace
}  // namespace oru::extract
