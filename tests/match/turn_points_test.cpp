#include "match/turn_points.h"

#include <gtest/gtest.h>

#include <random>

#include "match/match_tables.h"
#include "match/region_mask.h"

namespace oru::match {
namespace {

// Every instruction set the processor runs turns and tests points as the one-point model does:
// points and seeds over the whole decoded range, every turn, masks with holes.
TEST(TurnPoints, EveryInstructionSetAgreesWithThePointModel) {
  std::mt19937 random(5);
  for (int round = 0; round < 3'000; ++round) {
    MatchList list;
    list.count = static_cast<uint16_t>(1 + random() % kMaxMinutiae);
    for (int k = 0; k < list.count; ++k) {
      const int span = round % 2 == 0 ? 512 : 300;
      list.minutiae[k] = {static_cast<int16_t>(random() % span),
                          static_cast<int16_t>(random() % span), 1,
                          static_cast<int16_t>(random() % 512)};
    }
    RegionMask mask;
    for (uint32_t& row : mask) row = static_cast<uint32_t>(random()) | (round % 3 == 0 ? ~0u : 0u);
    const int phi = static_cast<int>(random() % 720) - 360;
    const Q9Turn q9 = Q9CosSin(phi < 0 ? phi + 360 : phi);
    const PointTurn turn{phi,
                         q9.c9,
                         round % 5 == 0 ? -q9.s9 : q9.s9,
                         static_cast<int32_t>(random() % 512),
                         static_cast<int32_t>(random() % 512),
                         static_cast<int32_t>(random() % 512),
                         static_cast<int32_t>(random() % 512)};
    const int skip = static_cast<int>(random() % (list.count + 1));

    uint64_t expected_inside = 0;
    TurnedColumns expected{};
    for (int k = 0; k < list.count; ++k) {
      const int32_t dx = list.minutiae[k].x - turn.from_x;
      const int32_t dy = list.minutiae[k].y - turn.from_y;
      expected.y[k] =
          static_cast<int32_t>(ShiftRightArith(turn.s9 * dx + turn.c9 * dy, 9)) + turn.to_y;
      expected.x[k] =
          static_cast<int32_t>(ShiftRightArith(turn.c9 * dx - turn.s9 * dy, 9)) + turn.to_x;
      int direction = list.minutiae[k].direction + turn.phi;
      if (direction < 0) direction += 360;
      if (direction >= 360) direction -= 360;
      expected.direction[k] = direction;
      if (k != skip && InsideRegion(mask, expected.y[k], expected.x[k])) {
        expected_inside |= uint64_t{1} << k;
      }
    }
    const MinutiaColumns columns = ColumnsOf(list);
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      TurnedColumns turned{};
      ASSERT_EQ(TurnPoints(columns, list.count, turn, mask, skip, turned, static_cast<Isa>(isa)),
                expected_inside)
          << "round " << round << " isa " << isa;
      for (int k = 0; k < list.count; ++k) {
        ASSERT_EQ(turned.y[k], expected.y[k]) << round << " isa " << isa << " minutia " << k;
        ASSERT_EQ(turned.x[k], expected.x[k]) << round << " isa " << isa << " minutia " << k;
        ASSERT_EQ(turned.direction[k], expected.direction[k]) << round << " isa " << isa;
      }
    }
  }
}

TEST(DistancesWithin, EveryInstructionSetAgreesWithThePlainSum) {
  std::mt19937 random(8);
  for (int round = 0; round < 2'000; ++round) {
    MatchList list;
    list.count = static_cast<uint16_t>(1 + random() % kMaxMinutiae);
    for (int k = 0; k < list.count; ++k) {
      list.minutiae[k] = {static_cast<int16_t>(random() % 512),
                          static_cast<int16_t>(random() % 512), 1, 1};
    }
    const int32_t y = static_cast<int32_t>(random() % 512),
                  x = static_cast<int32_t>(random() % 512);
    const int32_t radius = round % 4 == 0 ? 9'801 : static_cast<int32_t>(random() % 200'000);
    uint64_t expected_within = 0;
    std::array<int32_t, kColumnLength> expected{};
    for (int k = 0; k < list.count; ++k) {
      const int32_t dy = list.minutiae[k].y - y, dx = list.minutiae[k].x - x;
      expected[k] = dy * dy + dx * dx;
      if (expected[k] <= radius) expected_within |= uint64_t{1} << k;
    }
    const MinutiaColumns columns = ColumnsOf(list);
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      std::array<int32_t, kColumnLength> distances{};
      ASSERT_EQ(
          DistancesWithin(columns, list.count, y, x, radius, distances, static_cast<Isa>(isa)),
          expected_within)
          << round << " isa " << isa;
      for (int k = 0; k < list.count; ++k) ASSERT_EQ(distances[k], expected[k]) << round;
    }
  }
}

}  // namespace
}  // namespace oru::match
