// A 64-bit FNV-1a digest: enough to tie golden outputs of the native and Windows builds together.
#pragma once

#include <cstdint>
#include <span>

namespace oru::test {

inline uint64_t Fnv1a64(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

}  // namespace oru::test
