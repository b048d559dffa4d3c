#include "api/extras_support.h"

#include <algorithm>
#include <cstring>

namespace oru::api {

std::unique_ptr<sim::ScannerSimulator>& Simulator() {
  static std::unique_ptr<sim::ScannerSimulator> simulator;
  return simulator;
}

sim::SimulatedScanner* SimulatedScannerOn(char letter) {
  sim::ScannerSimulator* live = LiveSimulator();
  return live != nullptr && IsDriveLetter(letter) ? live->Scanner(letter) : nullptr;
}

void CopyText(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace oru::api
