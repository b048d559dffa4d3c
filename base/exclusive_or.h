// The check byte of the scanner's packets: every byte of a field combined by exclusive or.
#pragma once

#include <cstdint>
#include <span>

namespace oru {

constexpr uint8_t ExclusiveOr(std::span<const uint8_t> bytes) {
  uint8_t check = 0;
  for (const uint8_t byte : bytes) check ^= byte;
  return check;
}

}  // namespace oru
