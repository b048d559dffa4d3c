/*
 * Checks BuildPairVotes, which fills just those index slots that a second list's codes will look
 * up and counts neighbours along the way. For each random list the expected entries come from the
 * plain model's grids, and the slots to look up are drawn at random with repeats. Every
 * instruction set then starts from an index full of a marker value, so a missed slot, a wrong bit
 * and a stray write all show.
 */
#include "match/pair_votes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "match/neighbour_count.h"
#include "match/turn_points.h"
#include "tests/match/match_test_util.h"
#include "tests/match/reference/reference_matcher.h"

namespace oru::match {
namespace {

// At every looked-up slot the index holds exactly the minutiae whose plain-model grid has the
// code, on every instruction set; every other entry keeps what it held; the neighbour counts are
// CountNeighbours'.
TEST(PairVotes, LookedUpSlotsHoldThePlainModelsGrids) {
  // Neither all zeros nor all ones, so a slot that was cleared or completely filled differs from
  // one left alone.
  constexpr ReferenceMinutiaSet kUntouched = 0x5A5A'5A5A'5A5A'5A5Aull;
  std::mt19937 random(11);
  auto index = std::make_unique<NeighbourhoodIndex>();
  for (int round = 0; round < 90; ++round) {
    const MatchList list = testing::RandomKernelList(random, round);
    std::vector<ReferenceMinutiaSet> expected(kNeighbourhoodCodes, 0);
    std::vector<int> marked;
    for (int i = 0; i < list.count; ++i) {
      const std::vector<uint8_t> grid = reference::ReferenceGrid(list, i);
      for (int code = 0; code < kNeighbourhoodCodes; ++code) {
        if (grid[code] == 0) continue;
        // Tested before the bit is set, so each slot enters `marked` once, however many minutiae
        // share it.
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
        // Two draws in three take a slot that some grid marks; purely random slots would often be
        // empty and compare 0 with 0.
        const bool from_grid = !marked.empty() && random() % 3 != 0;
        slots[j][k] = static_cast<uint16_t>(from_grid ? marked[random() % marked.size()]
                                                      : random() % kNeighbourhoodCodes);
        looked_up[slots[j][k]] = true;
      }
    }
    const NeighbourCounts expected_counts = CountNeighbours(list);
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      index->fill(kUntouched);
      NeighbourCounts counts{};
      BuildPairVotes(list, ColumnsOf(list), slots, code_counts, second_count, *index, counts,
                     static_cast<Isa>(isa));
      for (int i = 0; i < list.count; ++i) {
        ASSERT_EQ(counts[i], expected_counts[i]) << "round " << round << " minutia " << i;
      }
      for (int slot = 0; slot < kNeighbourhoodCodes; ++slot) {
        ASSERT_EQ((*index)[slot], looked_up[slot] ? expected[slot] : kUntouched)
            << "round " << round << " slot " << slot << " isa " << isa;
      }
    }
  }
}

}  // namespace
}  // namespace oru::match
