#include "device/command_protocol.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/exclusive_or.h"
#include "device/scsi_transport.h"

namespace oru::device {
namespace {

// The parts of the replies that are read: the identity block, the card number and the probe's
// code and announced length.
constexpr uint32_t kIdentityUsedBytes = kReplyDataOffset + kIdentityBytes;
constexpr uint32_t kCardUsedBytes = kReplyDataOffset + kCardNumberBytes;
constexpr uint32_t kProbeUsedBytes = 5;
// The LED and identity-write replies are not looked at.
constexpr uint32_t kUnusedReply = 0;

bool SimpleCommand(DeviceContext& context, platform::Handle handle, uint8_t code,
                   uint32_t read_length, uint32_t used_length) {
  BuildCommandPacket(context, code, 0, 0);
  return Exchange(context, handle, kPacketBytes, read_length, used_length);
}

}  // namespace

void BuildCommandPacket(DeviceContext& context, uint8_t code, uint16_t data_length,
                        uint8_t parameter) {
  uint8_t* packet = context.command.data();
  packet[0] = kFrameByte;
  packet[1] = 0;
  packet[2] = code;
  StoreBe16(&packet[3], data_length);
  packet[5] = parameter;
  packet[6] = ExclusiveOr(std::span<const uint8_t>(packet + 1, 5));
  packet[7] = kFrameByte;
}

bool Exchange(DeviceContext& context, platform::Handle handle, uint32_t write_length,
              uint32_t read_length, uint32_t used_length) {
  WriteData(handle, write_length, context.command.data());
  platform::Sleep(1);
  return ReadData(handle, read_length, context.response.data(), used_length);
}

bool ReadIdentity(DeviceContext& context, platform::Handle handle,
                  std::span<uint8_t, kIdentityBytes> out) {
  if (!SimpleCommand(context, handle, kCommandReadIdentity, kIdentityReplyBytes,
                     kIdentityUsedBytes)) {
    return false;
  }
  const auto data = context.response.begin() + kReplyDataOffset;
  std::copy(data, data + kIdentityBytes, out.begin());
  return true;
}

bool WriteIdentity(DeviceContext& context, platform::Handle handle,
                   std::span<const uint8_t, kIdentityBytes> block) {
  auto& command = context.command;
  BuildCommandPacket(context, kCommandWriteIdentity, kIdentityBytes, 0);
  command[8] = kFrameByte;
  std::copy(block.begin(), block.end(), command.begin() + 9);
  command[9 + kIdentityBytes] = ExclusiveOr(block);
  command[10 + kIdentityBytes] = kFrameByte;
  return Exchange(context, handle, kIdentityWriteBytes, kHeaderBytes, kUnusedReply);
}

bool SetLed(DeviceContext& context, platform::Handle handle, bool on) {
  return SimpleCommand(context, handle, on ? kCommandLedOn : kCommandLedOff, kHeaderBytes,
                       kUnusedReply);
}

bool ReadCard(DeviceContext& context, platform::Handle handle, uint32_t& card_number) {
  if (!SimpleCommand(context, handle, kCommandReadCard, kCardReplyBytes, kCardUsedBytes)) {
    return false;
  }
  card_number = LoadBe32(&context.response[kReplyDataOffset]);
  return true;
}

bool ProbeScanner(DeviceContext& context, platform::Handle handle) {
  if (!SimpleCommand(context, handle, kCommandReadIdentity, kIdentityReplyBytes, kProbeUsedBytes)) {
    return false;
  }
  const auto& reply = context.response;
  return reply[2] == kCommandReadIdentity && LoadBe16(&reply[3]) == kIdentityBytes;
}

}  // namespace oru::device
