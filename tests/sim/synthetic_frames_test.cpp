// Synthetic sensor frames through the simulated scanner and the capture export: the presence test
// turns the finger flag on for a finger in place only.
#include "sim/synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "base/image_geometry.h"
#include "device/presence_test.h"
#include "sim/scanner_simulator.h"

namespace oru::sim {
namespace {

device::PresenceMeasures Measure(const std::vector<uint8_t>& frame) {
  return device::MeasurePresence(std::span<const uint8_t, kImageBytes>(frame.data(), kImageBytes),
                                 true);
}

class SyntheticFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_ = &simulator_.AttachScanner('E');
    std::array<char, 640> names{};
    ASSERT_EQ(OruFindDevice(names.data()), 1);
    ASSERT_EQ(OruOpenDevice(0, 0), 0);
  }
  void TearDown() override {
    OruCloseDevice(0);
    EXPECT_EQ(simulator_.AllProtocolErrors(), std::vector<std::string>());
  }

  // Captures one frame; returns the finger flag.
  int Capture(std::vector<uint8_t>* image = nullptr) {
    std::vector<uint8_t> buffer(kImageBytes);
    uint16_t flag = 7;
    const int32_t result = OruGetImage(0, buffer.data(), &flag);
    EXPECT_EQ(result, flag);
    if (image) *image = buffer;
    return flag;
  }

  ScannerSimulator simulator_;
  SimulatedScanner* scanner_ = nullptr;
};

TEST_F(SyntheticFrames, EmptySensorIsWhiteWithFaintNoise) {
  const std::vector<uint8_t> frame = EmptySensorFrame(1);
  ASSERT_EQ(frame.size(), kImageBytes);
  EXPECT_GE(*std::min_element(frame.begin(), frame.end()), 245);
  EXPECT_GT(std::count_if(frame.begin(), frame.end(), [](uint8_t pixel) { return pixel < 255; }),
            10'000);
  EXPECT_NE(frame, EmptySensorFrame(2));
  EXPECT_EQ(Measure(frame).oriented_windows, 0);
  scanner_->SetFrames({frame});
  EXPECT_EQ(Capture(), 0);
}

// For several fingers and impressions: the sensor stays empty, a finger arrives (rejected) and
// lies in place (accepted at once, well clear of the presence test's bounds).
TEST_F(SyntheticFrames, OneTouchOfEachOfSeveralFingers) {
  for (const uint64_t seed : {11u, 12u, 13u, 14u}) {
    const MasterFinger finger = MakeMasterFinger(seed);
    for (uint32_t impression = 0; impression < 3; ++impression) {
      SCOPED_TRACE(testing::Message() << "finger " << seed << " impression " << impression);
      const std::vector<std::vector<uint8_t>> frames = TouchFrames(finger, impression);
      ASSERT_EQ(frames.size(), 4u);
      const device::PresenceMeasures arriving = Measure(frames[2]);
      const device::PresenceMeasures in_place = Measure(frames[3]);
      EXPECT_LE(arriving.oriented_windows, 8);
      EXPECT_GE(in_place.oriented_windows, 24);
      EXPECT_LE(in_place.darkness, 106);
      scanner_->SetFrames(frames);
      EXPECT_EQ(Capture(), 0);
      EXPECT_EQ(Capture(), 0);
      EXPECT_EQ(Capture(), 0);
      std::vector<uint8_t> image;
      EXPECT_EQ(Capture(&image), 1);
      EXPECT_EQ(image, frames[3]);
      EXPECT_EQ(Capture(), 1) << "the finger stays";
    }
  }
}

TEST_F(SyntheticFrames, FingerInPlaceIsTheImpressionWithSensorNoise) {
  const MasterFinger finger = MakeMasterFinger(21);
  const std::vector<uint8_t> impression = MakeImpression(finger, 1);
  const std::vector<uint8_t> frame = FingerInPlaceFrame(finger, 1, 5);
  int changed = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    ASSERT_LE(frame[i], impression[i]);
    ASSERT_LE(impression[i] - frame[i], 5);
    changed += frame[i] != impression[i];
  }
  EXPECT_GT(changed, 0);
}

TEST_F(SyntheticFrames, ASequenceOfTouches) {
  auto first = std::make_shared<const MasterFinger>(MakeMasterFinger(31));
  auto second = std::make_shared<const MasterFinger>(MakeMasterFinger(32));
  const TouchTiming timing{.empty_frames = 1, .arriving_frames = 1, .in_place_frames = 2};
  scanner_->SetFrameSource(TouchSequence({{first, 0}, {second, 4}}, timing, 9));
  std::vector<int> flags;
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < 10; ++i) {
    images.emplace_back();
    flags.push_back(Capture(&images.back()));
  }
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_NE(images[2], images[3]) << "each frame has its own sensor noise";
  const std::vector<uint8_t> second_impression = MakeImpression(*second, 4);
  for (std::size_t i = 0; i < kImageBytes; ++i) {
    ASSERT_LE(second_impression[i] - images[6][i], 5) << "the second finger's impression 4";
  }
  // The same sequence again gives the same frames.
  scanner_->SetFrameSource(TouchSequence({{first, 0}, {second, 4}}, timing, 9));
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> image;
    Capture(&image);
    EXPECT_EQ(image, images[i]) << i;
  }
}

TEST_F(SyntheticFrames, TouchesOfOneFingerShareItsMasterPattern) {
  const std::array<uint64_t, 3> seeds{41, 42, 41};
  const std::array<uint32_t, 3> impressions{0, 1, 2};
  const std::vector<Touch> touches = TouchesOf(seeds, impressions);
  ASSERT_EQ(touches.size(), 3u);
  EXPECT_EQ(touches[0].finger, touches[2].finger) << "finger 41 is made once";
  EXPECT_NE(touches[0].finger, touches[1].finger);
  EXPECT_EQ(touches[1].finger->seed, 42u);
  EXPECT_EQ(touches[2].impression, 2u);
  EXPECT_EQ(TouchesOf(seeds, std::span(impressions).first(2)).size(), 2u);
}

TEST_F(SyntheticFrames, WhatFollowsTheLastTouch) {
  struct Case {
    const char* what;
    AfterLastTouch after;
    int flag_after;
  };
  const Case cases[] = {
      {"the sensor empties", AfterLastTouch::kEmptySensor, 0},
      {"the finger stays", AfterLastTouch::kFingerStays, 1},
  };
  const TouchTiming timing{.empty_frames = 1, .arriving_frames = 1, .in_place_frames = 2};
  const std::array<uint64_t, 2> seeds{51, 52};
  const std::array<uint32_t, 2> impressions{0, 3};
  std::vector<std::vector<uint8_t>> touch_frames;
  for (const Case& c : cases) {
    scanner_->SetFrameSource(TouchSequence(TouchesOf(seeds, impressions), timing, 7, c.after));
    std::vector<std::vector<uint8_t>> images(11);
    std::vector<int> flags;
    for (std::vector<uint8_t>& image : images) flags.push_back(Capture(&image));
    const std::vector<std::vector<uint8_t>> touches(images.begin(), images.begin() + 8);
    if (touch_frames.empty()) touch_frames = touches;
    EXPECT_EQ(touches, touch_frames) << c.what << ": the touches themselves are the same";
    EXPECT_EQ(flags[7], 1) << c.what;
    for (std::size_t i = 8; i < images.size(); ++i) {
      EXPECT_EQ(flags[i], c.flag_after) << c.what << ", capture " << i;
      EXPECT_EQ(images[i] == images[7], c.after == AfterLastTouch::kFingerStays)
          << c.what << ", capture " << i;
    }
  }
}

}  // namespace
}  // namespace oru::sim
