// Control of the simulator that OruUseSimulator put in place, for the Linux library.
#include "api/oru_simulator.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/extras_support.h"
#include "base/image_geometry.h"
#include "platform/standin/drive_backend.h"
#include "sim/scanner_simulator.h"

namespace {

// The faults that are either on or off.
bool oru::sim::ScannerFaults::*FaultFlag(int32_t fault) {
  using oru::sim::ScannerFaults;
  // Returning a pointer to member lets one assignment in OruSimulatorSetFault serve all these
  // flags. Null means the fault is not an on/off one, and the caller then tries the counted
  // faults.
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
  // Tested before the reset, so a refused value leaves the earlier setting in place. A 16-bit
  // count takes 65535 and refuses 65536.
  if (value > std::numeric_limits<Count>::max()) return false;
  // An empty field means no fault, because 0 is a setting of its own: a short reply of 0 stops the
  // reply before its first byte. So 0 is stored and only a negative value clears.
  field.reset();
  if (value >= 0) field = static_cast<Count>(value);
  return true;
}

}  // namespace

extern "C" {

// Attaching may allocate, so the function-level try reports a failed allocation as -1, the same
// code as a bad argument.
int32_t OruSimulatorAttach(char letter, int32_t kind) try {
  oru::sim::ScannerSimulator* live = oru::api::LiveSimulator();
  if (live == nullptr || !oru::api::IsDriveLetter(letter)) return -1;
  switch (kind) {
    case ORU_SIM_SCANNER:
      // The two scanner kinds differ only in the drive type passed along.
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
  oru::sim::ScannerSimulator* live = oru::api::LiveSimulator();
  if (live == nullptr || !oru::api::IsDriveLetter(letter)) return -1;
  // The result does not depend on whether a drive was there, so detaching an empty letter also
  // returns 0.
  live->Detach(letter);
  return 0;
}

int32_t OruSimulatorSetFrames(char letter, const uint8_t* frames, uint32_t count) try {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  // A count of 0 is refused because the last frame is served again once the list runs out, which
  // needs at least one frame.
  if (scanner == nullptr || frames == nullptr || count == 0) return -1;
  // The frames are copied into a separate list and handed over only when it is complete. If an
  // allocation fails midway, the scanner keeps its old frames, and after the call the caller may
  // free its buffer.
  std::vector<std::vector<uint8_t>> list;
  list.reserve(count);
  for (uint32_t f = 0; f < count; ++f) {
    // Widened before multiplying: at 75,776 bytes a frame, frame 56,680 already starts beyond 2^32
    // bytes.
    const uint8_t* frame = frames + static_cast<std::size_t>(f) * oru::kImageBytes;
    list.emplace_back(frame, frame + oru::kImageBytes);
  }
  scanner->SetFrames(std::move(list));
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

int32_t OruSimulatorSetFault(char letter, int32_t fault, int64_t value) {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr) return -1;
  // A reference, so the changes below act on the live scanner at once.
  oru::sim::ScannerFaults& faults = scanner->faults;
  // The on/off faults are tried first, and a null member pointer falls through to the counted
  // ones. Any nonzero value switches a flag on, so -1 sets a flag although it clears a counted
  // fault.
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
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr) return -1;
  scanner->card_number = cardNumber;
  return 0;
}

int32_t OruSimulatorSetIdentity(char letter, const uint8_t* block) {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr || block == nullptr) return -1;
  // The length comes from the block the scanner already holds, so its size never changes here and
  // the caller must supply that many bytes.
  scanner->identity.assign(block, block + scanner->identity.size());
  return 0;
}

int32_t OruSimulatorGetIdentity(char letter, uint8_t* block) {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr || block == nullptr) return -1;
  // Copies the whole block without a size argument, so the caller's buffer must have room for all
  // 256 bytes.
  std::copy(scanner->identity.begin(), scanner->identity.end(), block);
  return 0;
}

int32_t OruSimulatorGetState(char letter, OruSimulatedScannerState* state) {
  oru::sim::SimulatedScanner* scanner = oru::api::SimulatedScannerOn(letter);
  if (scanner == nullptr || state == nullptr) return -1;
  state->ledOn = scanner->led_on ? 1 : 0;
  state->linkOpen = scanner->link_open ? 1 : 0;
  state->cardNumber = scanner->card_number;
  state->captures = scanner->captures;
  // Only the number is given here; the texts come from OruSimulatorProtocolErrors.
  state->protocolErrors = static_cast<int32_t>(scanner->protocol_errors.size());
  return 0;
}

int32_t OruSimulatorProtocolErrors(char* buffer, uint32_t size) try {
  oru::sim::ScannerSimulator* live = oru::api::LiveSimulator();
  if (live == nullptr) return -1;
  std::string text;
  // Each error gets its own newline, which counts towards the length: errors of 10 and 5
  // characters give 17.
  for (const std::string& error : live->AllProtocolErrors()) text += error + "\n";
  oru::api::CopyText(text, buffer, size);
  // This is the full length even when the copy was cut, so a caller can ask with size 0, allocate
  // one byte more than the result and call again. The cap keeps the cast from turning negative.
  return static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
} catch (const std::bad_alloc&) {
  return -1;
}

int32_t OruSimulatorOpenHandles(void) {
  oru::sim::ScannerSimulator* live = oru::api::LiveSimulator();
  // With no simulator in place the answer is -1, distinct from 0 for a simulator with no open
  // handles.
  return live != nullptr ? live->OpenHandleCount() : -1;
}

}  // extern "C"
