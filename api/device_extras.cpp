// The extras that choose what the Linux library's device exports talk to.
#include <memory>
#include <new>

#include "api/oru_extras.h"
#include "platform/linux/system_devices.h"
#include "sim/scanner_simulator.h"

namespace {

constexpr uint16_t kMostSimulatedScanners = 22;  // the letters E to Z

std::unique_ptr<oru::sim::ScannerSimulator>& Simulator() {
  static std::unique_ptr<oru::sim::ScannerSimulator> simulator;
  return simulator;
}

}  // namespace

extern "C" {

ORU_API int32_t ORU_CALL OruUseSimulator(uint16_t scanners) {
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

ORU_API void ORU_CALL OruUseSystemDevices(void) {
  Simulator().reset();
  oru::platform::InstallDriveBackend(&oru::platform::SystemDevices());
}

}  // extern "C"
