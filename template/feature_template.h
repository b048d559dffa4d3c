// The stored template: a count byte and up to 42 minutiae packed into 32-bit big-endian values.
//
// Minutia value, bit 31 first: row (9 bits), column (9 bits), direction in degrees (9 bits),
// kind (5 bits). Each field keeps only the low bits of the list's value, so a coordinate that
// scaling pushed below 0 or above 511 wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "base/minutia_list.h"

namespace oru::templates {

// Count byte plus 42 slots of 4 bytes: the part of a template that travels in a packet.
inline constexpr std::size_t kPackedTemplateBytes = 169;
inline constexpr std::size_t kMinutiaBytes = 4;
static_assert(kPackedTemplateBytes == 1 + kMinutiaBytes * kMaxMinutiae);

// Writes bytes 0..254 of `feature` from the first 42 entries of `list`; bytes after the last
// minutia are 0. Byte 255 of a 256-byte buffer is not touched.
void AssembleTemplate(const MinutiaList& list, std::span<uint8_t, kTemplateBytes> feature);

}  // namespace oru::templates
