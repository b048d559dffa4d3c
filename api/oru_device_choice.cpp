// The choice between the system's devices and a fresh simulator, for the Linux library.
#include "api/oru_device_choice.h"

#include <memory>
#include <new>

#include "api/extras_support.h"
#include "platform/linux/system_devices.h"
#include "platform/standin/drive_backend.h"
#include "sim/scanner_simulator.h"

namespace {

constexpr uint16_t kMostSimulatedScanners = 22;  // the letters E to Z

}  // namespace

extern "C" {

int32_t OruUseSimulator(uint16_t scanners) {
  if (scanners > kMostSimulatedScanners) return -1;
  // A simulator puts back what it replaced when it goes, so the old one goes first.
  oru::api::Simulator().reset();
  try {
    auto simulator = std::make_unique<oru::sim::ScannerSimulator>();
    simulator->AttachFixedDisk('C');
    for (uint16_t i = 0; i < scanners; ++i) {
      simulator->AttachScanner(static_cast<char>('E' + i)).card_number = i + 1u;
    }
    oru::api::Simulator() = std::move(simulator);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void OruUseSystemDevices(void) {
  oru::api::Simulator().reset();
  oru::platform::InstallDriveBackend(&oru::platform::SystemDevices());
}

}  // extern "C"
