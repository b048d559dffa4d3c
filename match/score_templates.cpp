#include "match/score_templates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>

#include "base/int_math.h"
#include "match/aligned_pairs.h"
#include "match/match_tables.h"
#include "match/region_mask.h"
#include "match/turn_points.h"
#include "template/feature_template.h"

namespace oru::match {

namespace {

// One degree as a 32-bit fraction of a turn; 360 degrees fall 256 short of 2^32.
constexpr uint32_t kDegreeFraction = 11'930'464;
constexpr int kMaxCandidates = kMaxCandidatePairs;
constexpr int kMaxSeeds = 6;
constexpr int kMaxPairs = 200;
constexpr int kMinimumCandidates = 4;
constexpr int32_t kAgreeDistanceSquared = 324;
constexpr int kAgreeDirection = 16;
constexpr int kUnpairedWeight = 10;
// Decoded kinds keep the template's kind bits, so a table by kind tells equal kinds apart exactly.
constexpr std::size_t kKinds = templates::kKindBits + 1;

std::size_t KindIndex(const MatchMinutia& minutia) {
  return static_cast<uint32_t>(minutia.kind) & templates::kKindBits;
}
// The alignment score's weights: each unpaired total counts at least kMinimumUnpaired, the
// coverage terms divide by at least kCoverageFloor, and an alignment of fewer than kFullPairs
// pairs keeps that share of its score.
constexpr int32_t kMinimumUnpaired = 10;
constexpr int32_t kCoverageWeight = 32;
constexpr int32_t kCoverageFloor = 50;
constexpr int kFullPairs = 4;
constexpr int32_t kScoreDivisor = 4;
// The quick mode counts its unpaired Q minutiae this many times over, and re-scores with the R
// side's coverage the alignments that reach kRescoreThreshold.
constexpr int32_t kQuickUnpairedFactor = 2;
constexpr int32_t kRescoreThreshold = 10;
// An alignment is scored when at least kMinimumInside minutiae of each side and one in
// kInsideShare of the R side turned inside the other's region, or one in kInsideShare of Q's.
constexpr int kMinimumInside = 3;
constexpr int kInsideShare = 4;
// A pair at no distance and no direction difference, of equal kinds: the most a pair scores when
// no direction lies above kInModelDirection. Larger directions turn past a full turn and fold
// to differences down to kFoldedLeast, which score more.
constexpr int32_t kBestPairScore = kPairBase + kSameKindBonus;
constexpr int kInModelDirection = 360;
constexpr int kFoldedLeast = 360 - static_cast<int>(templates::kNineBits);
constexpr int32_t kBestDecodedPairScore = PairScore(0, kFoldedLeast, true);
// A matching keeps at most one pair per minutia.
constexpr int32_t kMostPairSum = kMaxMinutiae * kBestDecodedPairScore;

using VoteTable = std::array<std::array<uint8_t, kMaxCodes>, 15>;

// Votes a candidate pair needs, by the R minutia's neighbour count and the Q minutia's code count.
constexpr VoteTable kFullVoteTable{{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 2},
    {1, 1, 1, 1, 1, 1, 2, 2},
    {1, 1, 1, 1, 1, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
}};

constexpr VoteTable kQuickVoteTable{{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 2, 2, 2, 2, 2, 2},
    {1, 1, 2, 2, 2, 2, 2, 2},
    {1, 1, 2, 2, 2, 2, 2, 3},
    {1, 1, 2, 2, 2, 2, 2, 3},
    {1, 1, 2, 2, 2, 2, 3, 3},
    {1, 1, 2, 2, 2, 2, 3, 3},
    {1, 1, 2, 2, 2, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 3, 3, 3, 3},
}};

constexpr std::array<int, 3> kFullVariants{-3, 0, 3};
constexpr std::array<int, 1> kQuickVariants{0};

// A seed's rank: its votes above the two every seed has, then its place in list order (R
// minutiae from the last, for each the Q minutiae from the last), so that the higher key ranks
// first and no two keys are equal.
constexpr int kMinimumSeedVotes = 2;
constexpr int kPairBits = 6;
constexpr uint16_t kPairMask = (1u << kPairBits) - 1;
constexpr int kVoteShift = 2 * kPairBits;
static_assert(kMaxMinutiae <= (1 << kPairBits) &&
              ((kMaxCodes - kMinimumSeedVotes) << kVoteShift) <= 0x7FFF);

// The bit past every R minutia.
constexpr ReferenceMinutiaSet kNoReferenceMinutia = ReferenceMinutiaSet{1} << kMaxMinutiae;

constexpr uint16_t PairKey(int i, int j) { return static_cast<uint16_t>(i << kPairBits | j); }

// Candidates in list order (R minutiae from the last, for each the Q minutiae from the last) as
// one Q-minutia set per R minutia, and the keys of those of them that may seed an alignment (two
// or more votes, equal kinds), in no particular order.
struct CandidateList {
  int count = 0;
  // Past the last R minutia, an entry that takes the writes for Q minutiae without candidates.
  std::array<uint64_t, kMaxMinutiae + 1> seconds_of{};
  uint64_t rows = 0;     // bit i: seconds_of[i] is not empty
  uint64_t columns = 0;  // the union of seconds_of
  // The R and Q minutiae of any pair that would be a candidate under the wider vote needs given
  // to CollectCandidates (these rows and columns when none were given), before the list's limit.
  uint64_t wider_rows = 0;
  uint64_t wider_columns = 0;
  // Room for every pair, seed or not: the list of keys is written without a test per pair.
  std::array<uint16_t, kMaxMinutiae * kMaxMinutiae> seed_keys;
  int seed_count = 0;
};

struct Seed {
  int i;
  int j;
  uint32_t score;
};

struct SeedList {
  std::array<Seed, kMaxSeeds> entries;
  int count = 0;
};

struct MinutiaPair {
  int16_t i;
  int16_t j;
  int16_t pair_score;
  int16_t near_score;
};

// A turn by phi degrees as Q9 cosine and sine.
struct Turn {
  int phi;
  int32_t c9;
  int32_t s9;
};

Turn MakeTurn(int phi) {
  const Q9Turn q9 = Q9CosSin(phi);
  return Turn{phi, q9.c9, q9.s9};
}

int32_t DistanceSquared(int32_t y0, int32_t x0, int32_t y1, int32_t x1) {
  return (y0 - y1) * (y0 - y1) + (x0 - x1) * (x0 - x1);
}

int NormalisedDirection(int direction) {
  if (direction < 0) direction += 360;
  if (direction >= 360) direction -= 360;
  return direction;
}

uint32_t TurnFraction(int direction) {
  return WrapU32(static_cast<int64_t>(direction) * kDegreeFraction);
}

// Whether every entry of a vote table asks for one, two or three votes, which is all that
// VoteNeeds can express.
constexpr bool NeedsOneToThree(const VoteTable& table) {
  for (const auto& row : table) {
    for (uint8_t need : row) {
      if (need < 1 || need > 3) return false;
    }
  }
  return true;
}
static_assert(NeedsOneToThree(kFullVoteTable) && NeedsOneToThree(kQuickVoteTable));

VoteNeeds NeedsOf(const VoteTable& table, const NeighbourCounts& counts, int reference_count) {
  VoteNeeds needs;
  for (int i = 0; i < reference_count; ++i) {
    const ReferenceMinutiaSet minutia = ReferenceMinutiaSet{1} << i;
    for (int n = 0; n < kMaxCodes; ++n) {
      const int need = table[counts[i]][n];
      if (need >= 2) needs.two_or_more[n] |= minutia;
      if (need >= 3) needs.three_or_more[n] |= minutia;
    }
  }
  return needs;
}

struct SumAndCarry {
  uint64_t sum;
  uint64_t carry;
};

// Three sets added bit by bit: the sum bit and the carry bit of each position.
ORU_KERNEL_INLINE SumAndCarry AddThree(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t a_or_b = a ^ b;
  return SumAndCarry{a_or_b ^ c, (a & b) | (a_or_b & c)};
}

// The vote count of every Q minutia, what it reads (by code slot, then by Q minutia) and what it
// writes, in one record, so that one loop over the Q minutiae counts them in vectors.
struct SecondVotes {
  // Entry [k][j]: the R minutiae whose grids hold code slot k of Q minutia j, and bit k of
  // used[j] set when that slot holds a code (the others are looked up but count nothing).
  std::array<std::array<ReferenceMinutiaSet, kMaxMinutiae>, kMaxCodes> voters;
  std::array<uint64_t, kMaxMinutiae> used;
  // The needs for Q minutia j's code count, and the wider needs (none asked when there are none).
  std::array<ReferenceMinutiaSet, kMaxMinutiae> two_or_more;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> three_or_more;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> wider_two_or_more;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> wider_three_or_more;
  // The votes of every R minutia for Q minutia j, exactly, as bit planes (R minutia i has ones +
  // 2 twos + 4 fours + 8 eights votes, each term its bit i), and the R minutiae whose votes reach
  // their needs and the wider needs.
  std::array<ReferenceMinutiaSet, kMaxMinutiae> ones;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> twos;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> fours;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> eights;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> pass;
  std::array<ReferenceMinutiaSet, kMaxMinutiae> wider_pass;

  ReferenceMinutiaSet AtLeastTwo(int j) const { return twos[j] | fours[j] | eights[j]; }
  int VotesOf(int i, int j) const {
    return static_cast<int>(((ones[j] >> i) & 1u) | ((twos[j] >> i) & 1u) << 1 |
                            ((fours[j] >> i) & 1u) << 2 | ((eights[j] >> i) & 1u) << 3);
  }
};

// Counts the eight voter sets of each of the first `count` Q minutiae with a tree of adders,
// without a branch, and tests the needs (the wider ones kept only under `wider_mask`).
ORU_KERNEL_INLINE void CountSecondVotes(SecondVotes& votes, int count,
                                        ReferenceMinutiaSet wider_mask) {
  for (int j = 0; j < count; ++j) {
    std::array<ReferenceMinutiaSet, kMaxCodes> v;
    for (int k = 0; k < kMaxCodes; ++k) {
      v[k] = votes.voters[k][j] & (0 - ((votes.used[j] >> k) & 1u));
    }
    const SumAndCarry first = AddThree(v[0], v[1], v[2]);
    const SumAndCarry second = AddThree(v[3], v[4], v[5]);
    const SumAndCarry third = AddThree(first.sum, second.sum, v[6]);
    const SumAndCarry pairs = AddThree(first.carry, second.carry, third.carry);
    const uint64_t last_carry = third.sum & v[7];
    const uint64_t pairs_carry = pairs.sum & last_carry;
    const uint64_t ones = third.sum ^ v[7];
    const uint64_t twos = pairs.sum ^ last_carry;
    const uint64_t fours = pairs.carry ^ pairs_carry;
    const uint64_t eights = pairs.carry & pairs_carry;
    votes.ones[j] = ones;
    votes.twos[j] = twos;
    votes.fours[j] = fours;
    votes.eights[j] = eights;
    const uint64_t at_least_one = ones | twos | fours | eights;
    const uint64_t at_least_two = twos | fours | eights;
    const uint64_t at_least_three = (ones & twos) | fours | eights;
    votes.pass[j] = at_least_one & ~(votes.two_or_more[j] & ~at_least_two) &
                    ~(votes.three_or_more[j] & ~at_least_three);
    votes.wider_pass[j] = wider_mask & at_least_one &
                          ~(votes.wider_two_or_more[j] & ~at_least_two) &
                          ~(votes.wider_three_or_more[j] & ~at_least_three);
  }
}

void CountSecondVotesPlain(SecondVotes& votes, int count, ReferenceMinutiaSet wider_mask) {
  CountSecondVotes(votes, count, wider_mask);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void CountSecondVotesSse2(SecondVotes& votes, int count,
                                          ReferenceMinutiaSet wider_mask) {
  CountSecondVotes(votes, count, wider_mask);
}

ORU_TARGET_AVX2 void CountSecondVotesAvx2(SecondVotes& votes, int count,
                                          ReferenceMinutiaSet wider_mask) {
  CountSecondVotes(votes, count, wider_mask);
}
#endif

void CountSecondVotes(SecondVotes& votes, int count, ReferenceMinutiaSet wider_mask, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return CountSecondVotesAvx2(votes, count, wider_mask);
  if (isa == Isa::kSse2) return CountSecondVotesSse2(votes, count, wider_mask);
#endif
  (void)isa;
  CountSecondVotesPlain(votes, count, wider_mask);
}

// The R minutiae whose direction lies within `limit` of Q's direction `q_fraction`.
ReferenceMinutiaSet WithinRotation(const std::array<uint32_t, kMaxMinutiae>& r_fractions,
                                   int reference_count, uint32_t q_fraction, int32_t limit) {
  ReferenceMinutiaSet within = 0;
  for (int i = 0; i < reference_count; ++i) {
    const int32_t difference = Wrap32(static_cast<int64_t>(q_fraction) - r_fractions[i]);
    if (difference >= -limit && difference <= limit) within |= ReferenceMinutiaSet{1} << i;
  }
  return within;
}

// Cuts the list at kMaxCandidates in list order: only the highest Q minutiae of the last row that
// fits stay. Returns the key of the last pair kept, below which no pair is on the list.
uint16_t KeepFirstCandidates(CandidateList& candidates, int reference_count) {
  int count = 0;
  uint16_t last_kept = 0;
  candidates.rows = 0;
  candidates.columns = 0;
  for (int i = reference_count - 1; i >= 0; --i) {
    uint64_t seconds = candidates.seconds_of[i];
    if (count == kMaxCandidates) seconds = 0;
    for (int excess = count + std::popcount(seconds) - kMaxCandidates; excess > 0; --excess) {
      seconds &= seconds - 1;
    }
    candidates.seconds_of[i] = seconds;
    if (seconds == 0) continue;
    count += std::popcount(seconds);
    candidates.rows |= uint64_t{1} << i;
    candidates.columns |= seconds;
    last_kept = PairKey(i, std::countr_zero(seconds));
  }
  return last_kept;
}

// Every pair (i, j) whose votes reach its need, R minutiae from the last, and for each the Q
// minutiae from the last; at most kMaxCandidates. With `wider` needs, also the minutiae of the
// pairs that would pass those.
CandidateList CollectCandidates(const PreparedReference& reference, const PreparedSecond& second,
                                uint16_t max_rotation, const VoteNeeds& needs,
                                const VoteNeeds* wider) {
  const MatchList& r = reference.minutiae;
  const MatchList& q = second.minutiae;
  const bool limited = max_rotation < 180;
  const int32_t limit = limited ? static_cast<int32_t>(max_rotation * kDegreeFraction) : 0;
  std::array<uint32_t, kMaxMinutiae> r_fractions;
  if (limited) {
    for (int i = 0; i < r.count; ++i) r_fractions[i] = TurnFraction(r.minutiae[i].direction);
  }

  SecondVotes votes;
  const VoteNeeds& wider_needs = wider ? *wider : needs;
  for (int j = 0; j < q.count; ++j) {
    const MinutiaCodes& slots = second.code_slots[j];
    const int code_count = second.code_counts[j];
    for (int k = 0; k < kMaxCodes; ++k) votes.voters[k][j] = reference.index[slots[k]];
    votes.used[j] = (uint64_t{1} << code_count) - 1;
    // A Q minutia without codes has no votes, so any row of needs leaves it without candidates.
    const int row = (code_count + kMaxCodes - 1) % kMaxCodes;
    votes.two_or_more[j] = needs.two_or_more[row];
    votes.three_or_more[j] = needs.three_or_more[row];
    votes.wider_two_or_more[j] = wider_needs.two_or_more[row];
    votes.wider_three_or_more[j] = wider_needs.three_or_more[row];
  }
  CountSecondVotes(votes, q.count, wider ? ~ReferenceMinutiaSet{0} : 0, ActiveIsa());

  CandidateList candidates;
  int total = 0;
  int seed_count = 0;
  uint64_t rows = 0, columns = 0;
  uint64_t wider_rows = 0, wider_columns = 0;
  for (int j = 0; j < q.count; ++j) {
    ReferenceMinutiaSet pass = votes.pass[j];
    ReferenceMinutiaSet wider_pass = votes.wider_pass[j];
    if (limited && (pass | wider_pass) != 0) {
      const ReferenceMinutiaSet within =
          WithinRotation(r_fractions, r.count, TurnFraction(q.minutiae[j].direction), limit);
      pass &= within;
      wider_pass &= within;
    }
    const uint64_t column = uint64_t{1} << j;
    rows |= pass;
    columns |= uint64_t{pass != 0} << j;
    wider_rows |= wider_pass;
    wider_columns |= uint64_t{wider_pass != 0} << j;
    const ReferenceMinutiaSet seeds =
        pass & votes.AtLeastTwo(j) & reference.by_kind[KindIndex(q.minutiae[j])];
    // Most Q minutiae have no candidate or one, so the loop always runs once, for a minutia
    // without candidates on the entry past the last R minutia: its end is then rarely mispredicted.
    // Every pair's key is written and only a seed's is kept.
    do {
      const int i = std::countr_zero(pass | kNoReferenceMinutia);
      candidates.seconds_of[i] |= column;
      candidates.seed_keys[seed_count] = PairKey(i, j);
      seed_count += static_cast<int>((seeds >> i) & 1u);
      total += static_cast<int>(pass != 0);
      pass &= pass - 1;
    } while (pass != 0);
  }

  candidates.count = std::min(total, kMaxCandidates);
  uint16_t last_kept = 0;
  if (total > kMaxCandidates) {
    last_kept = KeepFirstCandidates(candidates, r.count);
  } else {
    candidates.rows = rows;
    candidates.columns = columns;
  }
  int kept = 0;
  for (int s = 0; s < seed_count; ++s) {
    const uint16_t pair = candidates.seed_keys[s];
    const int pair_votes = votes.VotesOf(pair >> kPairBits, pair & kPairMask);
    candidates.seed_keys[kept] =
        static_cast<uint16_t>((pair_votes - kMinimumSeedVotes) << kVoteShift | pair);
    kept += static_cast<int>(pair >= last_kept);
  }
  candidates.seed_count = kept;
  candidates.wider_rows = wider ? wider_rows : candidates.rows;
  candidates.wider_columns = wider ? wider_columns : candidates.columns;
  return candidates;
}

// The strongest candidates of equal kinds with at least two votes, most votes first, the earlier
// in list order among equals: the highest keys, each found as the highest below the one before, in
// a pass without branches that vectorises.
SeedList ChooseSeeds(const CandidateList& candidates) {
  SeedList seeds;
  seeds.count = std::min(kMaxSeeds, candidates.seed_count);
  auto below = std::numeric_limits<int16_t>::max();
  for (int s = 0; s < seeds.count; ++s) {
    int16_t best = -1;
    for (int k = 0; k < candidates.seed_count; ++k) {
      const auto key = static_cast<int16_t>(candidates.seed_keys[k]);
      best = std::max(best, key < below ? key : int16_t{-1});
    }
    below = best;
    seeds.entries[s] = Seed{(best >> kPairBits) & kPairMask, best & kPairMask, 0};
  }
  return seeds;
}

// The score of an alignment from its pair and near-pair score sums, the weights of its unpaired
// minutiae (all, and those near the seed) and the number of pairs it kept.
int32_t FormulaScore(int32_t pair_sum, int32_t near_sum, int32_t unpaired_weight,
                     int32_t unpaired_near_weight, int kept) {
  unpaired_weight = std::max(unpaired_weight, kMinimumUnpaired);
  unpaired_near_weight = std::max(unpaired_near_weight, kMinimumUnpaired);
  int32_t score = near_sum * near_sum / (near_sum + unpaired_near_weight) +
                  pair_sum * pair_sum / (unpaired_weight + pair_sum) +
                  kCoverageWeight * pair_sum / std::max(unpaired_weight, kCoverageFloor) +
                  kCoverageWeight * near_sum / std::max(unpaired_near_weight, kCoverageFloor);
  if (kept < kFullPairs) score = kept * score / kFullPairs;
  return score / kScoreDivisor;
}

// No score under the wider needs' candidates can exceed this. An alignment pairs minutiae only
// along candidates, one pair per R and per Q minutia and never the seed's own two, so it keeps
// fewer pairs than either side has candidate minutiae, each scoring at most best_pair_score;
// FormulaScore grows with both pair sums and shrinks with the unpaired weights, which count as
// kMinimumUnpaired at least. The combined score is at most the best seed's.
int32_t ScoreCeiling(const CandidateList& candidates, int32_t best_pair_score) {
  const int pairs =
      std::min(std::popcount(candidates.wider_rows), std::popcount(candidates.wider_columns)) - 1;
  const int32_t most = best_pair_score * std::max(pairs, 0);
  return FormulaScore(most, most, 0, 0, kFullPairs);
}

// The most any pair of the two templates can score.
int32_t BestPairScore(const MinutiaColumns& r, const MinutiaColumns& q) {
  int32_t most = 0;
  for (int k = 0; k < kColumnLength; ++k) most = std::max({most, r.direction[k], q.direction[k]});
  return most <= kInModelDirection ? kBestPairScore : kBestDecodedPairScore;
}

// Every pair that is a quick candidate is a full one, so the full mode's candidates bound the
// scores of both modes.
constexpr bool NeedsNoMore(const VoteTable& fewer, const VoteTable& more) {
  for (std::size_t row = 0; row < fewer.size(); ++row) {
    for (std::size_t column = 0; column < fewer[row].size(); ++column) {
      if (fewer[row][column] > more[row][column]) return false;
    }
  }
  return true;
}
static_assert(NeedsNoMore(kFullVoteTable, kQuickVoteTable));

class Alignment {
 public:
  Alignment(const PreparedReference& reference, const PreparedSecond& second,
            const CandidatePairs& candidates, ScoreMode mode)
      : r_(reference.minutiae),
        q_(second.minutiae),
        r_columns_(reference.columns),
        q_columns_(second.columns),
        r_mask_(reference.region_mask),
        q_mask_(second.region_mask),
        candidates_(candidates),
        mode_(mode),
        tolerance_(mode == ScoreMode::kFull ? 12 : 13),
        isa_(ActiveIsa()) {}

  // Whether the alignment of seed (i0, j0) turned by `variant` degrees more provably scores at
  // most `limit`: its pairs are among the candidates within the tolerance once Q is turned,
  // whatever lies inside either region, and FormulaScore grows with the pair sums and the pairs
  // kept and shrinks with the unpaired weights, which count as kMinimumUnpaired at least.
  bool ScoresAtMost(int i0, int j0, int variant, int32_t limit) const {
    const Turn turn = SeedTurn(i0, j0, variant);
    const AlignedPairSums sums =
        SumAlignedPairs(candidates_, QOntoR(i0, j0, turn), ~(uint64_t{1} << j0),
                        ~(uint64_t{1} << i0), tolerance_, isa_);
    const int32_t pair_sum = std::min(sums.pair_sum, kMostPairSum);
    const int32_t near_sum = std::min(sums.near_sum, kMostPairSum);
    // First without FormulaScore's divisions: each of its four terms is at most its sum or
    // kCoverageWeight / kCoverageFloor of it, and fewer than kFullPairs pairs keep that share.
    static_assert(100 * kCoverageWeight <= 64 * kCoverageFloor, "the terms' weights below 1.64");
    const int kept = std::min(sums.count, kFullPairs);
    if (164 * (pair_sum + near_sum) * kept <= 100 * kScoreDivisor * kFullPairs * limit) {
      return true;
    }
    return FormulaScore(pair_sum, near_sum, 0, 0, sums.count) <= limit;
  }

  // The score of the alignment of seed (i0, j0) turned by `variant` degrees more.
  int32_t Score(int i0, int j0, int variant) {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const Turn turn = SeedTurn(i0, j0, variant);
    const PointTurn q_onto_r = QOntoR(i0, j0, turn);
    valid_ = TurnPoints(q_columns_, q_.count, q_onto_r, r_mask_, j0, turned_, isa_);
    const int second_inside = std::popcount(valid_);
    const int reference_count = r_.count;
    const int second_count = q_.count;
    bool pass;
    if (mode_ == ScoreMode::kFull) {
      const int reference_inside = MarkReferenceInside(i0, j0, turn);
      pass = (reference_inside >= kMinimumInside && second_inside >= kMinimumInside &&
              kInsideShare * reference_inside >= reference_count) ||
             kInsideShare * second_inside >= second_count;
    } else {
      pass = (second_inside >= kMinimumInside && kInsideShare * second_inside >= reference_count) ||
             kInsideShare * second_inside >= second_count;
    }
    if (!pass) return 0;

    CollectPairs(i0, q_onto_r);
    SortPairs();

    // Every pair removes the later pairs that share its R or Q minutia, even one already removed:
    // a pair stays when it is the first to use both of its minutiae.
    int32_t pair_sum = 0, near_sum = 0;
    int kept = 0;
    uint64_t used_r = 0, used_q = 0, paired_r = 0, paired_q = 0;
    for (int p = 0; p < pair_count_; ++p) {
      const MinutiaPair& pair = sorted_[p];
      const uint64_t r_minutia = uint64_t{1} << pair.i;
      const uint64_t q_minutia = uint64_t{1} << pair.j;
      const bool stays = ((used_r & r_minutia) | (used_q & q_minutia)) == 0;
      used_r |= r_minutia;
      used_q |= q_minutia;
      const int32_t keep = -static_cast<int32_t>(stays);
      pair_sum += pair.pair_score & keep;
      near_sum += pair.near_score & keep;
      kept += static_cast<int>(stays);
      paired_r |= r_minutia & static_cast<uint64_t>(static_cast<int64_t>(keep));
      paired_q |= q_minutia & static_cast<uint64_t>(static_cast<int64_t>(keep));
    }
    pair_sum = std::max(pair_sum, 0);
    near_sum = std::max(near_sum, 0);

    const uint64_t unpaired_q = valid_ & ~paired_q;
    std::array<int32_t, kColumnLength> distances;
    const uint64_t near_seed =
        DistancesWithin(turned_, q_.count, r_seed.y, r_seed.x, kNearRadiusSquared, distances, isa_);
    int32_t unpaired_weight = kUnpairedWeight * std::popcount(unpaired_q);
    int32_t unpaired_near_weight = kUnpairedWeight * std::popcount(unpaired_q & near_seed);
    if (mode_ == ScoreMode::kFull) {
      AddUnpairedReference(i0, inside_r_ & ~paired_r, unpaired_weight, unpaired_near_weight);
      return FormulaScore(pair_sum, near_sum, unpaired_weight, unpaired_near_weight, kept);
    }
    const int32_t quick_score =
        FormulaScore(pair_sum, near_sum, kQuickUnpairedFactor * unpaired_weight,
                     kQuickUnpairedFactor * unpaired_near_weight, kept);
    if (quick_score < kRescoreThreshold) return quick_score;
    // A promising quick alignment is re-scored with the R side's coverage.
    MarkReferenceInside(i0, j0, turn);
    AddUnpairedReference(i0, inside_r_ & ~paired_r, unpaired_weight, unpaired_near_weight);
    return FormulaScore(pair_sum, near_sum, unpaired_weight, unpaired_near_weight, kept);
  }

 private:
  Turn SeedTurn(int i0, int j0, int variant) const {
    int delta = r_.minutiae[i0].direction - q_.minutiae[j0].direction;
    if (delta >= 180) delta -= 360;
    if (delta < -180) delta += 360;
    return MakeTurn(NormalisedDirection(delta + variant));
  }

  PointTurn QOntoR(int i0, int j0, const Turn& turn) const {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const MatchMinutia& q_seed = q_.minutiae[j0];
    return PointTurn{turn.phi, turn.c9, turn.s9, q_seed.y, q_seed.x, r_seed.y, r_seed.x};
  }

  // Turns R onto Q with the inverse turn and marks the R minutiae inside Q's region.
  int MarkReferenceInside(int i0, int j0, const Turn& turn) {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const MatchMinutia& q_seed = q_.minutiae[j0];
    inside_r_ =
        TurnPoints(r_columns_, r_.count,
                   PointTurn{-turn.phi, turn.c9, -turn.s9, r_seed.y, r_seed.x, q_seed.y, q_seed.x},
                   q_mask_, i0, r_turned_, isa_);
    return std::popcount(inside_r_);
  }

  // Adds the weights of the unpaired R minutiae `unpaired_set` (all, and those near the seed).
  void AddUnpairedReference(int i0, uint64_t unpaired_set, int32_t& unpaired_weight,
                            int32_t& unpaired_near_weight) const {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    std::array<int32_t, kColumnLength> distances;
    const uint64_t near_seed = DistancesWithin(r_columns_, r_.count, r_seed.y, r_seed.x,
                                               kNearRadiusSquared, distances, isa_);
    unpaired_weight += kUnpairedWeight * std::popcount(unpaired_set);
    unpaired_near_weight += kUnpairedWeight * std::popcount(unpaired_set & near_seed);
  }

  // The candidates whose Q minutia turned inside R's region and whose R minutia counts (inside
  // Q's region in the full mode, any but the seed's in the quick mode), in list order, that lie
  // within the tolerance of position and direction; the first kMaxPairs of them.
  void CollectPairs(int i0, const PointTurn& q_onto_r) {
    const MatchMinutia& r_seed = r_.minutiae[i0];
    const uint64_t counted = mode_ == ScoreMode::kFull ? inside_r_ : ~(uint64_t{1} << i0);
    CandidateBits found;
    FindAlignedPairs(candidates_, q_onto_r, valid_, counted, tolerance_, found, isa_);
    pair_count_ = 0;
    const int words = CandidateWords(candidates_.count);
    for (int word = 0; word < words; ++word) {
      for (uint64_t bits = found[word]; bits != 0; bits &= bits - 1) {
        if (pair_count_ == kMaxPairs) return;
        const int k = word * 64 + std::countr_zero(bits);
        const int i = candidates_.reference_index[k];
        const int j = candidates_.second_index[k];
        const MatchMinutia& r = r_.minutiae[i];
        const int32_t qy = turned_.y[j], qx = turned_.x[j];
        const int pair_score =
            PairScore(DistanceSquared(r.y, r.x, qy, qx),
                      FoldedDifference(Wrap16(r.direction - turned_.direction[j])),
                      r.kind == q_.minutiae[j].kind);
        const int32_t nearest = std::min(DistanceSquared(r.y, r.x, r_seed.y, r_seed.x),
                                         DistanceSquared(qy, qx, r_seed.y, r_seed.x));
        const int near_score = nearest <= kNearRadiusSquared ? pair_score : 0;
        pairs_[pair_count_++] = MinutiaPair{static_cast<int16_t>(i), static_cast<int16_t>(j),
                                            Wrap16(pair_score), Wrap16(near_score)};
      }
    }
  }

  // Highest pair score first; equal scores keep the pair list's order.
  void SortPairs() {
    for (int p = 0; p < pair_count_; ++p) {
      const MinutiaPair pair = pairs_[p];
      int position = p;
      while (position > 0 && sorted_[position - 1].pair_score < pair.pair_score) {
        sorted_[position] = sorted_[position - 1];
        --position;
      }
      sorted_[position] = pair;
    }
  }

  const MatchList& r_;
  const MatchList& q_;
  const MinutiaColumns& r_columns_;
  const MinutiaColumns& q_columns_;
  const RegionMask& r_mask_;
  const RegionMask& q_mask_;
  const CandidatePairs& candidates_;
  const ScoreMode mode_;
  const int tolerance_;
  const Isa isa_;
  // Written before they are read by every Score; left uninitialised so that a score does not
  // clear kilobytes it never reads.
  TurnedColumns turned_;
  TurnedColumns r_turned_;
  std::array<MinutiaPair, kMaxPairs> pairs_;
  std::array<MinutiaPair, kMaxPairs> sorted_;
  uint64_t valid_ = 0;     // bit k: turned Q minutia k lies inside R's region
  uint64_t inside_r_ = 0;  // bit i: R minutia i turned onto Q lies inside Q's region
  int pair_count_ = 0;
};

// Whether seed (i, j) lands within 18 pixels and 16 degrees of its R minutia under the best
// seed's alignment.
bool SeedsAgree(const MatchList& reference, const MatchList& second, const Seed& best,
                const Seed& other) {
  const MatchMinutia& r_best = reference.minutiae[best.i];
  const MatchMinutia& q_best = second.minutiae[best.j];
  const Turn turn = MakeTurn(NormalisedDirection(r_best.direction - q_best.direction));
  const MatchMinutia& q = second.minutiae[other.j];
  const TurnedPoint turned =
      TurnPoint(q.y, q.x, q.direction,
                PointTurn{turn.phi, turn.c9, turn.s9, q_best.y, q_best.x, r_best.y, r_best.x});
  const MatchMinutia& r = reference.minutiae[other.i];
  return DistanceSquared(r.y, r.x, turned.y, turned.x) <= kAgreeDistanceSquared &&
         FoldedDifference(Wrap16(r.direction - turned.direction)) <= kAgreeDirection;
}

uint16_t CombineSeeds(const MatchList& reference, const MatchList& second, SeedList& seeds) {
  int best = 0;
  for (int k = 1; k < seeds.count; ++k) {
    if (seeds.entries[k].score > seeds.entries[best].score) best = k;
  }
  const uint32_t best_score = seeds.entries[best].score;
  if (seeds.count < 2) return WrapU16(best_score / 2);
  std::array<bool, kMaxSeeds> visited{};
  visited[best] = true;
  for (int round = 1; round < seeds.count; ++round) {
    int next = -1;
    for (int k = 0; k < seeds.count; ++k) {
      if (visited[k]) continue;
      if (next < 0 || seeds.entries[k].score > seeds.entries[next].score) next = k;
    }
    visited[next] = true;
    if (SeedsAgree(reference, second, seeds.entries[best], seeds.entries[next])) {
      return WrapU16((best_score + seeds.entries[next].score) / 2);
    }
  }
  return WrapU16(best_score / 2);
}

// The candidates in list order (R minutiae from the highest, each one's Q minutiae from the
// highest) with their minutiae's fields.
void GatherCandidatePairs(const CandidateList& candidates, const MatchList& r, const MatchList& q,
                          CandidatePairs& pairs) {
  int count = 0;
  for (uint64_t rows = candidates.rows; rows != 0;) {
    const int i = 63 - std::countl_zero(rows);
    rows &= ~(uint64_t{1} << i);
    const MatchMinutia& reference = r.minutiae[i];
    for (uint64_t seconds = candidates.seconds_of[i]; seconds != 0;) {
      const int j = 63 - std::countl_zero(seconds);
      seconds &= ~(uint64_t{1} << j);
      const MatchMinutia& second = q.minutiae[j];
      pairs.reference_index[count] = static_cast<int16_t>(i);
      pairs.second_index[count] = static_cast<int16_t>(j);
      pairs.reference_y[count] = reference.y;
      pairs.reference_x[count] = reference.x;
      pairs.reference_direction[count] = reference.direction;
      pairs.second_y[count] = second.y;
      pairs.second_x[count] = second.x;
      pairs.second_direction[count] = second.direction;
      pairs.same_kind[count] = static_cast<int16_t>(reference.kind == second.kind);
      ++count;
    }
  }
  pairs.count = count;
}

constexpr int32_t kNoGivingUp = -1;

// The score of a candidate list in `mode`; 0 once every alignment of every seed provably scores at
// most `give_up_at` (kNoGivingUp: never).
uint16_t ScoreCandidates(const PreparedReference& reference, const PreparedSecond& second,
                         const CandidateList& candidates, ScoreMode mode, int32_t give_up_at) {
  if (candidates.count < kMinimumCandidates) return 0;
  SeedList seeds = ChooseSeeds(candidates);
  if (seeds.count == 0) return 0;

  CandidatePairs pairs;
  GatherCandidatePairs(candidates, reference.minutiae, second.minutiae, pairs);
  Alignment alignment(reference, second, pairs, mode);
  const std::span<const int> variants = mode == ScoreMode::kFull
                                            ? std::span<const int>(kFullVariants)
                                            : std::span<const int>(kQuickVariants);
  if (give_up_at != kNoGivingUp) {
    // The combined score is at most the best seed's, and a seed's the best of its variants'.
    bool at_most = true;
    for (int s = 0; s < seeds.count && at_most; ++s) {
      for (int variant : variants) {
        at_most = at_most && alignment.ScoresAtMost(seeds.entries[s].i, seeds.entries[s].j, variant,
                                                    give_up_at);
      }
    }
    if (at_most) return 0;
  }
  for (int s = 0; s < seeds.count; ++s) {
    Seed& seed = seeds.entries[s];
    int32_t best = 0;
    for (int variant : variants) best = std::max(best, alignment.Score(seed.i, seed.j, variant));
    seed.score = static_cast<uint32_t>(best);
  }
  return CombineSeeds(reference.minutiae, second.minutiae, seeds);
}

}  // namespace

MinutiaeByKind MakeMinutiaeByKind(const MatchList& list) {
  static_assert(kMinutiaKinds == kKinds);
  MinutiaeByKind by_kind{};
  for (int i = 0; i < list.count; ++i) {
    by_kind[KindIndex(list.minutiae[i])] |= ReferenceMinutiaSet{1} << i;
  }
  return by_kind;
}

ReferenceVoteNeeds MakeVoteNeeds(const NeighbourCounts& counts, int reference_count) {
  return ReferenceVoteNeeds{NeedsOf(kFullVoteTable, counts, reference_count),
                            NeedsOf(kQuickVoteTable, counts, reference_count)};
}

uint16_t ScoreTemplates(const PreparedReference& reference, const PreparedSecond& second,
                        uint16_t max_rotation, ScoreMode mode) {
  const VoteNeeds& needs =
      mode == ScoreMode::kFull ? reference.vote_needs.full : reference.vote_needs.quick;
  return ScoreCandidates(reference, second,
                         CollectCandidates(reference, second, max_rotation, needs, nullptr), mode,
                         kNoGivingUp);
}

uint16_t QuickScreenScore(const PreparedReference& reference, const PreparedSecond& second,
                          uint16_t max_rotation, uint16_t not_above) {
  const bool bounded = not_above > 0;
  const CandidateList quick =
      CollectCandidates(reference, second, max_rotation, reference.vote_needs.quick,
                        bounded ? &reference.vote_needs.full : nullptr);
  if (bounded && quick.count >= kMinimumCandidates &&
      ScoreCeiling(quick, BestPairScore(reference.columns, second.columns)) <= not_above) {
    return 0;
  }
  // Below the screen an entry ranks by its quick score, so quick scores up to the screen's or the
  // bound, whichever is lower, need not be told apart from 0.
  return ScoreCandidates(
      reference, second, quick, ScoreMode::kQuick,
      bounded ? std::min<int32_t>(not_above, kQuickScreenScore - 1) : kNoGivingUp);
}

uint16_t ScreenedFullScore(const PreparedReference& reference, const PreparedSecond& second,
                           uint16_t max_rotation, uint16_t not_above) {
  return ScoreCandidates(
      reference, second,
      CollectCandidates(reference, second, max_rotation, reference.vote_needs.full, nullptr),
      ScoreMode::kFull, not_above > 0 ? not_above : kNoGivingUp);
}

uint16_t ScreenedScore(const PreparedReference& reference, const PreparedSecond& second,
                       uint16_t max_rotation, uint16_t not_above) {
  const uint16_t quick_score = QuickScreenScore(reference, second, max_rotation, not_above);
  if (quick_score < kQuickScreenScore) return quick_score;
  return ScreenedFullScore(reference, second, max_rotation, not_above);
}

}  // namespace oru::match
