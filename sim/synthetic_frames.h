// Sensor frames made of synthetic fingers for the simulated scanner: the empty sensor, a finger
// arriving (faint, partly on the sensor) and a finger in place, and sequences of touches.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"

namespace oru::sim {

// White with faint sensor noise.
std::vector<uint8_t> EmptySensorFrame(uint64_t seed);
// The first moment of a touch: a small part of the finger, with little contrast.
std::vector<uint8_t> ArrivingFingerFrame(const MasterFinger& finger, uint32_t impression,
                                         uint64_t seed);
// Impression `impression` of the finger with the sensor's faint noise.
std::vector<uint8_t> FingerInPlaceFrame(const MasterFinger& finger, uint32_t impression,
                                        uint64_t seed);

struct TouchTiming {
  int empty_frames = 2;
  int arriving_frames = 1;
  int in_place_frames = 1;
};

// The frames of one touch in order, for SimulatedScanner::SetFrames (which repeats the last one,
// the finger in place).
std::vector<std::vector<uint8_t>> TouchFrames(const MasterFinger& finger, uint32_t impression,
                                              const TouchTiming& timing = {}, uint64_t seed = 0);

struct Touch {
  std::shared_ptr<const MasterFinger> finger;
  uint32_t impression = 0;
};

// Touch i of finger_seeds[i] in impression impressions[i] (the shorter span counts); a finger
// touched more than once keeps its master pattern, made once.
std::vector<Touch> TouchesOf(std::span<const uint64_t> finger_seeds,
                             std::span<const uint32_t> impressions);

// What the sensor shows once the last touch is over.
enum class AfterLastTouch {
  kEmptySensor,  // the empty sensor for ever
  kFingerStays,  // the last touch's finger in place: its last frame, served again and again
};

// A frame source for SimulatedScanner::SetFrameSource that serves the touches one after another
// (each: empty sensor, finger arriving, finger in place, as `timing` counts them), then what
// `after` says. Frames are made when they are asked for.
FrameSource TouchSequence(std::vector<Touch> touches, const TouchTiming& timing = {},
                          uint64_t seed = 0, AfterLastTouch after = AfterLastTouch::kEmptySensor);

}  // namespace oru::sim
