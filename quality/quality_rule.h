// The fixed rule that turns the measured features into reasons and a score. Fitted offline on
// synthetic impressions and two small real sets (an optical and a thermal sensor), to keep the
// lowest-scored comparisons those that fail to match; the values are part of the measure: a change
// changes every score.
#pragma once

#include <array>

namespace oru::quality {

// Block coherence (0..255) below which a foreground block counts as weak flow.
inline constexpr int kWeakBlockStrength = 40;
// Mean gray of a 16 x 16 block below which it holds ink, finger or smudge.
inline constexpr int kInkGray = 150;
// Half-plane steps (2 pixels each) around a minutia that must all be foreground.
inline constexpr int kEdgeRadius = 6;

// Minutia quality: local coherence ramp, and the share kept near an edge.
inline constexpr int kMinutiaFlowLow = 60;
inline constexpr int kMinutiaFlowHigh = 230;
inline constexpr int kEdgeMinutiaPercent = 50;

// Reasons.
inline constexpr int kLittleFingerPerMille = 350;  // foreground share
inline constexpr int kOffCentreColumns = 40;       // centre of mass from the frame's centre
inline constexpr int kOffCentreRows = 40;
inline constexpr int kLightDarkness = 20;      // presence darkness below: too light
inline constexpr int kLightRidgeGray = 150;    // ridges (10th percentile) above: too light
inline constexpr int kDarkValleyGray = 100;    // valleys (90th percentile) below: too dark
inline constexpr int kLowContrastSpread = 60;  // valleys minus ridges below: low contrast
inline constexpr int kBrokenFlowPerMille = 250;
inline constexpr int kBrokenFlowStrength = 90;
inline constexpr int kFewInteriorMinutiae = 10;

// Score: each factor ramps from 0 at its low to 100 at its high value and the score is their
// weighted mean. Flow, contrast and minutiae ramps sit high: nearly every real image passes their
// low ends, and what separates the prints that fail to match is how far above them it gets. The
// noise ramp lies above every real image and only marks frames noisier than any sensor of the sets.
inline constexpr int kAreaLow = 300;  // foreground per mille
inline constexpr int kAreaHigh = 700;
inline constexpr int kFlowLow = 60;  // mean block coherence
inline constexpr int kFlowHigh = 220;
inline constexpr int kUnreliableLow =
    10;  // unreliable blocks per mille: 100 below, 0 above the high
inline constexpr int kUnreliableHigh = 200;
inline constexpr int kSpreadLow = 140;  // valleys minus ridges, gray levels
inline constexpr int kSpreadHigh = 200;
inline constexpr int kMinutiaeLow = 15;  // minutiae away from the edge
inline constexpr int kMinutiaeHigh = 20;
inline constexpr int kNoiseLow = 40;  // pixel noise: 100 below, 0 above the high
inline constexpr int kNoiseHigh = 80;
// Area, flow, reliable blocks, contrast, minutiae, noise.
inline constexpr std::array<int, 6> kFactorWeights = {2, 4, 4, 3, 4, 3};
inline constexpr int kTotalFactorWeight = kFactorWeights[0] + kFactorWeights[1] +
                                          kFactorWeights[2] + kFactorWeights[3] +
                                          kFactorWeights[4] + kFactorWeights[5];

// Below this score an enrolment refuses an image unless forced. Every image of the real sets and
// every synthetic impression scores above it (47 and 44 at least); frames without a usable print
// (a blank or smeared sensor, a finger barely touching it) fall below.
inline constexpr int kEnrolmentMinQuality = 40;

}  // namespace oru::quality
