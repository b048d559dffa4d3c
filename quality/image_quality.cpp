#include "quality/image_quality.h"

#include <algorithm>

#include "device/presence_test.h"
#include "quality/quality_rule.h"

namespace oru::quality {
namespace {

constexpr std::array<ReasonText, kReasonCount> kReasonTexts{{
    {kTooLittleFinger, "too-little-finger", "too little of the finger on the sensor",
     "place more of the finger on the sensor"},
    {kOffCentreLeft, "off-centre-left", "the finger lies left of the centre",
     "move the finger right"},
    {kOffCentreRight, "off-centre-right", "the finger lies right of the centre",
     "move the finger left"},
    {kOffCentreUp, "off-centre-up", "the finger lies above the centre", "move the finger down"},
    {kOffCentreDown, "off-centre-down", "the finger lies below the centre", "move the finger up"},
    {kTooLight, "too-light", "the print is too light (too little pressure or a dry finger)",
     "press a little harder"},
    {kTooDark, "too-dark", "the print is too dark (too much pressure or a wet finger)",
     "press more lightly"},
    {kLowContrast, "low-contrast", "ridges and valleys differ too little",
     "clean the sensor and the finger"},
    {kBrokenFlow, "broken-flow", "the ridge flow is smudged or broken",
     "hold the finger still and lift it cleanly"},
    {kFewMinutiae, "few-minutiae", "too few minutiae were found",
     "place the centre of the fingertip flat on the sensor"},
}};

// 0 at `low`, 100 at `high`, linear between.
int Ramp(int value, int low, int high) {
  if (value <= low) return 0;
  if (value >= high) return 100;
  return (value - low) * 100 / (high - low);
}

struct ForegroundMeasures {
  int positions = 0;
  int64_t column_sum = 0;
  int64_t row_sum = 0;
};

ForegroundMeasures MeasureForeground(const ExtractionFeatures& features) {
  ForegroundMeasures measures;
  for (int v = 0; v < extract::kHalfHeight; ++v) {
    for (int u = 0; u < extract::kHalfWidth; ++u) {
      if (!features.Foreground(u, v)) continue;
      ++measures.positions;
      measures.column_sum += 2 * u + 1;
      measures.row_sum += 2 * v + 1;
    }
  }
  return measures;
}

// Inside the foreground: the gray-level mean, the 10th and 90th percentiles of the 3 x 3 means
// (so that pixel noise does not pass for contrast) and the mean distance of a pixel from its 3 x 3
// mean (mostly that noise).
void MeasureGray(std::span<const uint8_t, kImageBytes> image, const ExtractionFeatures& features,
                 QualityFeatures& out) {
  std::array<uint32_t, 256> histogram{};
  uint32_t count = 0;
  uint64_t sum = 0;
  uint64_t residual_sum = 0;
  // Sums of three neighbours along each of the last three rows, row y kept at y mod 3.
  std::array<std::array<uint16_t, kImageWidth>, 3> row_sums{};
  const auto sum_row = [&](int y) {
    const uint8_t* row = image.data() + static_cast<std::size_t>(y) * kImageWidth;
    std::array<uint16_t, kImageWidth>& sums = row_sums[y % 3];
    for (int x = 1; x < kImageWidth - 1; ++x) sums[x] = row[x - 1] + row[x] + row[x + 1];
  };
  sum_row(0);
  sum_row(1);
  for (int y = 1; y < kImageHeight - 1; ++y) {
    sum_row(y + 1);
    const uint8_t* row = image.data() + static_cast<std::size_t>(y) * kImageWidth;
    const uint8_t* foreground = features.foreground.data() + (y / 2) * kForegroundRowBytes;
    for (int x = 1; x < kImageWidth - 1; ++x) {
      if (((foreground[x / 16] >> ((x / 2) % 8)) & 1) == 0) continue;
      const int mean = (row_sums[0][x] + row_sums[1][x] + row_sums[2][x]) / 9;
      const int gray = row[x];
      ++histogram[mean];
      ++count;
      sum += static_cast<uint32_t>(gray);
      residual_sum += static_cast<uint32_t>(gray > mean ? gray - mean : mean - gray);
    }
  }
  if (count == 0) return;
  const auto percentile = [&](uint32_t per_cent) {
    const uint32_t rank = count * per_cent / 100;
    uint32_t seen = 0;
    for (int gray = 0; gray < 256; ++gray) {
      seen += histogram[gray];
      if (seen > rank) return gray;
    }
    return 255;
  };
  out.gray_mean = static_cast<int>(sum / count);
  out.ridge_gray = percentile(10);
  out.valley_gray = percentile(90);
  out.pixel_noise = static_cast<int>(residual_sum / count);
}

bool BlockInForeground(const ExtractionFeatures& features, int block_column, int block_row) {
  return features.Foreground(8 * block_column + 4, 8 * block_row + 4);
}

int BlockMeanGray(std::span<const uint8_t, kImageBytes> image, int block_column, int block_row) {
  int sum = 0;
  for (int y = 16 * block_row; y < 16 * block_row + 16; ++y) {
    for (int x = 16 * block_column; x < 16 * block_column + 16; ++x) {
      sum += image[static_cast<std::size_t>(y) * kImageWidth + x];
    }
  }
  return sum / 256;
}

// Flow strength and the share of weak blocks over the foreground's blocks; unreliable are the
// blocks with ink on them (in the foreground, or dark enough for a finger) whose flow is weak or
// that the mask let go.
void MeasureFlow(std::span<const uint8_t, kImageBytes> image, const ExtractionFeatures& features,
                 QualityFeatures& out) {
  int blocks = 0;
  int strength_sum = 0;
  int inked = 0;
  int unreliable = 0;
  int weak = 0;
  for (int row = 0; row < extract::kBlockRows; ++row) {
    for (int column = 0; column < extract::kBlockColumns; ++column) {
      const int index = row * extract::kBlockColumns + column;
      const int strength = features.block_strength[index];
      const bool foreground = BlockInForeground(features, column, row);
      if (!foreground && BlockMeanGray(image, column, row) >= kInkGray) continue;
      const bool weak_flow = strength < kWeakBlockStrength ||
                             (features.block_orientation[index] & extract::kBackgroundFlag) != 0;
      ++inked;
      if (!foreground || weak_flow) ++unreliable;
      if (!foreground) continue;
      ++blocks;
      strength_sum += strength;
      if (weak_flow) ++weak;
    }
  }
  out.unreliable_per_mille = inked > 0 ? unreliable * 1000 / inked : 1000;
  out.weak_per_mille = blocks > 0 ? weak * 1000 / blocks : 1000;
  if (blocks > 0) out.flow_strength = strength_sum / blocks;
}

// Near the edge: a background position or the frame's border within kEdgeRadius half-plane steps.
bool NearEdge(const ExtractionFeatures& features, const Minutia& minutia) {
  const int u = minutia.column / 2;
  const int v = minutia.row / 2;
  for (int dv = -kEdgeRadius; dv <= kEdgeRadius; ++dv) {
    for (int du = -kEdgeRadius; du <= kEdgeRadius; ++du) {
      if (!features.Foreground(u + du, v + dv)) return true;
    }
  }
  return false;
}

// Mean coherence of the foreground blocks among the 3 x 3 around a minutia (0 for none).
int LocalFlow(const ExtractionFeatures& features, const Minutia& minutia) {
  const int block_column = minutia.column / 16;
  const int block_row = minutia.row / 16;
  int sum = 0;
  int blocks = 0;
  for (int row = block_row - 1; row <= block_row + 1; ++row) {
    for (int column = block_column - 1; column <= block_column + 1; ++column) {
      if (row < 0 || row >= extract::kBlockRows || column < 0 || column >= extract::kBlockColumns ||
          !BlockInForeground(features, column, row)) {
        continue;
      }
      sum += features.block_strength[row * extract::kBlockColumns + column];
      ++blocks;
    }
  }
  return blocks > 0 ? sum / blocks : 0;
}

void MeasureMinutiae(const ExtractionFeatures& features, QualityFeatures& out,
                     ImageQuality& quality) {
  const int count = std::min<int>(features.minutiae.count, kMaxMinutiae);
  quality.minutia_count = static_cast<uint8_t>(count);
  out.minutiae = count;
  for (int k = 0; k < count; ++k) {
    const Minutia& minutia = features.minutiae.entries[k];
    const bool near_edge = NearEdge(features, minutia);
    if (near_edge) ++out.edge_minutiae;
    int value = Ramp(LocalFlow(features, minutia), kMinutiaFlowLow, kMinutiaFlowHigh);
    if (near_edge) value = value * kEdgeMinutiaPercent / 100;
    // At least 1: a record's minutia quality 0 means "not reported".
    quality.minutia_quality[k] = static_cast<uint8_t>(std::clamp(value, 1, 100));
  }
}

uint32_t FindReasons(const QualityFeatures& f) {
  uint32_t reasons = 0;
  if (f.foreground_per_mille < kLittleFingerPerMille) reasons |= kTooLittleFinger;
  if (f.foreground_per_mille > 0) {
    const int column_offset = f.centre_column - kImageWidth / 2;
    const int row_offset = f.centre_row - kImageHeight / 2;
    if (column_offset < -kOffCentreColumns) reasons |= kOffCentreLeft;
    if (column_offset > kOffCentreColumns) reasons |= kOffCentreRight;
    // Row 0 is the picture's bottom row.
    if (row_offset < -kOffCentreRows) reasons |= kOffCentreDown;
    if (row_offset > kOffCentreRows) reasons |= kOffCentreUp;
  }
  if (f.darkness < kLightDarkness || f.ridge_gray > kLightRidgeGray) reasons |= kTooLight;
  if (f.darkness > device::kMaxLightDarkness && f.valley_gray < kDarkValleyGray) {
    reasons |= kTooDark;
  }
  if (f.valley_gray - f.ridge_gray < kLowContrastSpread) reasons |= kLowContrast;
  if (f.unreliable_per_mille > kBrokenFlowPerMille || f.flow_strength < kBrokenFlowStrength) {
    reasons |= kBrokenFlow;
  }
  if (f.minutiae - f.edge_minutiae < kFewInteriorMinutiae) reasons |= kFewMinutiae;
  return reasons;
}

uint8_t Score(const QualityFeatures& f) {
  const std::array<int, kFactorWeights.size()> factors = {
      Ramp(f.foreground_per_mille, kAreaLow, kAreaHigh),
      Ramp(f.flow_strength, kFlowLow, kFlowHigh),
      100 - Ramp(f.weak_per_mille, kUnreliableLow, kUnreliableHigh),
      Ramp(f.valley_gray - f.ridge_gray, kSpreadLow, kSpreadHigh),
      Ramp(f.minutiae - f.edge_minutiae, kMinutiaeLow, kMinutiaeHigh),
      100 - Ramp(f.pixel_noise, kNoiseLow, kNoiseHigh),
  };
  int weighted = 0;
  for (std::size_t i = 0; i < factors.size(); ++i) weighted += kFactorWeights[i] * factors[i];
  return static_cast<uint8_t>(weighted / kTotalFactorWeight);
}

}  // namespace

std::span<const ReasonText, kReasonCount> ReasonTexts() { return kReasonTexts; }

ImageQuality MeasureQuality(std::span<const uint8_t, kImageBytes> image,
                            const ExtractionFeatures& features) {
  ImageQuality quality;
  QualityFeatures& f = quality.features;
  f.darkness = device::MeasurePresence(image, true).darkness;
  if (!features.Complete()) {
    quality.reasons = kTooLittleFinger | kFewMinutiae;
    return quality;
  }
  const ForegroundMeasures foreground = MeasureForeground(features);
  f.foreground_per_mille =
      static_cast<int>(foreground.positions * 1000 / static_cast<int>(extract::kHalfBytes));
  if (foreground.positions > 0) {
    f.centre_column = static_cast<int>(foreground.column_sum / foreground.positions);
    f.centre_row = static_cast<int>(foreground.row_sum / foreground.positions);
  }
  MeasureGray(image, features, f);
  MeasureFlow(image, features, f);
  MeasureMinutiae(features, f, quality);
  quality.reasons = FindReasons(f);
  // No foreground, no finger: nothing to score.
  quality.score = foreground.positions > 0 ? Score(f) : 0;
  return quality;
}

int32_t ExtractWithQuality(extract::ExtractionContext& context,
                           std::span<const uint8_t, kImageBytes> image,
                           std::span<uint8_t, kTemplateBytes> feature_template,
                           const extract::ExtractionRequest& request, ImageQuality& quality) {
  ExtractionFeatures features;
  QualityObserver observer(features, context.observer);
  extract::StageObserver* const previous = context.observer;
  context.observer = &observer;
  const int32_t result = extract::ExtractTemplate(context, image, feature_template, request);
  context.observer = previous;
  quality = MeasureQuality(image, features);
  return result;
}

}  // namespace oru::quality
