// What the Linux library's extras share beside export_support.h: the simulator that the device
// calls talk to once OruUseSimulator has put it in place, and text copied into callers' buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/scanner_simulator.h"

namespace oru::api {

// The simulator the device exports talk to, or null when they talk to the system's devices.
std::unique_ptr<sim::ScannerSimulator>& Simulator();

// The simulator in use, or null.
inline sim::ScannerSimulator* LiveSimulator() { return Simulator().get(); }

inline bool IsDriveLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }

// The simulated scanner on `letter`, or null when there is none or the devices are not simulated.
sim::SimulatedScanner* SimulatedScannerOn(char letter);

// NUL-terminated, cut to fit; nothing for a null buffer or a size of 0.
void CopyText(const std::string& text, char* buffer, uint32_t size);

}  // namespace oru::api
