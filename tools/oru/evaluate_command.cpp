// evaluate: accuracy over a folder of images named FINGER_IMPRESSION.ext. Every genuine pair and
// every impostor pair (sampled past a bound) is scored in the full mode; the report gives
// failures to extract, score distributions, FMR and FNMR at every level, the EER, FNMR at FMR 1 %
// and 0.1 %, the image quality of every image with FNMR per quality quintile and the
// error-versus-reject curve, and a DET curve, score histograms and that curve as SVG. The
// measures themselves are in evaluation.h; this file extracts, scores and reports.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract_driver.h"
#include "match/gallery.h"
#include "match/matcher_context.h"
#include "quality/image_quality.h"
#include "tools/oru/commands.h"
#include "tools/oru/evaluation.h"
#include "tools/oru/image_io.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

// Measures matching accuracy over a folder of fingerprint images and reports it as text or JSON,
// with an optional SVG picture. RunEvaluate calls Evaluate, which finds and sorts the samples,
// extracts templates and qualities in parallel, forms pairs, scores them and summarises the
// scores; the printers and Svg then only read the finished Evaluation. Pairs name samples by their
// index, so the sample order must not change once pairs exist. Score vectors run parallel to their
// pair lists, which is how a score finds its way back to the two image qualities.
struct Sample {
  fs::path path;
  std::string finger;
  std::string impression;
  Template feature{};
  int32_t result = 0;
  int quality = 0;
};

// Runs work(index, worker) for index 0..count-1 over all cores.
void ParallelFor(std::size_t count, int workers,
                 const std::function<void(std::size_t, int)>& work) {
  // The threads share this counter, and each fetch hands an index to exactly one of them, so slow
  // items do not hold up the rest. It may run past the end: with 3 items and 2 workers it stops at
  // 5.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int worker = 0; worker < workers; ++worker) {
    // The worker number is copied because the loop variable changes while threads start. The other
    // captures can be references, since all threads are joined before this function returns.
    // Callers use the number to pick state that belongs to one thread.
    threads.emplace_back([&, worker] {
      for (std::size_t index = next++; index < count; index = next++) work(index, worker);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Looks at the folder itself, not at subfolders, and passes over files that are no image or do not
// fit the naming pattern. An empty result is an error, so callers can count on at least one
// sample.
std::vector<Sample> FindSamples(const fs::path& folder) {
  std::vector<Sample> samples;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file() || !IsImagePath(entry.path())) continue;
    const std::string stem = entry.path().stem().string();
    // Splitting at the last underscore lets finger names contain underscores: "left_thumb_2.png"
    // is impression "2" of finger "left_thumb".
    const std::size_t separator = stem.rfind('_');
    // Both halves must be non-empty, so stems such as "_1" and "a_" are skipped.
    if (separator == std::string::npos || separator == 0 || separator + 1 == stem.size()) continue;
    samples.push_back({entry.path(), stem.substr(0, separator), stem.substr(separator + 1)});
  }
  // Directory iteration has no specified order; sorting makes runs repeatable and puts the
  // impressions of a finger side by side. The comparison is on text, so impression "10" comes
  // before "2".
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
    return std::tie(a.finger, a.impression) < std::tie(b.finger, b.impression);
  });
  if (samples.empty()) {
    throw std::runtime_error(folder.string() + ": no images named FINGER_IMPRESSION.ext");
  }
  return samples;
}

// Takes a fraction, not a percentage: 0.0123 becomes "1.23 %". Its own stream keeps the number
// format apart from the settings of the caller's stream.
std::string Percent(double rate) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << 100.0 * rate << " %";
  return text.str();
}

// The error-versus-reject curve: FNMR against the share of genuine comparisons rejected.
void RejectPanel(std::ostringstream& svg, const QualityAnalysis& analysis, double left, double top,
                 double size) {
  // At least 1 % tall, and zero a little above the frame, so a curve of zeros shows as a line.
  double peak = 0.01;
  // The factor leaves a tenth of headroom, so a highest rate of 0.2 gives a scale that ends at
  // 0.22.
  for (const double rate : analysis.reject_curve) peak = std::max(peak, rate * 1.1);
  const double floor = 8;
  // SVG y grows downwards, hence the subtraction. With top 50 and size 320, a rate of 0 lies at y
  // 362, 8 above the frame's lower edge, and the peak lies at y 50.
  const auto rate_y = [&](double rate) {
    return top + size - floor - (size - floor) * rate / peak;
  };
  svg << "<rect x='" << left << "' y='" << top << "' width='" << size << "' height='" << size
      << "' fill='none' stroke='black'/>\n";
  for (int percent = 0; percent <= kLargestRejectPercent; percent += 10) {
    const double x = left + size * percent / kLargestRejectPercent;
    svg << "<line x1='" << x << "' y1='" << top << "' x2='" << x << "' y2='" << top + size
        << "' stroke='#ddd'/>\n<text x='" << x - 10 << "' y='" << top + size + 16 << "'>" << percent
        << "%</text>\n";
  }
  svg << "<text x='" << left - 4 << "' y='" << top - 8 << "'>FNMR at FMR 1 % (top " << Percent(peak)
      << ")</text>\n<text x='" << left + size / 2 - 60 << "' y='" << top + size + 34
      << "'>rejected, lowest quality</text>\n<polyline fill='none' "
         "stroke='#8e44ad' stroke-width='2' points='";
  // The position in the curve is itself the percentage rejected, so entry 10 is drawn at the 10 %
  // grid line.
  for (std::size_t percent = 0; percent < analysis.reject_curve.size(); ++percent) {
    svg << left + size * static_cast<double>(percent) / kLargestRejectPercent << ','
        << rate_y(analysis.reject_curve[percent]) << ' ';
  }
  // Placed at 10 % on the same scales, so its height can be compared directly with the curve above
  // or below it.
  const double random_x = left + size * 10 / kLargestRejectPercent;
  const double random_y = rate_y(analysis.random_reject_10);
  svg << "'/>\n<circle cx='" << random_x << "' cy='" << random_y
      << "' r='4' fill='#7f8c8d'/>\n<text x='" << random_x + 8 << "' y='" << random_y - 6
      << "' fill='#7f8c8d'>10 % at random</text>\n";
}

// DET curve (log-log) beside the two score histograms and the error-versus-reject curve.
std::string Svg(const std::vector<uint16_t>& genuine, const std::vector<uint16_t>& impostor,
                const Summary& summary, const QualityAnalysis& analysis, const std::string& title) {
  std::ostringstream svg;
  const int width = 1420;
  const int height = 450;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
      << "' font-family='sans-serif' font-size='12'>\n<rect width='100%' height='100%' "
         "fill='white'/>\n<text x='20' y='24' font-size='15'>"
      << title << "</text>\n";
  // DET: FMR on x, FNMR on y, both log from 0.01 % to 100 %; rates of exactly zero (separable
  // scores) lie in a band of their own outside the decades, where the frame cannot hide them.
  const double left = 90, top = 50, size = 320;
  const double zero_band = 30;
  // Maps a rate to a distance from the axis origin. A rate of 0.01 gives 320 * (-2 + 4) / 4 = 160,
  // the middle of the axis. Zero has no logarithm and goes to -15, the centre of the zero band,
  // while positive rates below 0.0001 are held at 0.
  const auto log_axis = [&](double rate) {
    if (rate <= 0) return -zero_band / 2;
    const double clamped = std::clamp(rate, 1e-4, 1.0);
    return size * (std::log10(clamped) + 4.0) / 4.0;
  };
  // The frame reaches 30 units further left and down than the decades, which takes in the zero
  // band on both axes.
  svg << "<rect x='" << left - zero_band << "' y='" << top << "' width='" << size + zero_band
      << "' height='" << size + zero_band << "' fill='none' stroke='#888'/>\n";
  for (int decade = 0; decade <= 4; ++decade) {
    const double offset = size * decade / 4.0;
    const char* labels[] = {"0.01%", "0.1%", "1%", "10%", "100%"};
    // One pass draws the grid line and label of a decade on both axes. The lowest label on the x
    // axis starts at its line instead of being centred, which keeps it away from the 0 label of
    // the band beside it.
    svg << "<line x1='" << left + offset << "' y1='" << top << "' x2='" << left + offset << "' y2='"
        << top + size << "' stroke='#ddd'/>\n<line x1='" << left << "' y1='" << top + size - offset
        << "' x2='" << left + size << "' y2='" << top + size - offset
        << "' stroke='#ddd'/>\n<text x='" << left + offset + (decade == 0 ? 2 : 0) << "' y='"
        << top + size + zero_band + 16 << "' text-anchor='" << (decade == 0 ? "start" : "middle")
        << "'>" << labels[decade] << "</text>\n<text x='" << left - zero_band - 6 << "' y='"
        << top + size - offset + 4 << "' text-anchor='end'>" << labels[decade] << "</text>\n";
  }
  svg << "<text x='" << left - zero_band / 2 << "' y='" << top + size + zero_band + 16
      << "' text-anchor='middle' fill='#888'>0</text>\n<text x='" << left - zero_band - 6 << "' y='"
      << top + size + zero_band / 2 + 4 << "' text-anchor='end' fill='#888'>0</text>\n<text x='"
      << left + size / 2 - 20 << "' y='" << top + size + zero_band + 34
      << "'>FMR</text>\n<text x='10' y='" << top - 8
      << "'>FNMR</text>\n<polyline fill='none' stroke='#c0392b' stroke-width='2.5' "
         "stroke-linejoin='round' stroke-linecap='round' points='";
  // The threshold is not drawn; its order only decides how the polyline joins the points.
  for (const auto& [threshold, rates] : summary.curve) {
    svg << left + log_axis(rates.false_match) << ',' << top + size - log_axis(rates.false_non_match)
        << ' ';
  }
  svg << "'/>\n";
  // Histograms of both score sets on one logarithmic count scale, so the few genuine comparisons
  // show beside the many impostor ones.
  const double hist_left = 500, hist_width = 440;
  // Starting at 1 gives at least two bins even when every score is 0. Both score sets share this
  // maximum, so their bins cover the same scores.
  int top_score = 1;
  for (const uint16_t score : genuine) top_score = std::max<int>(top_score, score);
  for (const uint16_t score : impostor) top_score = std::max<int>(top_score, score);
  const int bins = std::min(top_score + 1, 60);
  // Dividing by top_score + 1 keeps the highest score inside the last bin. With a top score of 119
  // there are 60 bins: score 3 falls in bin 180 / 120 = 1 and score 119 in bin 59. Below 60
  // distinct values each score has a bin of its own.
  const auto histogram = [&](const std::vector<uint16_t>& scores) {
    std::vector<std::size_t> counts(bins, 0);
    for (const uint16_t score : scores)
      counts[std::min(bins - 1, score * bins / (top_score + 1))]++;
    return counts;
  };
  const std::vector<std::size_t> genuine_bins = histogram(genuine);
  const std::vector<std::size_t> impostor_bins = histogram(impostor);
  // Starts at 1 and covers both histograms, so one scale fits the taller of them.
  std::size_t peak = 1;
  for (const std::size_t value : genuine_bins) peak = std::max(peak, value);
  for (const std::size_t value : impostor_bins) peak = std::max(peak, value);
  // A count of one stands one step above the empty floor, each step a tenfold count.
  int decades = 1;
  while (std::pow(10.0, decades) < static_cast<double>(peak)) ++decades;
  // For a peak of 500 there are 3 decades, so a step is 320 / 4 = 80 high: a count of 1 stands at
  // 80, 10 at 160 and 1000 would touch the top. Counts below 1 return early because their
  // logarithm would not give a height.
  const auto count_height = [&](double count) {
    return count < 1 ? 0.0 : size * (std::log10(count) + 1) / (decades + 1);
  };
  svg << "<rect x='" << hist_left << "' y='" << top << "' width='" << hist_width << "' height='"
      << size << "' fill='none' stroke='black'/>\n";
  for (int decade = 0; decade <= decades; ++decade) {
    const double y = top + size - count_height(std::pow(10.0, decade));
    // Adding 0.5 before the cast rounds the label, so a power that comes out slightly low is not
    // cut to the integer beneath.
    svg << "<line x1='" << hist_left - 4 << "' y1='" << y << "' x2='" << hist_left << "' y2='" << y
        << "' stroke='black'/>\n<text x='" << hist_left - 8 << "' y='" << y + 4
        << "' text-anchor='end'>" << static_cast<long long>(std::pow(10.0, decade) + 0.5)
        << "</text>\n";
  }
  const double bin_width = hist_width / bins;
  for (int bin = 0; bin < bins; ++bin) {
    const double x = hist_left + bin * bin_width;
    const double impostor_height = count_height(static_cast<double>(impostor_bins[bin]));
    const double genuine_height = count_height(static_cast<double>(genuine_bins[bin]));
    // Bars of the two sets share the same x and are half transparent, so the impostor bar stays
    // visible under the genuine one drawn over it.
    svg << "<rect x='" << x << "' y='" << top + size - impostor_height << "' width='" << bin_width
        << "' height='" << impostor_height << "' fill='#2980b9' fill-opacity='0.5'/>\n<rect x='"
        << x << "' y='" << top + size - genuine_height << "' width='" << bin_width << "' height='"
        << genuine_height << "' fill='#27ae60' fill-opacity='0.5'/>\n";
  }
  // The legend sits above the frame, clear of every bar.
  svg << "<text x='" << hist_left << "' y='" << top + size + 16 << "'>0</text>\n<text x='"
      << hist_left + hist_width - 20 << "' y='" << top + size + 16 << "'>" << top_score
      << "</text>\n<text x='" << hist_left + hist_width / 2 - 20 << "' y='" << top + size + 34
      << "'>score</text>\n<text x='" << hist_left - 60 << "' y='" << top - 26
      << "'>comparisons (log scale)</text>\n<rect x='" << hist_left + 150 << "' y='" << top - 18
      << "' width='10' height='10' fill='#27ae60' fill-opacity='0.5'/>\n<text x='"
      << hist_left + 164 << "' y='" << top - 9 << "' fill='#27ae60'>genuine (" << genuine.size()
      << ")</text>\n<rect x='" << hist_left + 290 << "' y='" << top - 18
      << "' width='10' height='10' fill='#2980b9' fill-opacity='0.5'/>\n<text x='"
      << hist_left + 304 << "' y='" << top - 9 << "' fill='#2980b9'>impostor (" << impostor.size()
      << ")</text>\n";
  // The histogram ends at x 940, so this panel starts 100 units to its right and ends at 1360,
  // inside the picture's width of 1420.
  RejectPanel(svg, analysis, 1040, top, size);
  svg << "</svg>\n";
  return svg.str();
}

// Zero threads stands for one worker per CPU the process may use; Evaluate resolves it.
struct EvaluateOptions {
  std::string folder;
  std::string svg;
  std::size_t max_impostors = 100'000;
  int rotation = 180;
  int threads = 0;
  bool force = false;
  bool json = false;
  bool quiet = false;
};

// Without both kinds of pair no rate means anything, and an EER of 0 % would read as a result.
void RequireBothKindsOfPair(const std::string& folder, const std::vector<Sample>& samples) {
  std::map<std::string, int> impressions;
  for (const Sample& sample : samples) ++impressions[sample.finger];
  // One finger with two impressions is enough for a genuine pair; impostor pairs need two
  // different fingers, whatever their impression counts.
  const bool has_genuine = std::any_of(impressions.begin(), impressions.end(),
                                       [](const auto& finger) { return finger.second > 1; });
  if (has_genuine && impressions.size() >= 2) return;
  // The wording follows what is lacking. Three images of three fingers lack genuine pairs, two
  // images of one finger lack impostor pairs, and a single image lacks both.
  throw std::runtime_error(
      folder + ": " + std::to_string(samples.size()) +
      (samples.size() == 1 ? " image of " : " images of ") + std::to_string(impressions.size()) +
      (impressions.size() == 1 ? " finger" : " fingers") +
      (samples.size() == 1 ? " gives no " : " give no ") +
      (has_genuine ? std::string("impostor pairs (two fingers are needed)")
       : impressions.size() < 2
           ? "genuine or impostor pairs (two impressions of each of two fingers "
             "are needed)"
           : "genuine pairs (two impressions of one finger are needed)"));
}

// Extracts every sample's template and image quality; returns how many images were centred on the
// canvas.
int ExtractSamples(std::vector<Sample>& samples, int workers, bool quiet) {
  // One context per worker, picked by worker number, so no two threads work in the same one and
  // none is allocated per image.
  std::vector<std::unique_ptr<extract::ExtractionContext>> extractors(workers);
  for (auto& extractor : extractors) extractor = std::make_unique<extract::ExtractionContext>();
  ProgressBar extracting("extracting", samples.size(), quiet);
  // Atomic because all workers add to it, unlike the sample fields, which are written only by the
  // thread that took that index.
  std::atomic<int> resized{0};
  ParallelFor(samples.size(), workers, [&](std::size_t index, int worker) {
    Sample& sample = samples[index];
    const LoadedImage image = LoadFrame(sample.path);
    if (image.resized()) ++resized;
    quality::ImageQuality measured;
    sample.result = quality::ExtractWithQuality(
        *extractors[worker], image.pixels,
        std::span<uint8_t, kTemplateBytes>(sample.feature.data(), kTemplateBytes), {}, measured);
    // Stored whatever the extraction result was, so images that failed to extract still appear in
    // the quality figures.
    sample.quality = measured.score;
    extracting.Step();
  });
  return resized.load();
}

// The full score of every pair, in the order of the pairs.
std::vector<uint16_t> ScorePairs(const std::vector<Sample>& samples, const std::vector<Pair>& pairs,
                                 int workers, const EvaluateOptions& options, const char* what) {
  std::vector<std::unique_ptr<match::MatcherContext>> matchers(workers);
  for (auto& matcher : matchers) matcher = std::make_unique<match::MatcherContext>();
  // Sized up front so that workers can write by index without a lock, and the scores keep the
  // order of the pairs however the threads are scheduled.
  std::vector<uint16_t> scores(pairs.size());
  ProgressBar progress(what, pairs.size(), options.quiet);
  // Pairs come ordered by reference: each worker takes a whole run of pairs with one reference,
  // so every reference is prepared once.
  std::vector<std::size_t> run_starts;
  // Records where the reference changes: references 0, 0, 0, 1, 1 give starts 0 and 3. If the
  // pairs were not grouped by reference the scores would still be right, but references would be
  // prepared repeatedly.
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    if (index == 0 || pairs[index].reference != pairs[index - 1].reference) {
      run_starts.push_back(index);
    }
  }
  // The closing entry ends the last run, so run r always spans from entry r to entry r + 1. With
  // no pairs it is the only entry and the loop below gets zero runs.
  run_starts.push_back(pairs.size());
  const auto view = [&](uint32_t sample) {
    return std::span<const uint8_t, kTemplateBytes>(samples[sample].feature.data(), kTemplateBytes);
  };
  ParallelFor(run_starts.size() - 1, workers, [&](std::size_t run, int worker) {
    match::MatcherContext& matcher = *matchers[worker];
    // A worker prepares the reference in its own matcher and scores the whole run with it before
    // taking another. If preparation fails, the run's pairs get score 0 instead of being dropped,
    // so the pair counts and error rates still include them.
    const bool usable = match::PrepareReference(matcher, view(pairs[run_starts[run]].reference));
    for (std::size_t index = run_starts[run]; index < run_starts[run + 1]; ++index) {
      scores[index] = usable ? match::ScoreCandidate(matcher, view(pairs[index].candidate),
                                                     static_cast<uint16_t>(options.rotation),
                                                     match::ScoreMode::kFull)
                             : 0;
      progress.Step();
    }
  });
  return scores;
}

// What the report says, measured once for the text, the JSON and the picture.
struct Evaluation {
  // The pairs below hold indices into this vector.
  std::vector<Sample> samples;
  int resized = 0;
  int failures = 0;
  Pairs pairs;
  // Entry i is the score of genuine pair i, and the impostor scores match their pairs in the same
  // way; sorting happens only on copies.
  std::vector<uint16_t> genuine;
  std::vector<uint16_t> impostor;
  Summary summary;
  QualityAnalysis analysis;
};

Evaluation Evaluate(const EvaluateOptions& options) {
  Evaluation evaluation;
  evaluation.samples = FindSamples(options.folder);
  std::vector<Sample>& samples = evaluation.samples;
  // Comes before extraction, so an unsuitable folder is refused before the long work starts.
  RequireBothKindsOfPair(options.folder, samples);
  const int workers =
      options.threads > 0 ? options.threads : static_cast<int>(match::AllowedCpuCount());
  evaluation.resized = ExtractSamples(samples, workers, options.quiet);
  // Only result 1 counts as a failure to extract; the text report words it as fewer than 6
  // minutiae.
  evaluation.failures = static_cast<int>(
      std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.result == 1; }));

  // Listed in sample order, because the indices in the returned pairs are used directly on the
  // samples.
  std::vector<std::string> fingers;
  for (const Sample& sample : samples) fingers.push_back(sample.finger);
  evaluation.pairs = MakePairs(fingers, options.max_impostors);
  const Pairs& pairs = evaluation.pairs;
  evaluation.genuine = ScorePairs(samples, pairs.genuine, workers, options, "genuine pairs");
  evaluation.impostor = ScorePairs(samples, pairs.impostor, workers, options, "impostor pairs");
  evaluation.summary =
      Summarise(SortedScores(evaluation.genuine), SortedScores(evaluation.impostor));
  std::vector<QualifiedScore> qualified;
  // A comparison is taken to be as good as its worse image: qualities 80 and 35 give 35.
  for (std::size_t index = 0; index < pairs.genuine.size(); ++index) {
    qualified.push_back({std::min(samples[pairs.genuine[index].reference].quality,
                                  samples[pairs.genuine[index].candidate].quality),
                         evaluation.genuine[index]});
  }
  // Needs the summary first, since the quality analysis is done at the threshold that gave an FMR
  // of 1 % over all the scores.
  evaluation.analysis = AnalyseQuality(std::move(qualified), evaluation.summary.fmr_1_threshold);
  return evaluation;
}

// FMR and FNMR at every level's threshold.
nlohmann::json LevelRates(const Evaluation& evaluation) {
  // Rates are looked up on sorted copies, leaving the evaluation's own vectors in pair order. Both
  // report formats take their level table from here, so they show the same figures.
  const SortedScores genuine(evaluation.genuine);
  const SortedScores impostor(evaluation.impostor);
  nlohmann::json levels = nlohmann::json::array();
  for (int level = 0; level <= 9; ++level) {
    const int threshold = match::LevelThreshold(static_cast<int16_t>(level));
    const Rates rates = RatesAt(genuine, impostor, threshold);
    levels.push_back({{"level", level},
                      {"threshold", threshold},
                      {"fmr", rates.false_match},
                      {"fnmr", rates.false_non_match}});
  }
  return levels;
}

// The map's keys do the work: repeated names fall together, so its size is the number of distinct
// fingers.
std::size_t FingerCount(const std::vector<Sample>& samples) {
  std::map<std::string, int> fingers;
  for (const Sample& sample : samples) ++fingers[sample.finger];
  return fingers.size();
}

void PrintJsonReport(const Evaluation& evaluation) {
  const QualityAnalysis& analysis = evaluation.analysis;
  const Summary& summary = evaluation.summary;
  nlohmann::json qualities = nlohmann::json::array();
  for (const Sample& sample : evaluation.samples) {
    qualities.push_back({{"image", sample.path.filename().string()}, {"quality", sample.quality}});
  }
  nlohmann::json quintiles = nlohmann::json::array();
  for (std::size_t fifth = 0; fifth < 5; ++fifth) {
    quintiles.push_back({{"lowest_quality", analysis.quintile_lowest[fifth]},
                         {"fnmr", analysis.quintile_fnmr[fifth]}});
  }
  nlohmann::json reject_curve = nlohmann::json::array();
  for (std::size_t percent = 0; percent < analysis.reject_curve.size(); ++percent) {
    reject_curve.push_back(
        {{"rejected_percent", percent}, {"fnmr", analysis.reject_curve[percent]}});
  }
  // Rates go out as fractions, so 0.0123 here is what the text report prints as 1.23 %. The
  // available impostor count stands beside the scored one to show whether sampling took place.
  PrintJson({{"images", evaluation.samples.size()},
             {"fingers", FingerCount(evaluation.samples)},
             {"failures_to_extract", evaluation.failures},
             {"genuine_pairs", evaluation.genuine.size()},
             {"impostor_pairs", evaluation.impostor.size()},
             {"impostor_pairs_available", evaluation.pairs.impostors_available},
             {"genuine_mean", MeanScore(evaluation.genuine)},
             {"impostor_mean", MeanScore(evaluation.impostor)},
             {"eer", summary.equal_error_rate},
             {"eer_threshold", summary.equal_error_threshold},
             {"fnmr_at_fmr_1_percent", summary.fnmr_at_fmr_1},
             {"fnmr_at_fmr_0_1_percent", summary.fnmr_at_fmr_01},
             {"levels", LevelRates(evaluation)},
             {"fmr_1_percent_threshold", summary.fmr_1_threshold},
             {"qualities", qualities},
             {"fnmr_per_quality_quintile", quintiles},
             {"error_versus_reject", reject_curve},
             {"fnmr_after_rejecting_10_percent_at_random", analysis.random_reject_10}});
}

void PrintTextReport(const Evaluation& evaluation, const std::string& svg_path) {
  const QualityAnalysis& analysis = evaluation.analysis;
  const Summary& summary = evaluation.summary;
  // The fixed format with one decimal stays set on the stream for what follows, while percentages
  // are formatted separately with two.
  std::cout << evaluation.samples.size() << " images of " << FingerCount(evaluation.samples)
            << " fingers"
            << (evaluation.resized > 0
                    ? " (" + std::to_string(evaluation.resized) + " centred on the canvas)"
                    : "")
            << "; " << evaluation.failures << " with fewer than 6 minutiae\n"
            << evaluation.genuine.size() << " genuine pairs, mean score " << std::fixed
            << std::setprecision(1) << MeanScore(evaluation.genuine) << "; "
            << evaluation.impostor.size() << " impostor pairs (of "
            << evaluation.pairs.impostors_available << "), mean score "
            << MeanScore(evaluation.impostor) << "\nEER " << Percent(summary.equal_error_rate)
            << " (threshold " << summary.equal_error_threshold
            << "), FNMR at FMR 1 %: " << Percent(summary.fnmr_at_fmr_1)
            << ", at FMR 0.1 %: " << Percent(summary.fnmr_at_fmr_01)
            << "\n\nlevel  threshold  FMR        FNMR\n";
  // A field width applies to the next item only, so it is set again for every column.
  for (const auto& level : LevelRates(evaluation)) {
    std::cout << std::setw(5) << level["level"].get<int>() << std::setw(11)
              << level["threshold"].get<int>() << "  " << std::setw(9)
              << Percent(level["fmr"].get<double>()) << "  " << std::setw(9)
              << Percent(level["fnmr"].get<double>()) << '\n';
  }
  std::vector<int> qualities;
  for (const Sample& sample : evaluation.samples) qualities.push_back(sample.quality);
  std::cout << "\nquality of the images: median " << MedianQuality(std::move(qualities))
            << "\nFNMR at FMR 1 % per quality quintile (lowest first):";
  for (const double rate : analysis.quintile_fnmr) std::cout << "  " << Percent(rate);
  std::cout << "\nFNMR at FMR 1 % after rejecting the lowest-quality 0 / 5 / 10 / 20 / 30 % of "
               "genuine comparisons: ";
  // The percentages serve as indices, so the reject curve must have at least 31 entries.
  for (const int percent : {0, 5, 10, 20, 30}) {
    std::cout << Percent(analysis.reject_curve[percent]) << (percent == 30 ? "" : " / ");
  }
  std::cout << "; 10 % at random: " << Percent(analysis.random_reject_10) << '\n';
  if (!svg_path.empty()) {
    std::cout << "\nDET curve, histograms and error-versus-reject curve: " << svg_path << '\n';
  }
}

void RunEvaluate(const EvaluateOptions& options) {
  // Asked before the evaluation, so an existing picture stops the run at once and not after all
  // the scoring.
  if (!options.svg.empty()) RefuseToOverwrite(options.svg, options.force);
  const Evaluation evaluation = Evaluate(options);
  if (!options.svg.empty()) {
    const std::string svg =
        Svg(evaluation.genuine, evaluation.impostor, evaluation.summary, evaluation.analysis,
            fs::path(options.folder).filename().string() + ": " +
                std::to_string(evaluation.samples.size()) + " images, EER " +
                Percent(evaluation.summary.equal_error_rate));
    // The span only views the string's bytes, so the string has to live until the write is done.
    // Writing comes before the report, which names the path as a finished file.
    WriteFileReplacing(options.svg,
                       std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()),
                       options.force);
  }
  if (options.json) {
    PrintJsonReport(evaluation);
  } else {
    PrintTextReport(evaluation, options.svg);
  }
}

}  // namespace

void AddEvaluateCommand(CLI::App& app) {
  // Shared with the callback, because parsing fills the fields and runs the evaluation after this
  // function has returned.
  auto options = std::make_shared<EvaluateOptions>();
  CLI::App* evaluate = app.add_subcommand(
      "evaluate", "accuracy over a folder of images named FINGER_IMPRESSION.ext");
  evaluate->add_option("folder", options->folder, "folder of images")
      ->required()
      ->check(CLI::ExistingDirectory);
  evaluate->add_option("--svg", options->svg, "write the DET curve and score histograms here");
  // The lower bound is 1 because without impostor scores there is no false match rate to report.
  evaluate
      ->add_option("--max-impostors", options->max_impostors,
                   "score at most this many impostor pairs, evenly sampled")
      ->check(WholeNumber(1, std::numeric_limits<long long>::max()))
      ->capture_default_str();
  evaluate->add_option("--rotation", options->rotation, "largest rotation in degrees")
      ->check(WholeNumber(0, 180))
      ->capture_default_str();
  AddThreadsOption(*evaluate, options->threads, "worker threads");
  evaluate->add_flag("--force", options->force, "replace an existing SVG file");
  evaluate->add_flag("--json", options->json, "machine-readable output");
  AddQuietOption(*evaluate, options->quiet);
  evaluate->callback([options] { RunEvaluate(*options); });
}

}  // namespace oru::tool
