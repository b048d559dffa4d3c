// The vendor SCSI commands a scanner answers, sent through the platform's direct pass-through
// control on the drive's volume handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/scsi_pass_through.h"

namespace oru::device {

using platform::ScsiPassThroughDirect;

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

// Sends `length` bytes to the device. Devices report the result of this transfer unreliably, so
// none is returned: a lost command shows as the failure of the read that follows it.
void WriteData(platform::Handle handle, uint32_t length, const uint8_t* data);
// Reads `length` bytes from the device; true only when the control call returned exactly 1 and
// the transfer covered the first `used_length` bytes, the part the caller goes on to use. The
// platform reports a short transfer with good status through the record's transfer length; a
// longer report than asked counts as the whole transfer.
bool ReadData(platform::Handle handle, uint32_t length, uint8_t* buffer, uint32_t used_length);
bool Identify(platform::Handle handle);
bool OpenLink(platform::Handle handle);
bool CloseLink(platform::Handle handle);

// Opens the volume of drive `letter` for reading and writing; kInvalidHandle on failure.
platform::Handle OpenVolume(char letter);

// The root name of drive `letter` ("C: ", trailing blank included) into a 4-byte buffer.
void FormatRootName(char letter, char (&root_name)[4]);

}  // namespace oru::device
