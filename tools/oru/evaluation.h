// Accuracy of a set of comparisons, apart from how the scores were made: the genuine and impostor
// pairs of a labelled set, false match and false non-match rates at a threshold, the equal error
// rate and the DET curve over every threshold, and FNMR against image quality.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace oru::tool {

struct Pair {
  uint32_t reference;
  uint32_t candidate;
};

struct Pairs {
  std::vector<Pair> genuine;
  std::vector<Pair> impostor;           // at most the bound asked for
  std::size_t impostors_available = 0;  // before sampling
};

// Every pair a < b of the samples labelled `fingers` (a pair is genuine when both labels agree),
// ordered by reference then candidate. Past `max_impostors` the impostor pairs are an even,
// reproducible sample of all of them, in the same order.
Pairs MakePairs(std::span<const std::string> fingers, std::size_t max_impostors);

struct Rates {
  double false_match;
  double false_non_match;
};

// Scores in ascending order, to count those below a threshold by bisection.
class SortedScores {
 public:
  explicit SortedScores(std::vector<uint16_t> scores);
  // The share of scores below `threshold` (0 for no scores).
  double ShareBelow(int threshold) const;
  bool empty() const { return scores_.empty(); }
  int top() const { return scores_.empty() ? 0 : scores_.back(); }

 private:
  std::vector<uint16_t> scores_;
};

// Rates when scores at or above `threshold` count as matches; without impostor scores the false
// match rate is 0, without genuine scores the false non-match rate.
Rates RatesAt(const SortedScores& genuine, const SortedScores& impostor, int threshold);

struct DetPoint {
  int threshold;
  Rates rates;
};

struct Summary {
  // At the threshold where the two rates lie closest, the first of equals; their mean.
  double equal_error_rate = 0;
  int equal_error_threshold = 0;
  // At the lowest threshold where FMR is at most 1 %, and at most 0.1 %.
  double fnmr_at_fmr_1 = 0;
  int fmr_1_threshold = 0;
  double fnmr_at_fmr_01 = 0;
  // Every threshold from 0 to one past the highest score.
  std::vector<DetPoint> curve;
};

Summary Summarise(const SortedScores& genuine, const SortedScores& impostor);

// 0 for no scores.
double MeanScore(std::span<const uint16_t> scores);

// The upper median; `qualities` must not be empty.
int MedianQuality(std::vector<int> qualities);

// A genuine comparison as quality sees it: the lower of its two images' qualities and its score.
struct QualifiedScore {
  int quality;
  uint16_t score;
};

inline constexpr int kLargestRejectPercent = 30;
inline constexpr int kRandomRejectRounds = 1000;

struct QualityAnalysis {
  // FNMR at the threshold in each fifth of the genuine comparisons, lowest quality first, and the
  // lowest quality of each fifth.
  std::array<double, 5> quintile_fnmr{};
  std::array<int, 5> quintile_lowest{};
  // FNMR at the threshold after rejecting the lowest-quality x % of genuine comparisons,
  // x = 0..kLargestRejectPercent (index x).
  std::vector<double> reject_curve;
  // The same after rejecting 10 % at random, averaged over kRandomRejectRounds reproducible draws.
  double random_reject_10 = 0;
};

// The threshold stays where it is (FMR 1 % over all comparisons, say); rejection drops genuine
// comparisons by quality, ties in the order given.
QualityAnalysis AnalyseQuality(std::vector<QualifiedScore> genuine, int threshold);

}  // namespace oru::tool
