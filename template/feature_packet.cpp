#include "template/feature_packet.h"

#include <algorithm>
#include <array>

#include "base/byte_order.h"
#include "base/int_math.h"

namespace oru::templates {

namespace {

constexpr std::size_t kLengthOffset = 6;

uint16_t HeaderSum(const uint8_t* header) {
  uint16_t sum = 0;
  for (std::size_t k = 1; k < kFrameHeaderBytes; ++k) sum = WrapU16(sum + header[k]);
  return sum;
}

// Writes one frame at `out` and returns its length.
std::size_t PackFrame(std::span<const uint8_t, kPackedTemplateBytes> payload, uint8_t type,
                      uint8_t* out) {
  std::array<uint8_t, kFrameHeaderBytes> header{kFrameDelimiter, type, 0, 0, 0, 0, 0, 0};
  StoreBe16(header.data() + kLengthOffset, static_cast<uint16_t>(kPackedTemplateBytes));
  std::array<uint8_t, kFrameBodyBytes> body{};
  std::copy(payload.begin(), payload.end(), body.begin());
  uint16_t checksum = HeaderSum(header.data());
  for (uint8_t byte : payload) checksum = WrapU16(checksum + byte);
  StoreBe16(body.data() + kPackedTemplateBytes, checksum);

  std::size_t length = 0;
  for (uint8_t byte : header) out[length++] = byte;
  for (uint8_t byte : body) {
    if (byte == kFrameDelimiter) {
      out[length++] = kFrameEscape;
      out[length++] = kEscapedDelimiter;
    } else if (byte == kFrameEscape) {
      out[length++] = kFrameEscape;
      out[length++] = kEscapedEscape;
    } else {
      out[length++] = byte;
    }
  }
  out[length++] = kFrameDelimiter;
  return length;
}

// Checks and decodes the frame at `in` into `feature`; on success returns the frame's length,
// on any fault 0 with `feature` untouched.
std::size_t UnpackFrame(const uint8_t* in, uint8_t type,
                        std::span<uint8_t, kTemplateBufferBytes> feature) {
  if (in[0] != kFrameDelimiter || in[1] != type ||
      LoadBe16(in + kLengthOffset) != kPackedTemplateBytes) {
    return 0;
  }
  std::array<uint8_t, kFrameBodyBytes> body{};
  std::size_t position = kFrameHeaderBytes;
  for (uint8_t& decoded : body) {
    const uint8_t byte = in[position++];
    if (byte != kFrameEscape) {
      decoded = byte;
      continue;
    }
    const uint8_t escaped = in[position++];
    if (escaped == kEscapedDelimiter) {
      decoded = kFrameDelimiter;
    } else if (escaped == kEscapedEscape) {
      decoded = kFrameEscape;
    } else {
      return 0;
    }
  }
  uint16_t checksum = HeaderSum(in);
  for (std::size_t k = 0; k < kPackedTemplateBytes; ++k) checksum = WrapU16(checksum + body[k]);
  if (LoadBe16(body.data() + kPackedTemplateBytes) != checksum) return 0;
  if (in[position++] != kFrameDelimiter) return 0;

  std::fill(feature.begin(), feature.end(), uint8_t{0});
  std::copy(body.begin(), body.end(), feature.begin());
  return position;
}

}  // namespace

uint16_t PackFeaturePacket(std::span<const uint8_t, kPackedTemplateBytes> first,
                           std::span<const uint8_t, kPackedTemplateBytes> second,
                           std::span<uint8_t, kMaxPacketBytes> packet) {
  const std::size_t first_length = PackFrame(first, kFirstFrameType, packet.data());
  const std::size_t second_length =
      PackFrame(second, kSecondFrameType, packet.data() + first_length);
  return static_cast<uint16_t>(first_length + second_length);
}

UnpackResult UnpackFeaturePacket(std::span<const uint8_t, kMaxPacketBytes> packet,
                                 std::span<uint8_t, kTemplateBufferBytes> first,
                                 std::span<uint8_t, kTemplateBufferBytes> second) {
  const std::size_t first_length = UnpackFrame(packet.data(), kFirstFrameType, first);
  if (first_length == 0) return UnpackResult::kInvalidFrame;
  if (UnpackFrame(packet.data() + first_length, kSecondFrameType, second) == 0) {
    return UnpackResult::kInvalidFrame;
  }
  return UnpackResult::kValid;
}

}  // namespace oru::templates
