#include "match/pair_votes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "match/turn_points.h"
#include "tests/match/reference/reference_matcher.h"

namespace oru::match {
namespace {

// Lists inside and outside the data model, crowded or not, with directions across 0 and 360 so
// that turns wrap the relative directions.
MatchList RandomList(std::mt19937& random, int round) {
  const bool outside_model = round % 3 == 0;
  const int span = round % 2 == 0 ? 200 : 40;
  MatchList list;
  list.count = static_cast<uint16_t>(1 + random() % kMaxMinutiae);
  for (int k = 0; k < list.count; ++k) {
    list.minutiae[k] = outside_model ? MatchMinutia{static_cast<int16_t>(random() % 512),
                                                    static_cast<int16_t>(random() % 512),
                                                    static_cast<int16_t>(random() % 4),
                                                    static_cast<int16_t>(random() % 512)}
                                     : MatchMinutia{static_cast<int16_t>(40 + random() % span),
                                                    static_cast<int16_t>(30 + random() % span),
                                                    static_cast<int16_t>(1 + random() % 2),
                                                    static_cast<int16_t>(1 + random() % 360)};
  }
  return list;
}

// At every looked-up slot the index holds exactly the minutiae whose plain-model grid has the
// code, on every instruction set; every other entry keeps what it held.
TEST(PairVotes, LookedUpSlotsHoldThePlainModelsGrids) {
  constexpr ReferenceMinutiaSet kUntouched = 0x5A5A'5A5A'5A5A'5A5Aull;
  std::mt19937 random(11);
  auto index = std::make_unique<NeighbourhoodIndex>();
  for (int round = 0; round < 90; ++round) {
    const MatchList list = RandomList(random, round);
    std::vector<ReferenceMinutiaSet> expected(kNeighbourhoodCodes, 0);
    std::vector<int> marked;
    for (int i = 0; i < list.count; ++i) {
      const std::vector<uint8_t> grid = reference::ReferenceGrid(list, i);
      for (int code = 0; code < kNeighbourhoodCodes; ++code) {
        if (grid[code] == 0) continue;
        if (expected[IndexSlot(code)] == 0) marked.push_back(IndexSlot(code));
        expected[IndexSlot(code)] |= ReferenceMinutiaSet{1} << i;
      }
    }
    // Slots a grid marks, any slots, and repeats.
    NeighbourCodes slots;
    std::array<uint8_t, kMaxMinutiae> code_counts{};
    const int second_count = 1 + static_cast<int>(random() % kMaxMinutiae);
    std::vector<bool> looked_up(kNeighbourhoodCodes, false);
    for (int j = 0; j < second_count; ++j) {
      code_counts[j] = static_cast<uint8_t>(random() % (kMaxCodes + 1));
      for (int k = 0; k < code_counts[j]; ++k) {
        const bool from_grid = !marked.empty() && random() % 3 != 0;
        slots[j][k] = static_cast<uint16_t>(from_grid ? marked[random() % marked.size()]
                                                      : random() % kNeighbourhoodCodes);
        looked_up[slots[j][k]] = true;
      }
    }
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      index->fill(kUntouched);
      BuildPairVotes(list, ColumnsOf(list), slots, code_counts, second_count, *index,
                     static_cast<Isa>(isa));
      for (int slot = 0; slot < kNeighbourhoodCodes; ++slot) {
        ASSERT_EQ((*index)[slot], looked_up[slot] ? expected[slot] : kUntouched)
            << "round " << round << " slot " << slot << " isa " << isa;
      }
    }
  }
}

}  // namespace
}  // namespace oru::match
