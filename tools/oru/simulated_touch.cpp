#include "tools/oru/simulated_touch.h"

#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"

namespace oru::tool {

void ServeSyntheticTouch(sim::ScannerSimulator& simulator, char letter, int finger,
                         int impression) {
  sim::SimulatedScanner* scanner = simulator.Scanner(letter);
  if (scanner == nullptr) throw std::logic_error("no simulated scanner to touch");
  // The seed `oru synth --seed 1` gives the finger.
  auto master = std::make_shared<const sim::MasterFinger>(
      sim::MakeMasterFinger(1'000'003 + static_cast<uint64_t>(finger - 1)));
  const auto index = static_cast<uint32_t>(impression - 1);
  const uint64_t noise_seed = static_cast<uint64_t>(finger) * 1'000 + index;
  scanner->SetFrameSource(
      sim::TouchSequence(std::vector<sim::Touch>{{std::move(master), index}}, {}, noise_seed));
}

int RandomImpression() {
  std::random_device device;
  return std::uniform_int_distribution<int>(1, kSimulatedImpressions)(device);
}

}  // namespace oru::tool
