// Finding scanners among the drive letters, and opening and closing them.
#pragma once

#include <cstdint>
#include <span>

#include "device/device_context.h"

namespace oru::device {

// Closes every open slot, scans the drive letters 'C'..'Z' for up to five scanners, records
// their letters and writes their names into the 5 x 128-byte name area. Returns the count.
uint16_t FindDevices(DeviceContext& context, std::span<char, kNameAreaBytes> names);

enum class OpenResult { kOpened, kAlreadyOpen, kNoDevice };

// Opens the device recorded in `slot` and its link.
[[nodiscard]] OpenResult OpenDevice(DeviceContext& context, int slot);

// Closes the link and the handle of `slot` (the slot is emptied whatever the device says);
// false when the slot was not open.
bool CloseDevice(DeviceContext& context, int slot);

}  // namespace oru::device
