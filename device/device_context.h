// The state the device functions share: the table of open devices, the command and response
// buffers and the presence counter. The exports use one process-wide instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace oru::device {

inline constexpr int kMaxDevices = 5;
inline constexpr std::size_t kCommandBufferBytes = 267;
inline constexpr std::size_t kResponseBufferBytes = 80'000;
inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kIdentityBytes = 256;
inline constexpr std::size_t kNameSlotBytes = 128;
inline constexpr std::size_t kNameAreaBytes = kNameSlotBytes * kMaxDevices;

struct DeviceTable {
  std::array<platform::Handle, kMaxDevices> handles;
  std::array<char, kMaxDevices> drive_letters;
  uint16_t found_count;
};

struct DeviceContext {
  DeviceTable table;
  std::array<uint8_t, kCommandBufferBytes> command;
  std::array<uint8_t, kResponseBufferBytes> response;
  uint16_t presence_counter;
};

// The slot an index argument names: its low 16 bits, unsigned, when they are at most 4.
std::optional<int> SlotOfIndex(uint32_t index);

}  // namespace oru::device
