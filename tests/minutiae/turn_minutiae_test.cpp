#include "minutiae/turn_minutiae.h"

#include <gtest/gtest.h>

namespace oru::minutiae {
namespace {

TEST(TurnMinutiae, HalfTurnOfPositionAndDirection) {
  struct Case {
    Minutia before;
    Minutia after;
  };
  const Case cases[] = {
      {{3, 3, kRidgeEnding, 0}, {292, 252, kRidgeEnding, 180}},
      {{292, 252, kBifurcation, 180}, {3, 3, kBifurcation, 360}},
      {{100, 200, kRidgeEnding, 181}, {195, 55, kRidgeEnding, 1}},
      {{147, 127, kRidgeEnding, 359}, {148, 128, kRidgeEnding, 179}},
      {{10, 20, kBifurcation, 90}, {285, 235, kBifurcation, 270}},
  };
  MinutiaList list{};
  for (const Case& c : cases) list.entries[list.count++] = c.before;
  list.entries[list.count] = {1, 2, 3, 4};  // beyond the count: untouched
  TurnMinutiae(list);
  for (int i = 0; i < list.count; ++i) {
    const Minutia& turned = list.entries[i];
    EXPECT_EQ(turned.row, cases[i].after.row) << i;
    EXPECT_EQ(turned.column, cases[i].after.column) << i;
    EXPECT_EQ(turned.kind, cases[i].after.kind) << i;
    EXPECT_EQ(turned.direction, cases[i].after.direction) << i;
  }
  EXPECT_EQ(list.entries[list.count].row, 1);
  EXPECT_EQ(list.entries[list.count].direction, 4);
}

TEST(TurnMinutiae, EmptyListAndOversizedCount) {
  MinutiaList empty{};
  empty.entries[0] = {5, 6, kRidgeEnding, 7};
  TurnMinutiae(empty);
  EXPECT_EQ(empty.entries[0].row, 5);
  // A count beyond the list's room turns only the entries that exist.
  MinutiaList full{};
  full.count = 1000;
  TurnMinutiae(full);
  EXPECT_EQ(full.entries[41].row, 295);
}

}  // namespace
}  // namespace oru::minutiae
