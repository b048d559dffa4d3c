#include "device/device_context.h"

#include "base/int_math.h"

namespace oru::device {

std::optional<int> SlotOfIndex(uint32_t index) {
  const uint16_t slot = Low16(index);
  if (slot >= kMaxDevices) return std::nullopt;
  return slot;
}

}  // namespace oru::device
