#include "device/scsi_transport.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"

namespace oru::device {
namespace {

bool IsDataOpcode(uint8_t opcode) {
  return opcode == kOpcodeReadData || opcode == kOpcodeWriteData;
}

int32_t SendPassThrough(platform::Handle handle, ScsiPassThroughDirect& record) {
  uint32_t bytes_returned = 0;
  return platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                   kPassThroughRecordBytes, &record, kPassThroughRecordBytes,
                                   &bytes_returned);
}

bool StatusRequest(platform::Handle handle, uint8_t opcode, uint8_t expected_second_byte) {
  // Cleared first, so that a request the driver fails reads as failure.
  uint8_t status[kStatusBytes] = {0, 0};
  ScsiPassThroughDirect record = BuildPassThrough(opcode, kStatusBytes, status);
  SendPassThrough(handle, record);
  return status[0] == 0xAA && status[1] == expected_second_byte;
}

}  // namespace

ScsiPassThroughDirect BuildPassThrough(uint8_t opcode, uint32_t length, void* buffer) {
  ScsiPassThroughDirect record;
  std::memset(&record, 0, sizeof(record));
  const bool data_opcode = IsDataOpcode(opcode);
  record.length = static_cast<uint16_t>(kPassThroughRecordBytes);
  record.target_id = kScsiTargetId;
  record.cdb_length = kCdbLength;
  record.data_in = opcode == kOpcodeWriteData ? 0 : 1;
  record.data_transfer_length = data_opcode ? length : kStatusBytes;
  record.time_out_value = kTimeOutSeconds;
  record.data_buffer = buffer;
  record.sense_info_offset = kPassThroughRecordBytes;
  record.cdb[0] = opcode;
  if (data_opcode) {
    StoreBe32(&record.cdb[2], length);
  } else {
    record.cdb[5] = static_cast<uint8_t>(kStatusBytes);
  }
  record.cdb[7] = 2;
  return record;
}

void WriteData(platform::Handle handle, uint32_t length, const uint8_t* data) {
  // The platform takes a mutable buffer for both directions; a write never stores into it.
  ScsiPassThroughDirect record =
      BuildPassThrough(kOpcodeWriteData, length, const_cast<uint8_t*>(data));
  SendPassThrough(handle, record);
}

bool ReadData(platform::Handle handle, uint32_t length, uint8_t* buffer, uint32_t used_length) {
  ScsiPassThroughDirect record = BuildPassThrough(kOpcodeReadData, length, buffer);
  // Bytes the device never sent would leave the previous reply's bytes in their place.
  return SendPassThrough(handle, record) == 1 && record.data_transfer_length >= used_length;
}

bool Identify(platform::Handle handle) { return StatusRequest(handle, kOpcodeIdentify, 0x55); }

bool OpenLink(platform::Handle handle) { return StatusRequest(handle, kOpcodeOpenLink, 0x01); }

bool CloseLink(platform::Handle handle) { return StatusRequest(handle, kOpcodeCloseLink, 0x01); }

void FormatRootName(char letter, char (&root_name)[4]) {
  std::snprintf(root_name, sizeof(root_name), "%c: ", letter);
}

platform::Handle OpenVolume(char letter) {
  char root_name[4];
  FormatRootName(letter, root_name);
  char device_path[8];
  std::snprintf(device_path, sizeof(device_path), "\\\\.\\%s", root_name);
  return platform::CreateFileA(device_path, platform::kGenericRead | platform::kGenericWrite,
                               platform::kFileShareRead | platform::kFileShareWrite,
                               platform::kOpenExisting, platform::kFileAttributeNormal);
}

}  // namespace oru::device
