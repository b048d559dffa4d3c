// Gallery scores and control of the simulator in place of the devices, for the Linux library.
#include "api/oru_extras.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/image_geometry.h"
#include "base/int_math.h"
#include "match/matcher_context.h"
#include "platform/standin/drive_backend.h"
#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"

namespace {

constexpr int32_t kExtrasVersion = 2;

oru::match::MatcherContext g_matcher;

std::span<const uint8_t, oru::kTemplateBytes> TemplateBytes(const uint8_t* feature) {
  return std::span<const uint8_t, oru::kTemplateBytes>(feature, oru::kTemplateBytes);
}

uint16_t MaxRotation(int32_t max_rotation) {
  return oru::Low16(static_cast<uint32_t>(max_rotation));
}

// The simulator the device exports talk to, or null when they talk to the system's devices.
oru::sim::ScannerSimulator* Live() {
  return dynamic_cast<oru::sim::ScannerSimulator*>(oru::platform::InstalledDriveBackend());
}

bool IsLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }

oru::sim::SimulatedScanner* ScannerOn(char letter) {
  oru::sim::ScannerSimulator* live = Live();
  return live != nullptr && IsLetter(letter) ? live->Scanner(letter) : nullptr;
}

}  // namespace

extern "C" {

int32_t OruExtrasVersion(void) { return kExtrasVersion; }

int32_t OruLevelThreshold(int32_t level) { return oru::match::LevelThreshold(oru::Wrap16(level)); }

int32_t OruMatchNScores(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                        int32_t maxRotation, uint16_t* scores) {
  if (probe == nullptr || gallery == nullptr || scores == nullptr) return -2;
  std::fill_n(scores, count, uint16_t{0});
  if (!oru::match::PrepareReference(g_matcher, TemplateBytes(probe))) return -1;
  for (uint32_t g = 0; g < count; ++g) {
    scores[g] = oru::match::ScoreGalleryEntry(
        g_matcher, TemplateBytes(gallery + static_cast<std::size_t>(g) * oru::kTemplateBufferBytes),
        MaxRotation(maxRotation));
  }
  return 0;
}

int32_t OruSimulatorAttach(char letter, int32_t kind) try {
  oru::sim::ScannerSimulator* live = Live();
  if (live == nullptr || !IsLetter(letter)) return -1;
  switch (kind) {
    case ORU_SIM_SCANNER:
      live->AttachScanner(letter, oru::platform::kDriveRemovable);
      return 0;
    case ORU_SIM_SCANNER_CDROM:
      live->AttachScanner(letter, oru::platform::kDriveCdrom);
      return 0;
    case ORU_SIM_DISC:
      live->AttachDisc(letter);
      return 0;
    case ORU_SIM_FIXED_DISK:
      live->AttachFixedDisk(letter);
      return 0;
    default:
      return -1;
  }
} catch (const std::bad_alloc&) {
  return -1;
}

int32_t OruSimulatorDetach(char letter) {
  oru::sim::ScannerSimulator* live = Live();
  if (live == nullptr || !IsLetter(letter)) return -1;
  live->Detach(letter);
  return 0;
}

int32_t OruSimulatorSetFrames(char letter, const uint8_t* frames, uint32_t count) try {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr || frames == nullptr || count == 0) return -1;
  std::vector<std::vector<uint8_t>> list;
  list.reserve(count);
  for (uint32_t f = 0; f < count; ++f) {
    const uint8_t* frame = frames + static_cast<std::size_t>(f) * oru::kImageBytes;
    list.emplace_back(frame, frame + oru::kImageBytes);
  }
  scanner->SetFrames(std::move(list));
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

int32_t OruSimulatorSetFault(char letter, int32_t fault, int64_t value) {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr) return -1;
  oru::sim::ScannerFaults& faults = scanner->faults;
  const bool on = value != 0;
  switch (fault) {
    case ORU_SIM_FAULT_UNPLUGGED:
      faults.unplugged = on;
      return 0;
    case ORU_SIM_FAULT_FAIL_READS:
      faults.fail_reads = on;
      return 0;
    case ORU_SIM_FAULT_SHORT_REPLY:
      if (value > std::numeric_limits<uint32_t>::max()) return -1;
      faults.short_reply.reset();
      if (value >= 0) faults.short_reply = static_cast<uint32_t>(value);
      return 0;
    case ORU_SIM_FAULT_WRONG_IDENTIFY_STATUS:
      faults.wrong_identify_status = on;
      return 0;
    case ORU_SIM_FAULT_WRONG_PROBE_HEADER:
      faults.wrong_probe_header = on;
      return 0;
    case ORU_SIM_FAULT_ANNOUNCED_FRAME_LENGTH:
      if (value > std::numeric_limits<uint16_t>::max()) return -1;
      faults.announced_frame_length.reset();
      if (value >= 0) faults.announced_frame_length = static_cast<uint16_t>(value);
      return 0;
    case ORU_SIM_FAULT_FAIL_OPEN_LINK:
      faults.fail_open_link = on;
      return 0;
    case ORU_SIM_FAULT_FAIL_CLOSE_LINK:
      faults.fail_close_link = on;
      return 0;
    default:
      return -1;
  }
}

int32_t OruSimulatorSetCard(char letter, uint32_t cardNumber) {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr) return -1;
  scanner->card_number = cardNumber;
  return 0;
}

int32_t OruSimulatorSetIdentity(char letter, const uint8_t* block) {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr || block == nullptr) return -1;
  scanner->identity.assign(block, block + scanner->identity.size());
  return 0;
}

int32_t OruSimulatorGetIdentity(char letter, uint8_t* block) {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr || block == nullptr) return -1;
  std::copy(scanner->identity.begin(), scanner->identity.end(), block);
  return 0;
}

int32_t OruSimulatorGetState(char letter, OruSimulatedScannerState* state) {
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr || state == nullptr) return -1;
  state->ledOn = scanner->led_on ? 1 : 0;
  state->linkOpen = scanner->link_open ? 1 : 0;
  state->cardNumber = scanner->card_number;
  state->captures = scanner->captures;
  state->protocolErrors = static_cast<int32_t>(scanner->protocol_errors.size());
  return 0;
}

int32_t OruSimulatorProtocolErrors(char* buffer, uint32_t size) try {
  oru::sim::ScannerSimulator* live = Live();
  if (live == nullptr) return -1;
  std::string text;
  for (const std::string& error : live->AllProtocolErrors()) text += error + "\n";
  if (buffer != nullptr && size > 0) {
    const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
} catch (const std::bad_alloc&) {
  return -1;
}

int32_t OruSimulatorOpenHandles(void) {
  oru::sim::ScannerSimulator* live = Live();
  return live != nullptr ? live->OpenHandleCount() : -1;
}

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
  oru::sim::SimulatedScanner* scanner = ScannerOn(letter);
  if (scanner == nullptr || fingerSeeds == nullptr || impressions == nullptr || count == 0) {
    return -1;
  }
  const oru::sim::TouchTiming timing{.in_place_frames = std::max(inPlaceFrames, 1)};
  std::vector<oru::sim::Touch> touches;
  for (uint32_t t = 0; t < count; ++t) {
    // A finger touched again keeps its master pattern: make each one once.
    std::shared_ptr<const oru::sim::MasterFinger> finger;
    for (const oru::sim::Touch& earlier : touches) {
      if (earlier.finger->seed == fingerSeeds[t]) finger = earlier.finger;
    }
    if (!finger) {
      finger = std::make_shared<const oru::sim::MasterFinger>(
          oru::sim::MakeMasterFinger(fingerSeeds[t]));
    }
    touches.push_back({std::move(finger), impressions[t]});
  }
  const std::size_t total_frames =
      touches.size() * static_cast<std::size_t>(timing.empty_frames + timing.arriving_frames +
                                                timing.in_place_frames);
  oru::sim::FrameSource sequence = oru::sim::TouchSequence(std::move(touches), timing);
  if (stay != 0) {
    // After the last touch its last frame, the finger in place, is served again.
    auto served = std::make_shared<std::size_t>(0);
    auto last = std::make_shared<std::vector<uint8_t>>();
    sequence = [sequence, served, last, total_frames]() {
      if (*served < total_frames) {
        ++*served;
        *last = sequence();
      }
      return *last;
    };
  }
  scanner->SetFrameSource(std::move(sequence));
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

}  // extern "C"
