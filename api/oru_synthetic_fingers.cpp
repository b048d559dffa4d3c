// Synthetic fingers as images and as touches on a simulated scanner, for the Linux library.
#include "api/oru_synthetic_fingers.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "api/extras_support.h"
#include "base/image_geometry.h"
#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"

extern "C" {

int32_t OruSynthImpression(uint64_t fingerSeed, uint32_t impression, uint8_t* image) try {
  if (image == nullptr) return -1;
  const std::vector<uint8_t> frame =
      oru::sim::MakeImpression(oru::sim::MakeMasterFinger(fingerSeed), impression);
  std::copy_n(frame.begin(), oru::kImageBytes, image);
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

const char* OruSynthFingerClass(uint64_t fingerSeed) {
  return oru::sim::FingerClassName(oru::sim::FingerClassOf(fingerSeed));
}

int32_t OruSimulatorSetTouches(char letter, const uint64_t* fingerSeeds,
                               const uint32_t* impressions, uint32_t count, int32_t inPlaceFrames,
                               int32_t stay) try {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr || fingerSeeds == nullptr || impressions == nullptr || count == 0) {
    return -1;
  }
  const oru::sim::TouchTiming timing{.in_place_frames = std::max(inPlaceFrames, 1)};
  scanner->SetFrameSource(oru::sim::TouchSequence(
      oru::sim::TouchesOf(std::span(fingerSeeds, count), std::span(impressions, count)), timing, 0,
      stay != 0 ? oru::sim::AfterLastTouch::kFingerStays : oru::sim::AfterLastTouch::kEmptySensor));
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

}  // extern "C"
