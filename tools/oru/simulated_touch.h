// The simulated scanner of `capture --sim` touched by one synthetic finger.
#pragma once

#include <cstdint>

namespace oru::sim {
class ScannerSimulator;
}

namespace oru::tool {

// Fingers and impressions are numbered from 1, as `oru synth` names its images.
inline constexpr int kSimulatedFingers = 100'000;
inline constexpr int kSimulatedImpressions = 100;

// Serves, on scanner `letter`, one touch of finger `finger` of `oru synth`'s default set as its
// impression `impression` (the same picture as FINGER_IMPRESSION, with sensor noise that follows
// from both numbers, so a capture is reproducible).
void ServeSyntheticTouch(sim::ScannerSimulator& simulator, char letter, int finger, int impression);

// An impression number not chosen by the user: a new one for every capture.
int RandomImpression();

}  // namespace oru::tool
