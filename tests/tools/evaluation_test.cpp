// The accuracy measures of `oru evaluate` over small hand-made score sets, whose rates can be
// counted by hand: FMR is the share of impostor scores at or above a threshold, FNMR the share of
// genuine scores below it.
#include "tools/oru/evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oru::tool {
namespace {

struct SummaryCase {
  const char* what;
  std::vector<uint16_t> genuine;
  std::vector<uint16_t> impostor;
  double equal_error_rate;
  int equal_error_threshold;
  double fnmr_at_fmr_1;
  int fmr_1_threshold;
  double fnmr_at_fmr_01;
  std::size_t curve_points;
};

const SummaryCase kSummaryCases[] = {
    {"separable scores: both rates reach 0 at the first threshold above every impostor",
     {50, 60, 70},
     {0, 5, 10, 20},
     0.0,
     21,
     0.0,
     21,
     0.0,
     72},
    {"overlapping scores: the rates meet between the middle scores",
     {10, 30},
     {20, 40},
     0.5,
     21,
     1.0,
     41,
     1.0,
     42},
    {"no impostor pairs: FMR is 0 everywhere", {5, 7}, {}, 0.0, 0, 0.0, 0, 0.0, 9},
    {"no genuine pairs: FNMR is 0 everywhere", {}, {3, 9}, 0.0, 10, 0.0, 10, 0.0, 11},
    {"no scores at all", {}, {}, 0.0, 0, 0.0, 0, 0.0, 2},
    {"a score equal to the threshold matches; of equal gaps the first counts",
     {30, 30},
     {30},
     0.5,
     0,
     1.0,
     31,
     1.0,
     32},
};

TEST(Summarise, EqualErrorRateAndThresholds) {
  for (const SummaryCase& c : kSummaryCases) {
    const Summary summary = Summarise(SortedScores(c.genuine), SortedScores(c.impostor));
    EXPECT_DOUBLE_EQ(summary.equal_error_rate, c.equal_error_rate) << c.what;
    EXPECT_EQ(summary.equal_error_threshold, c.equal_error_threshold) << c.what;
    EXPECT_DOUBLE_EQ(summary.fnmr_at_fmr_1, c.fnmr_at_fmr_1) << c.what;
    EXPECT_EQ(summary.fmr_1_threshold, c.fmr_1_threshold) << c.what;
    EXPECT_DOUBLE_EQ(summary.fnmr_at_fmr_01, c.fnmr_at_fmr_01) << c.what;
    EXPECT_EQ(summary.curve.size(), c.curve_points) << c.what;
  }
}

TEST(Summarise, TheDetCurveRunsOverEveryThresholdWithMonotoneRates) {
  for (const SummaryCase& c : kSummaryCases) {
    const Summary summary = Summarise(SortedScores(c.genuine), SortedScores(c.impostor));
    for (std::size_t index = 0; index < summary.curve.size(); ++index) {
      const DetPoint& point = summary.curve[index];
      EXPECT_EQ(point.threshold, static_cast<int>(index)) << c.what;
      if (index == 0) continue;
      const Rates& before = summary.curve[index - 1].rates;
      EXPECT_LE(point.rates.false_match, before.false_match) << c.what << " at " << index;
      EXPECT_GE(point.rates.false_non_match, before.false_non_match) << c.what << " at " << index;
    }
  }
}

TEST(Summarise, DetPointsOfOverlappingScores) {
  const Summary summary = Summarise(SortedScores({10, 30}), SortedScores({20, 40}));
  struct Point {
    int threshold;
    double false_match;
    double false_non_match;
  };
  const Point points[] = {
      {0, 1.0, 0.0},  {10, 1.0, 0.0}, {11, 1.0, 0.5}, {20, 1.0, 0.5},
      {21, 0.5, 0.5}, {30, 0.5, 0.5}, {31, 0.5, 1.0}, {41, 0.0, 1.0},
  };
  ASSERT_EQ(summary.curve.size(), 42u);
  for (const Point& point : points) {
    const Rates& rates = summary.curve[point.threshold].rates;
    EXPECT_DOUBLE_EQ(rates.false_match, point.false_match) << point.threshold;
    EXPECT_DOUBLE_EQ(rates.false_non_match, point.false_non_match) << point.threshold;
  }
}

TEST(RatesAt, SharesAtAndBelowTheThreshold) {
  const SortedScores genuine({40, 10, 30, 20});  // sorted on construction
  const SortedScores impostor({5, 25, 15, 35, 45});
  EXPECT_DOUBLE_EQ(genuine.ShareBelow(30), 0.5);
  EXPECT_EQ(genuine.top(), 40);
  const Rates rates = RatesAt(genuine, impostor, 25);
  EXPECT_DOUBLE_EQ(rates.false_match, 0.6) << "25, 35 and 45 of five";
  EXPECT_DOUBLE_EQ(rates.false_non_match, 0.5) << "10 and 20 of four";
}

TEST(MakePairs, GenuineWhenLabelsAgreeImpostorsEvenlySampled) {
  const std::vector<std::string> fingers{"1", "1", "2", "2", "2"};
  const auto as_numbers = [](const std::vector<Pair>& pairs) {
    std::vector<std::pair<uint32_t, uint32_t>> numbers;
    for (const Pair& pair : pairs) numbers.emplace_back(pair.reference, pair.candidate);
    return numbers;
  };
  using Numbers = std::vector<std::pair<uint32_t, uint32_t>>;
  const Pairs all = MakePairs(fingers, 100);
  EXPECT_EQ(as_numbers(all.genuine), (Numbers{{0, 1}, {2, 3}, {2, 4}, {3, 4}}));
  EXPECT_EQ(as_numbers(all.impostor), (Numbers{{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(all.impostors_available, 6u);

  const Pairs sampled = MakePairs(fingers, 4);
  EXPECT_EQ(as_numbers(sampled.genuine), as_numbers(all.genuine)) << "genuine pairs all stay";
  EXPECT_EQ(as_numbers(sampled.impostor), (Numbers{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
  EXPECT_EQ(sampled.impostors_available, 6u);

  EXPECT_TRUE(MakePairs(std::vector<std::string>{"1", "2"}, 10).genuine.empty());
  EXPECT_TRUE(MakePairs(std::vector<std::string>{"1", "1"}, 10).impostor.empty());
}

TEST(AnalyseQuality, FailuresOfTheLowestQualitiesShowInTheFirstQuintileAndGoWhenRejected) {
  // Ten comparisons of qualities 1..10, given out of order; the two lowest fail at threshold 50.
  std::vector<QualifiedScore> genuine;
  for (const int quality : {7, 2, 9, 4, 1, 10, 3, 6, 8, 5}) {
    genuine.push_back({quality, static_cast<uint16_t>(quality <= 2 ? 0 : 100)});
  }
  const QualityAnalysis analysis = AnalyseQuality(genuine, 50);
  EXPECT_EQ(analysis.quintile_fnmr, (std::array<double, 5>{1.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(analysis.quintile_lowest, (std::array<int, 5>{1, 3, 5, 7, 9}));
  ASSERT_EQ(analysis.reject_curve.size(), static_cast<std::size_t>(kLargestRejectPercent + 1));
  EXPECT_DOUBLE_EQ(analysis.reject_curve[0], 0.2) << "nothing rejected";
  EXPECT_DOUBLE_EQ(analysis.reject_curve[10], 1.0 / 9) << "quality 1 rejected";
  EXPECT_DOUBLE_EQ(analysis.reject_curve[20], 0.0) << "both failures rejected";
  EXPECT_DOUBLE_EQ(analysis.reject_curve[30], 0.0);
  // Rejecting one of ten at random leaves 2/9 eight times in ten and 1/9 twice: 0.2 on average.
  EXPECT_NEAR(analysis.random_reject_10, 0.2, 0.01);
}

TEST(AnalyseQuality, NoGenuineComparisons) {
  const QualityAnalysis analysis = AnalyseQuality({}, 50);
  EXPECT_EQ(analysis.quintile_fnmr, (std::array<double, 5>{}));
  EXPECT_EQ(analysis.reject_curve, std::vector<double>(kLargestRejectPercent + 1, 0.0));
  EXPECT_EQ(analysis.random_reject_10, 0.0);
}

TEST(MeanAndMedian, OfSmallSets) {
  EXPECT_DOUBLE_EQ(MeanScore(std::vector<uint16_t>{10, 20, 60}), 30.0);
  EXPECT_DOUBLE_EQ(MeanScore({}), 0.0);
  EXPECT_EQ(MedianQuality({40, 10, 30}), 30);
  EXPECT_EQ(MedianQuality({40, 10, 30, 20}), 30) << "the upper of the two middle values";
}

}  // namespace
}  // namespace oru::tool
