#include "device/discovery.h"

#include <algorithm>

#include "device/command_protocol.h"
#include "device/scsi_transport.h"

namespace oru::device {
namespace {

constexpr char kNamePrefix[] = "OruScanner ";
constexpr std::size_t kNamePrefixLength = sizeof(kNamePrefix) - 1;

// Closing cannot be reported: the slot is emptied in any case.
void CloseHandleAndLink(platform::Handle handle) {
  CloseLink(handle);
  platform::CloseHandle(handle);
}

bool IsScannerDriveType(uint32_t type) {
  return type == platform::kDriveRemovable || type == platform::kDriveCdrom;
}

void WriteNames(uint16_t found, std::span<char, kNameAreaBytes> names) {
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    char* name = names.data() + slot * kNameSlotBytes;
    if (slot < found) {
      std::copy(kNamePrefix, kNamePrefix + kNamePrefixLength, name);
      name[kNamePrefixLength] = static_cast<char>('1' + slot);
      name[kNamePrefixLength + 1] = '\0';
    } else {
      name[0] = '\0';
    }
  }
}

}  // namespace

uint16_t FindDevices(DeviceContext& context, std::span<char, kNameAreaBytes> names) {
  DeviceTable& table = context.table;
  for (platform::Handle& handle : table.handles) {
    if (handle != 0) CloseHandleAndLink(handle);
    handle = 0;
  }
  uint16_t found = 0;
  for (char letter = 'C'; letter <= 'Z' && found < kMaxDevices; ++letter) {
    char root_name[4];
    FormatRootName(letter, root_name);
    if (!IsScannerDriveType(platform::GetDriveTypeA(root_name))) continue;
    const platform::Handle handle = OpenVolume(letter);
    if (handle == platform::kInvalidHandle) continue;
    if (Identify(handle)) {
      // A letter whose probe fails stays recorded until the next candidate overwrites it.
      table.drive_letters[found] = letter;
      if (ProbeScanner(context, handle)) ++found;
    }
    platform::CloseHandle(handle);
  }
  table.found_count = found;
  WriteNames(found, names);
  return found;
}

OpenResult OpenDevice(DeviceContext& context, int slot) {
  DeviceTable& table = context.table;
  if (table.handles[slot] != 0) return OpenResult::kAlreadyOpen;
  const platform::Handle handle = OpenVolume(table.drive_letters[slot]);
  if (handle == platform::kInvalidHandle) return OpenResult::kNoDevice;
  if (!OpenLink(handle)) {
    platform::CloseHandle(handle);
    return OpenResult::kNoDevice;
  }
  table.handles[slot] = handle;
  return OpenResult::kOpened;
}

bool CloseDevice(DeviceContext& context, int slot) {
  platform::Handle& handle = context.table.handles[slot];
  if (handle == 0) return false;
  CloseHandleAndLink(handle);
  handle = 0;
  return true;
}

}  // namespace oru::device
