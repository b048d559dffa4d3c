// Sensor frames made of synthetic fingers for the simulated scanner: the empty sensor, a finger
// arriving (faint, partly on the sensor) and a finger in place, and sequences of touches.
#pragma once

#include <cstdint>
#include <memory>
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

// A frame source for SimulatedScanner::SetFrameSource that serves the touches one after another
// (each: empty sensor, finger arriving, finger in place, as `timing` counts them), then the empty
// sensor for ever. Frames are made when they are asked for.
FrameSource TouchSequence(std::vector<Touch> touches, const TouchTiming& timing = {},
                          uint64_t seed = 0);

}  // namespace oru::sim
