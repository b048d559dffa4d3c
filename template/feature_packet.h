// The packet of two templates: each travels in its own checksummed frame, byte-stuffed so that
// the delimiter 0xC0 never occurs inside the escaped part (the serial-line escape scheme).
//
// Frame: 0xC0, type (2 for the first template, 8 for the second), four zero bytes, the payload
// length 169 big-endian, then escaped: the 169 template bytes and the 16-bit checksum (high byte
// first), and a closing 0xC0. The checksum is the sum of header bytes 1..7 and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/template_sizes.h"
#include "template/feature_template.h"

namespace oru::templates {

inline constexpr uint8_t kFrameDelimiter = 0xC0;
inline constexpr uint8_t kFrameEscape = 0xDB;
inline constexpr uint8_t kEscapedDelimiter = 0xDC;
inline constexpr uint8_t kEscapedEscape = 0xDD;
inline constexpr uint8_t kFirstFrameType = 2;
inline constexpr uint8_t kSecondFrameType = 8;
inline constexpr std::size_t kFrameHeaderBytes = 8;
// Payload and checksum: the part of a frame that is escaped.
inline constexpr std::size_t kFrameBodyBytes = kPackedTemplateBytes + 2;
inline constexpr std::size_t kMaxFrameBytes = kFrameHeaderBytes + 2 * kFrameBodyBytes + 1;
static_assert(2 * kMaxFrameBytes == kMaxPacketBytes);

// Frames bytes 0..168 of both templates into `packet` and returns the number of bytes written
// (360..702). Template bytes from 169 on are not read.
uint16_t PackFeaturePacket(std::span<const uint8_t, kPackedTemplateBytes> first,
                           std::span<const uint8_t, kPackedTemplateBytes> second,
                           std::span<uint8_t, kMaxPacketBytes> packet);

enum class UnpackResult { kValid, kInvalidFrame };

// Reads the two frames of `packet`, stopping after the second frame's end byte or at the first
// invalid frame, so it never reads more than 702 bytes and reads no further than needed to find
// a fault. A valid frame writes its template buffer in full: the 169 template bytes, the two
// checksum bytes and 85 zero bytes. An invalid first frame leaves both buffers untouched; an
// invalid second frame leaves the second untouched (the first is written).
[[nodiscard]] UnpackResult UnpackFeaturePacket(std::span<const uint8_t, kMaxPacketBytes> packet,
                                               std::span<uint8_t, kTemplateBufferBytes> first,
                                               std::span<uint8_t, kTemplateBufferBytes> second);

}  // namespace oru::templates
