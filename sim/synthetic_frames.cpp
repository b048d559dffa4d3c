/*
 * Builds the gray frames a sensor delivers while fingers touch it: empty ones, faint partial
 * contacts, then full impressions. Each builder takes a white or rendered image and darkens it
 * with seeded noise, so equal arguments give equal frames. A sequence derives one seed per frame
 * from its own seed and a running frame number. It comes either as a finished list for one touch
 * or as a callable that hands out a frame per call and remembers its position.
 */
#include "sim/synthetic_frames.h"

#include <algorithm>

#include "base/image_geometry.h"
#include "sim/synthetic_random.h"

namespace oru::sim {
namespace {

// Darkens each pixel by the sensor's faint noise (a few gray levels at most).
void AddSensorNoise(std::vector<uint8_t>& frame, uint64_t seed) {
  SyntheticRandom random(seed);
  for (uint8_t& pixel : frame) {
    const int32_t noise = random.GaussianFixed15();
    // Dropping the sign before the shift treats both sides alike, and anything below one gray
    // level vanishes: -40000 gives 1, -20000 gives 0.
    const int darkening = (noise < 0 ? -noise : noise) >> 15;
    // Without the clamp a nearly black pixel would wrap round to a light one in the cast.
    pixel = static_cast<uint8_t>(std::max(0, pixel - darkening));
  }
}

}  // namespace

std::vector<uint8_t> EmptySensorFrame(uint64_t seed) {
  std::vector<uint8_t> frame(kImageBytes, 255);
  AddSensorNoise(frame, seed);
  return frame;
}

// Shift, rotation and distortion stay those of the impression, so this contact lines up with the
// in-place frames of the same index. Placement and sensor noise use separately derived seeds.
std::vector<uint8_t> ArrivingFingerFrame(const MasterFinger& finger, uint32_t impression,
                                         uint64_t seed) {
  ImpressionParameters parameters = ImpressionParametersOf(finger, impression);
  SyntheticRandom random(DeriveSeed(seed, 1));
  // The finger touches first with a small area near one edge, pressing lightly.
  parameters.contact_width *= 0.4;
  parameters.contact_height *= 0.35;
  const double edge = random.Uniform(-1, 1);
  parameters.contact_x = edge * 60;
  parameters.contact_y = random.Uniform(60, 90);
  parameters.pressure = -0.8;
  parameters.valley_level = 235;
  // Gives 217 to 225, only 10 to 18 levels darker than the valleys.
  parameters.ridge_level = 235 - static_cast<int>(random.Below(9)) - 10;
  parameters.noise = 2;
  std::vector<uint8_t> frame = RenderImpression(finger, parameters);
  AddSensorNoise(frame, DeriveSeed(seed, 2));
  return frame;
}

// The seed changes only the sensor noise; the impression underneath is the same in every frame of
// a touch.
std::vector<uint8_t> FingerInPlaceFrame(const MasterFinger& finger, uint32_t impression,
                                        uint64_t seed) {
  std::vector<uint8_t> frame = MakeImpression(finger, impression);
  AddSensorNoise(frame, seed);
  return frame;
}

std::vector<std::vector<uint8_t>> TouchFrames(const MasterFinger& finger, uint32_t impression,
                                              const TouchTiming& timing, uint64_t seed) {
  std::vector<std::vector<uint8_t>> frames;
  // A negative count cast to size_t would ask for a huge reservation; the loops below treat it as
  // zero.
  frames.reserve(static_cast<std::size_t>(std::max(timing.empty_frames, 0)) +
                 static_cast<std::size_t>(std::max(timing.arriving_frames, 0)) +
                 static_cast<std::size_t>(std::max(timing.in_place_frames, 1)));
  // Runs on through all three phases so that no two frames share a seed number.
  uint64_t frame_number = 0;
  for (int i = 0; i < timing.empty_frames; ++i) {
    frames.push_back(EmptySensorFrame(DeriveSeed(seed, frame_number++)));
  }
  for (int i = 0; i < timing.arriving_frames; ++i) {
    frames.push_back(ArrivingFingerFrame(finger, impression, DeriveSeed(seed, frame_number++)));
  }
  for (int i = 0; i < std::max(timing.in_place_frames, 1); ++i) {
    frames.push_back(FingerInPlaceFrame(finger, impression, DeriveSeed(seed, frame_number++)));
  }
  return frames;
}

std::vector<Touch> TouchesOf(std::span<const uint64_t> finger_seeds,
                             std::span<const uint32_t> impressions) {
  std::vector<Touch> touches;
  // Surplus entries of the longer list are ignored.
  const std::size_t count = std::min(finger_seeds.size(), impressions.size());
  for (std::size_t index = 0; index < count; ++index) {
    std::shared_ptr<const MasterFinger> finger;
    // Touches with the same seed share one master, so seeds 7, 9, 7 grow two masters, not three.
    for (const Touch& earlier : touches) {
      if (earlier.finger->seed == finger_seeds[index]) finger = earlier.finger;
    }
    if (!finger) {
      finger = std::make_shared<const MasterFinger>(MakeMasterFinger(finger_seeds[index]));
    }
    touches.push_back({std::move(finger), impressions[index]});
  }
  return touches;
}

FrameSource TouchSequence(std::vector<Touch> touches, const TouchTiming& timing, uint64_t seed,
                          AfterLastTouch after) {
  struct State {
    std::vector<Touch> touches;
    TouchTiming timing;
    uint64_t seed;
    AfterLastTouch after;
    uint64_t frame_number = 0;
    // The last touch's last frame, kept when the finger stays.
    std::vector<uint8_t> last_frame;
  };
  TouchTiming counted = timing;
  counted.empty_frames = std::max(counted.empty_frames, 0);
  counted.arriving_frames = std::max(counted.arriving_frames, 0);
  // At least one in-place frame keeps the divisor per_touch above zero and ends every touch on a
  // frame that can be held.
  counted.in_place_frames = std::max(counted.in_place_frames, 1);
  // Copies of the returned callable share this state and so advance the same sequence.
  auto state = std::make_shared<State>(State{std::move(touches), counted, seed, after, 0, {}});
  return [state]() {
    const TouchTiming& timing = state->timing;
    const uint64_t per_touch = static_cast<uint64_t>(timing.empty_frames) +
                               static_cast<uint64_t>(timing.arriving_frames) +
                               static_cast<uint64_t>(timing.in_place_frames);
    const uint64_t total_frames = per_touch * state->touches.size();
    const bool finger_stays = state->after == AfterLastTouch::kFingerStays && total_frames > 0;
    // Returns before the counter advances, repeating the held frame byte for byte without fresh
    // noise.
    if (finger_stays && state->frame_number >= total_frames) return state->last_frame;
    const uint64_t number = state->frame_number++;
    const uint64_t frame_seed = DeriveSeed(state->seed, number);
    // With 2 empty, 1 arriving and 3 in-place frames, number 8 is touch 1, position 2: its
    // arriving frame.
    const uint64_t touch_index = number / per_touch;
    if (touch_index >= state->touches.size()) return EmptySensorFrame(frame_seed);
    const Touch& touch = state->touches[touch_index];
    const auto position = static_cast<int64_t>(number % per_touch);
    if (position < timing.empty_frames) return EmptySensorFrame(frame_seed);
    if (position < timing.empty_frames + timing.arriving_frames) {
      return ArrivingFingerFrame(*touch.finger, touch.impression, frame_seed);
    }
    std::vector<uint8_t> frame = FingerInPlaceFrame(*touch.finger, touch.impression, frame_seed);
    if (finger_stays && number + 1 == total_frames) state->last_frame = frame;
    return frame;
  };
}

}  // namespace oru::sim
