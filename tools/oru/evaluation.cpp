/*
 * Turns labelled samples and their comparison scores into accuracy figures. MakePairs chooses
 * which samples to compare; genuine and impostor scores each go into a SortedScores, and Summarise
 * sweeps both threshold by threshold through RatesAt. AnalyseQuality works apart from that, on
 * genuine scores with a quality attached and at one fixed threshold. No state is kept between
 * calls, and empty score sets give rates of 0 instead of a division by zero.
 */
#include "tools/oru/evaluation.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace oru::tool {
namespace {

double FailureShare(std::span<const QualifiedScore> kept, int threshold) {
  if (kept.empty()) return 0.0;
  const auto failures =
      std::count_if(kept.begin(), kept.end(),
                    [threshold](const QualifiedScore& s) { return s.score < threshold; });
  return static_cast<double>(failures) / static_cast<double>(kept.size());
}

}  // namespace

Pairs MakePairs(std::span<const std::string> fingers, std::size_t max_impostors) {
  Pairs pairs;
  for (uint32_t a = 0; a < fingers.size(); ++a) {
    for (uint32_t b = a + 1; b < fingers.size(); ++b) {
      (fingers[a] == fingers[b] ? pairs.genuine : pairs.impostor).push_back({a, b});
    }
  }
  pairs.impostors_available = pairs.impostor.size();
  if (pairs.impostor.size() > max_impostors) {
    std::vector<Pair> sampled;
    for (std::size_t i = 0; i < max_impostors; ++i) {
      // Evenly spaced picks: with 10 pairs and a bound of 4 the indices are 0, 2, 5 and 7. The
      // bound is below the size here, so no index repeats; a bound of 0 never enters the loop and
      // so never divides.
      sampled.push_back(pairs.impostor[i * pairs.impostor.size() / max_impostors]);
    }
    pairs.impostor = std::move(sampled);
  }
  return pairs;
}

SortedScores::SortedScores(std::vector<uint16_t> scores) : scores_(std::move(scores)) {
  std::sort(scores_.begin(), scores_.end());
}

double SortedScores::ShareBelow(int threshold) const {
  if (scores_.empty()) return 0.0;
  const auto below = std::lower_bound(scores_.begin(), scores_.end(), threshold) - scores_.begin();
  return static_cast<double>(below) / static_cast<double>(scores_.size());
}

Rates RatesAt(const SortedScores& genuine, const SortedScores& impostor, int threshold) {
  return {impostor.empty() ? 0.0 : 1.0 - impostor.ShareBelow(threshold),
          genuine.ShareBelow(threshold)};
}

Summary Summarise(const SortedScores& genuine, const SortedScores& impostor) {
  Summary summary;
  const int top = std::max(genuine.top(), impostor.top());
  // Two rates differ by at most 1, so 2.0 lets threshold 0 set the first result.
  double best_gap = 2.0;
  bool found_1 = false;
  bool found_01 = false;
  // At top + 1 no score reaches the threshold, so the false match rate is 0 and both FMR limits
  // are met there at the latest. With a highest score of 40 the sweep runs from 0 to 41.
  for (int threshold = 0; threshold <= top + 1; ++threshold) {
    const Rates rates = RatesAt(genuine, impostor, threshold);
    summary.curve.push_back({threshold, rates});
    const double gap = std::abs(rates.false_match - rates.false_non_match);
    if (gap < best_gap) {
      best_gap = gap;
      summary.equal_error_rate = (rates.false_match + rates.false_non_match) / 2;
      summary.equal_error_threshold = threshold;
    }
    if (!found_1 && rates.false_match <= 0.01) {
      summary.fnmr_at_fmr_1 = rates.false_non_match;
      summary.fmr_1_threshold = threshold;
      found_1 = true;
    }
    if (!found_01 && rates.false_match <= 0.001) {
      summary.fnmr_at_fmr_01 = rates.false_non_match;
      found_01 = true;
    }
  }
  return summary;
}

double MeanScore(std::span<const uint16_t> scores) {
  double sum = 0;
  for (const uint16_t score : scores) sum += score;
  return scores.empty() ? 0.0 : sum / static_cast<double>(scores.size());
}

int MedianQuality(std::vector<int> qualities) {
  std::sort(qualities.begin(), qualities.end());
  return qualities[qualities.size() / 2];
}

QualityAnalysis AnalyseQuality(std::vector<QualifiedScore> genuine, int threshold) {
  QualityAnalysis analysis;
  std::stable_sort(
      genuine.begin(), genuine.end(),
      [](const QualifiedScore& a, const QualifiedScore& b) { return a.quality < b.quality; });
  const std::size_t count = genuine.size();
  const std::span<const QualifiedScore> all(genuine);
  for (std::size_t fifth = 0; fifth < 5 && count > 0; ++fifth) {
    // Bounds rounded down still cover each comparison once: 7 of them split at 0, 1, 2, 4, 5 and
    // 7. With fewer than five, some fifths are empty and report 0.
    const std::size_t begin = fifth * count / 5;
    const std::size_t end = (fifth + 1) * count / 5;
    analysis.quintile_fnmr[fifth] = FailureShare(all.subspan(begin, end - begin), threshold);
    analysis.quintile_lowest[fifth] = begin < end ? genuine[begin].quality : 0;
  }
  for (int percent = 0; percent <= kLargestRejectPercent; ++percent) {
    // The sort put the lowest qualities first, so skipping a prefix rejects them; 5 % of 50
    // comparisons rounds down to 2.
    analysis.reject_curve.push_back(FailureShare(all.subspan(count * percent / 100), threshold));
  }
  std::vector<QualifiedScore> shuffled = genuine;
  std::mt19937 random(1);
  double sum = 0;
  for (int round = 0; round < kRandomRejectRounds; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // Drops as many comparisons as reject_curve[10] does, so the two figures differ only in which
    // ones go.
    sum += FailureShare(std::span<const QualifiedScore>(shuffled).subspan(count / 10), threshold);
  }
  analysis.random_reject_10 = sum / kRandomRejectRounds;
  return analysis;
}

}  // namespace oru::tool
