// The vendor SCSI commands a scanner answers, sent through the platform's direct pass-through
// control on the drive's volume handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace oru::device {

// The platform's SCSI_PASS_THROUGH_DIRECT record: 44 bytes on 32-bit builds; 64-bit builds use
// the natural layout with a pointer-sized data buffer field, as the platform itself does.
struct ScsiPassThroughDirect {
  uint16_t length;
  uint8_t scsi_status;
  uint8_t path_id;
  uint8_t target_id;
  uint8_t lun;
  uint8_t cdb_length;
  uint8_t sense_info_length;
  uint8_t data_in;
  uint32_t data_transfer_length;
  uint32_t time_out_value;
  void* data_buffer;
  uint32_t sense_info_offset;
  uint8_t cdb[16];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ScsiPassThroughDirect) == 44);
static_assert(offsetof(ScsiPassThroughDirect, data_transfer_length) == 12);
static_assert(offsetof(ScsiPassThroughDirect, time_out_value) == 16);
static_assert(offsetof(ScsiPassThroughDirect, data_buffer) == 20);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_offset) == 24);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 28);
#else
static_assert(offsetof(ScsiPassThroughDirect, data_buffer) == 24);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_offset) == 32);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 36);
#endif
static_assert(offsetof(ScsiPassThroughDirect, length) == 0);
static_assert(offsetof(ScsiPassThroughDirect, scsi_status) == 2);
static_assert(offsetof(ScsiPassThroughDirect, path_id) == 3);
static_assert(offsetof(ScsiPassThroughDirect, target_id) == 4);
static_assert(offsetof(ScsiPassThroughDirect, lun) == 5);
static_assert(offsetof(ScsiPassThroughDirect, cdb_length) == 6);
static_assert(offsetof(ScsiPassThroughDirect, sense_info_length) == 7);
static_assert(offsetof(ScsiPassThroughDirect, data_in) == 8);

// The record size the platform expects in its Length field and as the sense offset.
inline constexpr uint32_t kPassThroughRecordBytes = sizeof(ScsiPassThroughDirect);

inline constexpr uint8_t kOpcodeReadData = 0x85;
inline constexpr uint8_t kOpcodeWriteData = 0x86;
inline constexpr uint8_t kOpcodeIdentify = 0x87;
inline constexpr uint8_t kOpcodeOpenLink = 0x88;
inline constexpr uint8_t kOpcodeCloseLink = 0x89;

inline constexpr uint8_t kScsiTargetId = 1;
inline constexpr uint8_t kCdbLength = 10;
inline constexpr uint32_t kTimeOutSeconds = 2000;
inline constexpr uint32_t kStatusBytes = 2;

// Builds the request record for `opcode` over `buffer` of `length` bytes (the status opcodes
// always transfer 2 bytes).
ScsiPassThroughDirect BuildPassThrough(uint8_t opcode, uint32_t length, void* buffer);

// Sends `length` bytes to the device; always reported as success, as devices report the result
// of this transfer unreliably.
bool WriteData(platform::Handle handle, uint32_t length, const uint8_t* data);
// Reads `length` bytes from the device; true only when the control call returned exactly 1.
bool ReadData(platform::Handle handle, uint32_t length, uint8_t* buffer);
bool Identify(platform::Handle handle);
bool OpenLink(platform::Handle handle);
bool CloseLink(platform::Handle handle);

// Opens the volume of drive `letter` for reading and writing; kInvalidHandle on failure.
platform::Handle OpenVolume(char letter);

// The root name of drive `letter` ("C: ", trailing blank included) into a 4-byte buffer.
void FormatRootName(char letter, char (&root_name)[4]);

}  // namespace oru::device
