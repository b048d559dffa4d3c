// Gallery scores, the choice between the system's devices and the simulator, control of the
// simulator and the standard minutiae records, for the Linux library.
#include "api/oru_extras.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/export_support.h"
#include "base/image_geometry.h"
#include "base/int_math.h"
#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "match/matcher_context.h"
#include "platform/linux/system_devices.h"
#include "platform/standin/drive_backend.h"
#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"

namespace {

using oru::api::MaxRotation;
using oru::api::TemplateBytes;

constexpr int32_t kExtrasVersion = 3;

constexpr uint16_t kMostSimulatedScanners = 22;  // the letters E to Z

// The simulator the device exports talk to, or null when they talk to the system's devices.
std::unique_ptr<oru::sim::ScannerSimulator>& Simulator() {
  static std::unique_ptr<oru::sim::ScannerSimulator> simulator;
  return simulator;
}

oru::sim::ScannerSimulator* Live() { return Simulator().get(); }

bool IsLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }

oru::sim::SimulatedScanner* ScannerOn(char letter) {
  oru::sim::ScannerSimulator* live = Live();
  return live != nullptr && IsLetter(letter) ? live->Scanner(letter) : nullptr;
}

// The faults that are either on or off.
bool oru::sim::ScannerFaults::*FaultFlag(int32_t fault) {
  using oru::sim::ScannerFaults;
  switch (fault) {
    case ORU_SIM_FAULT_UNPLUGGED:
      return &ScannerFaults::unplugged;
    case ORU_SIM_FAULT_FAIL_READS:
      return &ScannerFaults::fail_reads;
    case ORU_SIM_FAULT_WRONG_IDENTIFY_STATUS:
      return &ScannerFaults::wrong_identify_status;
    case ORU_SIM_FAULT_WRONG_PROBE_HEADER:
      return &ScannerFaults::wrong_probe_header;
    case ORU_SIM_FAULT_FAIL_OPEN_LINK:
      return &ScannerFaults::fail_open_link;
    case ORU_SIM_FAULT_FAIL_CLOSE_LINK:
      return &ScannerFaults::fail_close_link;
    default:
      return nullptr;
  }
}

// A counted fault: cleared by a negative value, refused beyond its range.
template <typename Count>
bool SetCountedFault(std::optional<Count>& field, int64_t value) {
  if (value > std::numeric_limits<Count>::max()) return false;
  field.reset();
  if (value >= 0) field = static_cast<Count>(value);
  return true;
}

using oru::interchange::InterchangeError;

constexpr int32_t RecordError(InterchangeError error) { return -static_cast<int32_t>(error); }
static_assert(RecordError(InterchangeError::kUnsupportedScale) == -ORU_RECORD_UNSUPPORTED_SCALE);
static_assert(RecordError(InterchangeError::kInvalidOption) == -ORU_RECORD_INVALID_OPTION);
static_assert(RecordError(InterchangeError::kTruncated) == -ORU_RECORD_TRUNCATED);
static_assert(RecordError(InterchangeError::kNoSuchView) == -ORU_RECORD_NO_SUCH_VIEW);

// NUL-terminated, cut to fit; nothing for a null buffer or a size of 0.
void CopyText(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

bool ParseEndings(int32_t endings, oru::interchange::EndingPlacement& placement) {
  if (endings == ORU_ENDINGS_VALLEY_FORK) {
    placement = oru::interchange::EndingPlacement::kValleyFork;
  } else if (endings == ORU_ENDINGS_DETECTED) {
    placement = oru::interchange::EndingPlacement::kDetected;
  } else {
    return false;
  }
  return true;
}

int32_t BadRecordArgument(const std::string& what, char* message, uint32_t size) {
  CopyText(what, message, size);
  return -ORU_RECORD_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

int32_t OruExtrasVersion(void) { return kExtrasVersion; }

int32_t OruLevelThreshold(int32_t level) { return oru::match::LevelThreshold(oru::Wrap16(level)); }

int32_t OruMatchNScores(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                        int32_t maxRotation, uint16_t* scores) {
  if (probe == nullptr || gallery == nullptr || scores == nullptr) return -2;
  std::fill_n(scores, count, uint16_t{0});
  oru::match::MatcherContext& matcher = oru::api::ProcessMatcher();
  if (!oru::match::PrepareReference(matcher, TemplateBytes(probe))) return -1;
  for (uint32_t g = 0; g < count; ++g) {
    scores[g] = oru::match::ScoreGalleryEntry(
        matcher, TemplateBytes(gallery + static_cast<std::size_t>(g) * oru::kTemplateBufferBytes),
        MaxRotation(maxRotation));
  }
  return 0;
}

int32_t OruUseSimulator(uint16_t scanners) {
  if (scanners > kMostSimulatedScanners) return -1;
  // A simulator puts back what it replaced when it goes, so the old one goes first.
  Simulator().reset();
  try {
    auto simulator = std::make_unique<oru::sim::ScannerSimulator>();
    simulator->AttachFixedDisk('C');
    for (uint16_t i = 0; i < scanners; ++i) {
      simulator->AttachScanner(static_cast<char>('E' + i)).card_number = i + 1u;
    }
    Simulator() = std::move(simulator);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void OruUseSystemDevices(void) {
  Simulator().reset();
  oru::platform::InstallDriveBackend(&oru::platform::SystemDevices());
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
  if (bool oru::sim::ScannerFaults::*flag = FaultFlag(fault)) {
    faults.*flag = value != 0;
    return 0;
  }
  switch (fault) {
    case ORU_SIM_FAULT_SHORT_REPLY:
      return SetCountedFault(faults.short_reply, value) ? 0 : -1;
    case ORU_SIM_FAULT_SHORT_TRANSFER:
      return SetCountedFault(faults.short_transfer, value) ? 0 : -1;
    case ORU_SIM_FAULT_ANNOUNCED_FRAME_LENGTH:
      return SetCountedFault(faults.announced_frame_length, value) ? 0 : -1;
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
  CopyText(text, buffer, size);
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

int32_t OruTemplateToRecord(const uint8_t* feature, int32_t format, int32_t endings,
                            int32_t scalePercent, int32_t fingerPosition,
                            uint32_t productIdentifier, uint8_t* record, uint32_t capacity,
                            char* message, uint32_t messageSize) try {
  using namespace oru::interchange;
  ExportOptions options;
  if (feature == nullptr || record == nullptr) {
    return BadRecordArgument("null template or record buffer", message, messageSize);
  }
  if (format != ORU_RECORD_ISO && format != ORU_RECORD_ANSI) {
    return BadRecordArgument("unknown record format", message, messageSize);
  }
  if (!ParseEndings(endings, options.ending_placement)) {
    return BadRecordArgument("unknown ending placement", message, messageSize);
  }
  if (fingerPosition < 0 || fingerPosition > kMaxFingerPosition) {
    CopyText("finger position " + std::to_string(fingerPosition) + " outside 0..10", message,
             messageSize);
    return RecordError(InterchangeError::kInvalidOption);
  }
  options.scale_percent = scalePercent;
  options.finger_position = static_cast<uint8_t>(fingerPosition);
  options.product_owner = static_cast<uint16_t>(productIdentifier >> 16);
  options.product_type = oru::Low16(productIdentifier);
  const ExportedRecord exported = ToFingerMinutiaeRecord(
      TemplateBytes(feature),
      format == ORU_RECORD_ISO ? RecordFormat::kIso19794 : RecordFormat::kAnsi378, options);
  if (!exported.ok()) {
    CopyText(exported.message, message, messageSize);
    return RecordError(exported.error);
  }
  if (exported.bytes.size() > capacity) {
    return BadRecordArgument("the record needs " + std::to_string(exported.bytes.size()) +
                                 " bytes, the buffer holds " + std::to_string(capacity),
                             message, messageSize);
  }
  std::copy(exported.bytes.begin(), exported.bytes.end(), record);
  CopyText("", message, messageSize);
  return static_cast<int32_t>(exported.bytes.size());
} catch (const std::bad_alloc&) {
  CopyText("out of memory", message, messageSize);
  return -ORU_RECORD_OUT_OF_MEMORY;
}

int32_t OruRecordToTemplate(const uint8_t* record, uint32_t length, int32_t viewIndex,
                            int32_t endings, uint8_t* feature, OruRecordInfo* info, char* message,
                            uint32_t messageSize) try {
  using namespace oru::interchange;
  ImportOptions options;
  if ((record == nullptr && length != 0) || feature == nullptr) {
    return BadRecordArgument("null record or template buffer", message, messageSize);
  }
  if (!ParseEndings(endings, options.ending_placement)) {
    return BadRecordArgument("unknown ending placement", message, messageSize);
  }
  options.view_index = viewIndex;
  const ImportedRecord imported =
      FromFingerMinutiaeRecord(std::span<const uint8_t>(record, length), options);
  if (!imported.ok()) {
    CopyText(imported.message, message, messageSize);
    return RecordError(imported.error);
  }
  std::copy(imported.feature.begin(), imported.feature.end(), feature);
  if (info != nullptr) {
    *info = OruRecordInfo{
        .format = imported.format == RecordFormat::kIso19794 ? ORU_RECORD_ISO : ORU_RECORD_ANSI,
        .recordBytes = imported.record_bytes,
        .productIdentifier =
            (static_cast<uint32_t>(imported.product_owner) << 16) | imported.product_type,
        .captureEquipment = imported.capture_equipment,
        .imageWidth = imported.image_width,
        .imageHeight = imported.image_height,
        .xResolution = imported.x_resolution,
        .yResolution = imported.y_resolution,
        .viewCount = imported.view_count,
        .fingerPosition = imported.finger_position,
        .viewNumber = imported.view_number,
        .impressionType = imported.impression_type,
        .fingerQuality = imported.finger_quality,
        .recordMinutiae = imported.record_minutiae,
        .droppedOutsideFrame = imported.dropped_outside_frame,
        .droppedOverLimit = imported.dropped_over_limit,
        .rescaled = imported.rescaled ? 1 : 0,
    };
  }
  CopyText("", message, messageSize);
  return 0;
} catch (const std::bad_alloc&) {
  CopyText("out of memory", message, messageSize);
  return -ORU_RECORD_OUT_OF_MEMORY;
}

}  // extern "C"
