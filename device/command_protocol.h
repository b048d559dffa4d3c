// The framed command protocol on top of the transport: an 8-byte packet (and for the identity
// write a data block) goes out, a reply of a length fixed per command comes back into the
// context's response buffer.
#pragma once

#include <cstdint>
#include <span>

#include "device/device_context.h"

namespace oru::device {

inline constexpr uint8_t kFrameByte = 0xF6;
inline constexpr uint8_t kCommandReadIdentity = 0x5A;
inline constexpr uint8_t kCommandWriteIdentity = 0x5B;
inline constexpr uint8_t kCommandLedOn = 0x5E;
inline constexpr uint8_t kCommandLedOff = 0x5F;
inline constexpr uint8_t kCommandReadCard = 0x54;
inline constexpr uint8_t kCommandCaptureImage = 0x24;

inline constexpr uint32_t kPacketBytes = 8;
inline constexpr uint32_t kIdentityWriteBytes = 267;
inline constexpr uint32_t kIdentityReplyBytes = 267;
inline constexpr uint32_t kCardReplyBytes = 15;
inline constexpr std::size_t kReplyDataOffset = 9;
inline constexpr uint32_t kCardNumberBytes = 4;

// Writes the 8-byte packet for `code` at the start of the command buffer: frame, 0, code, data
// length (big-endian), parameter, check byte (exclusive-or of bytes 1..5), frame.
void BuildCommandPacket(DeviceContext& context, uint8_t code, uint16_t data_length,
                        uint8_t parameter);

// Writes the command buffer's first `write_length` bytes, waits a millisecond and reads
// `read_length` bytes into the response buffer; false when the read fails or ends before the
// first `used_length` bytes, the part of the reply the caller reads.
bool Exchange(DeviceContext& context, platform::Handle handle, uint32_t write_length,
              uint32_t read_length, uint32_t used_length);

// Reads the identity block into `out`; false (and `out` untouched) when the read fails.
bool ReadIdentity(DeviceContext& context, platform::Handle handle,
                  std::span<uint8_t, kIdentityBytes> out);
// Sends the identity block; false when the device does not reply.
bool WriteIdentity(DeviceContext& context, platform::Handle handle,
                   std::span<const uint8_t, kIdentityBytes> block);
// Switches the LED; false when the device does not reply.
bool SetLed(DeviceContext& context, platform::Handle handle, bool on);
// Reads the card number; false (and `card_number` untouched) when the read fails.
bool ReadCard(DeviceContext& context, platform::Handle handle, uint32_t& card_number);
// The discovery probe: the identity read succeeds and announces 256 data bytes.
bool ProbeScanner(DeviceContext& context, platform::Handle handle);

}  // namespace oru::device
