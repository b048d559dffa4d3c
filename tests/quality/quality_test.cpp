#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "extract/extract_driver.h"
#include "quality/image_quality.h"
#include "sim/synthetic_finger.h"
#include "support/allocation_counter.h"
#include "support/digest.h"
#include "support/golden.h"

namespace oru::quality {
namespace {

struct Measured {
  std::array<uint8_t, kTemplateBufferBytes> feature{};
  int32_t result = 0;
  ImageQuality quality;
};

Measured Measure(const std::vector<uint8_t>& image) {
  auto context = std::make_unique<extract::ExtractionContext>();
  Measured measured;
  measured.result = ExtractWithQuality(
      *context, std::span<const uint8_t, kImageBytes>(image.data(), kImageBytes),
      std::span<uint8_t, kTemplateBytes>(measured.feature.data(), kTemplateBytes), {},
      measured.quality);
  return measured;
}

std::string Names(uint32_t reasons) {
  std::string names;
  for (const ReasonText& text : ReasonTexts()) {
    if ((reasons & text.reason) != 0)
      names += std::string(names.empty() ? "" : " ") + std::string(text.name);
  }
  return names.empty() ? "none" : names;
}

const sim::MasterFinger& Finger() {
  static const sim::MasterFinger finger = sim::MakeMasterFinger(test::kGoldenFingerSeed);
  return finger;
}

// A centred impression of the whole finger, good unless a case changes it.
sim::ImpressionParameters Good() {
  sim::ImpressionParameters parameters;
  parameters.noise_seed = 5;
  return parameters;
}

std::vector<uint8_t> Render(const sim::ImpressionParameters& parameters) {
  return sim::RenderImpression(Finger(), parameters);
}

// Rows `first`..`last` replaced by short ridge pieces whose direction changes from one 12 x 12 cell
// to the next: ridges there are broken and their flow leads nowhere.
std::vector<uint8_t> BreakFlowInBand(std::vector<uint8_t> image, int first, int last) {
  for (int y = first; y <= last; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const int cell = (x / 12) * 37 + (y / 12) * 91;
      const double angle = (cell % 180) * std::numbers::pi / 180;
      const double phase = 2 * std::numbers::pi / 9 * (x * std::cos(angle) + y * std::sin(angle));
      image[y * kImageWidth + x] = static_cast<uint8_t>(125 + 85 * std::sin(phase));
    }
  }
  return image;
}

struct ReasonCase {
  const char* description;
  std::vector<uint8_t> image;
  uint32_t expected;
};

std::vector<ReasonCase> ReasonCases() {
  std::vector<ReasonCase> cases;
  cases.push_back({"a whole, centred, clear print", Render(Good()), 0});
  auto small = Good();
  small.contact_width = 60;
  small.contact_height = 75;
  cases.push_back({"a small contact area", Render(small), kTooLittleFinger});
  auto left = Good();
  left.shift_x = -70;
  cases.push_back({"a finger off to the left", Render(left), kOffCentreLeft});
  // Buffer row 0 is the bottom of the picture as shown. The contact is not symmetric: moved 80 rows
  // towards row 0 its centre still lies within the middle band, so that case moves further.
  auto high = Good();
  high.shift_y = 80;
  cases.push_back({"a finger high in the picture (late rows)", Render(high), kOffCentreUp});
  auto low = Good();
  low.shift_y = -100;
  cases.push_back({"a finger low in the picture (early rows)", Render(low), kOffCentreDown});
  auto light = Good();
  light.ridge_level = 165;
  light.valley_level = 250;
  cases.push_back({"a light print", Render(light), kTooLight});
  auto dark = Good();
  dark.ridge_level = 5;
  dark.valley_level = 85;
  cases.push_back({"a dark print", Render(dark), kTooDark});
  auto flat = Good();
  flat.ridge_level = 105;
  flat.valley_level = 145;
  cases.push_back({"low contrast", Render(flat), kLowContrast});
  cases.push_back({"a band of broken flow", BreakFlowInBand(Render(Good()), 90, 200), kBrokenFlow});
  return cases;
}

TEST(ImageQuality, EachDegradationRaisesExactlyItsReason) {
  for (const ReasonCase& c : ReasonCases()) {
    const Measured measured = Measure(c.image);
    EXPECT_EQ(Names(measured.quality.reasons), Names(c.expected)) << c.description;
    EXPECT_LE(measured.quality.score, 100) << c.description;
  }
}

TEST(ImageQuality, DegradedPrintsScoreBelowTheClearOne) {
  const std::vector<ReasonCase> cases = ReasonCases();
  const int clear = Measure(cases[0].image).quality.score;
  EXPECT_GE(clear, 80);
  for (std::size_t i = 1; i < cases.size(); ++i) {
    EXPECT_LT(Measure(cases[i].image).quality.score, clear) << cases[i].description;
  }
}

TEST(ImageQuality, FallsAlongADegradation) {
  struct Degradation {
    const char* description;
    std::vector<double> steps;
    void (*apply)(sim::ImpressionParameters&, double);
  };
  const Degradation degradations[] = {
      {"more noise",
       {4, 20, 40, 60, 90},
       [](sim::ImpressionParameters& p, double v) { p.noise = v; }},
      {"less contact",
       {130, 110, 90, 75, 60},
       [](sim::ImpressionParameters& p, double v) {
         p.contact_width = v;
         p.contact_height = 1.3 * v;
       }},
  };
  for (const Degradation& degradation : degradations) {
    std::vector<int> scores;
    for (const double step : degradation.steps) {
      sim::ImpressionParameters parameters = Good();
      degradation.apply(parameters, step);
      scores.push_back(Measure(Render(parameters)).quality.score);
    }
    for (std::size_t i = 1; i < scores.size(); ++i) {
      EXPECT_LE(scores[i], scores[i - 1]) << degradation.description << " step " << i;
    }
    EXPECT_LE(scores.back() + 10, scores.front()) << degradation.description;
  }
}

TEST(ImageQuality, PoorSyntheticImpressionsScoreLower) {
  int poor_sum = 0;
  int poor_count = 0;
  int good_sum = 0;
  int good_count = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const sim::MasterFinger finger = sim::MakeMasterFinger(seed);
    for (uint32_t impression = 0; impression < 8; ++impression) {
      const sim::ImpressionParameters parameters = sim::ImpressionParametersOf(finger, impression);
      const int score = Measure(sim::RenderImpression(finger, parameters)).quality.score;
      // Poor impressions are the noisy ones, with faint ridges and dry patches.
      if (parameters.noise >= 8) {
        poor_sum += score;
        ++poor_count;
      } else {
        good_sum += score;
        ++good_count;
      }
    }
  }
  ASSERT_GT(poor_count, 0);
  ASSERT_GT(good_count, 0);
  EXPECT_LE(poor_sum / poor_count + 5, good_sum / good_count);
}

TEST(ImageQuality, SameTemplateAsPlainExtractionAndNoHeap) {
  const std::vector<uint8_t> image = Render(Good());
  auto context = std::make_unique<extract::ExtractionContext>();
  std::array<uint8_t, kTemplateBufferBytes> plain{};
  const int32_t plain_result = extract::ExtractTemplate(
      *context, std::span<const uint8_t, kImageBytes>(image.data(), kImageBytes),
      std::span<uint8_t, kTemplateBytes>(plain.data(), kTemplateBytes), {});
  const Measured measured = Measure(image);
  EXPECT_EQ(measured.feature, plain);
  EXPECT_EQ(measured.result, plain_result);
  EXPECT_EQ(measured.quality.minutia_count, plain[0]);
  for (int k = 0; k < kMaxMinutiae; ++k) {
    EXPECT_EQ(measured.quality.minutia_quality[k] == 0, k >= plain[0]) << k;
  }
  ImageQuality again;
  const int allocations = test::AllocationsDuring([&] {
    ExtractWithQuality(*context, std::span<const uint8_t, kImageBytes>(image.data(), kImageBytes),
                       std::span<uint8_t, kTemplateBytes>(plain.data(), kTemplateBytes), {}, again);
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(again.score, measured.quality.score);
}

// Records each stage's name and the digest of its buffers.
class StageRecorder final : public extract::StageObserver {
 public:
  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override {
    std::vector<uint8_t> bytes;
    for (const extract::BufferView& view : buffers) {
      for (const auto& part : view.parts) bytes.insert(bytes.end(), part.begin(), part.end());
    }
    seen.push_back(std::string(stage) + " " + std::to_string(test::Fnv1a64(bytes)));
  }
  std::vector<std::string> seen;
};

TEST(ImageQuality, AnObserverOnTheContextStillSeesEveryStage) {
  const std::vector<uint8_t> image = Render(Good());
  const std::span<const uint8_t, kImageBytes> frame(image.data(), kImageBytes);
  auto context = std::make_unique<extract::ExtractionContext>();
  std::array<uint8_t, kTemplateBufferBytes> feature{};
  StageRecorder plain;
  context->observer = &plain;
  extract::ExtractTemplate(*context, frame,
                           std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), {});
  StageRecorder chained;
  context->observer = &chained;
  ImageQuality quality;
  ExtractWithQuality(*context, frame,
                     std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), {},
                     quality);
  EXPECT_EQ(context->observer, &chained);
  EXPECT_EQ(chained.seen, plain.seen);
  EXPECT_FALSE(plain.seen.empty());
  EXPECT_EQ(quality.score, Measure(image).quality.score);
}

TEST(ImageQuality, ABlankFrameScoresZeroWithoutFinger) {
  const Measured measured = Measure(std::vector<uint8_t>(kImageBytes, 255));
  EXPECT_EQ(measured.quality.score, 0);
  EXPECT_NE(measured.quality.reasons & kTooLittleFinger, 0u);
  EXPECT_NE(measured.quality.reasons & kFewMinutiae, 0u);
}

TEST(ImageQuality, ReasonTextsInBitOrder) {
  uint32_t bit = 1;
  for (const ReasonText& text : ReasonTexts()) {
    EXPECT_EQ(text.reason, bit);
    EXPECT_FALSE(text.message.empty());
    EXPECT_FALSE(text.hint.empty());
    bit <<= 1;
  }
}

// Every score, reason and minutia quality of the golden finger's first impressions, as one digest
// that the native library and the 32-bit Windows build must both give.
TEST(ImageQuality, GoldenDigestOnEveryPlatform) {
  std::vector<uint8_t> bytes;
  const sim::MasterFinger& finger = Finger();
  for (uint32_t impression = 0; impression < 4; ++impression) {
    const Measured measured = Measure(sim::MakeImpression(finger, impression));
    bytes.push_back(measured.quality.score);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(measured.quality.reasons >> shift));
    }
    bytes.insert(bytes.end(), measured.quality.minutia_quality.begin(),
                 measured.quality.minutia_quality.end());
  }
  EXPECT_EQ(test::Fnv1a64(bytes), test::kGoldenFingerQualityDigest);
}

}  // namespace
}  // namespace oru::quality
