// The stored template: a count byte and up to 42 minutiae packed into 32-bit big-endian values.
//
// Minutia value, bit 31 first: row (9 bits), column (9 bits), direction in degrees (9 bits),
// kind (5 bits). Each field keeps only the low bits of the list's value, so a coordinate that
// scaling pushed below 0 or above 511 wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_order.h"
#include "base/minutia_list.h"
#include "base/template_sizes.h"

namespace oru::templates {

// Count byte plus 42 slots of 4 bytes: the part of a template that travels in a packet.
inline constexpr std::size_t kPackedTemplateBytes = 169;
inline constexpr std::size_t kMinutiaBytes = 4;
static_assert(kPackedTemplateBytes == 1 + kMinutiaBytes * kMaxMinutiae);

inline constexpr int kRowShift = 23;
inline constexpr int kColumnShift = 14;
inline constexpr int kDirectionShift = 5;
inline constexpr uint32_t kNineBits = 0x1FF;
inline constexpr uint32_t kKindBits = 0x1F;

// Where minutia `index` starts: after the count byte.
constexpr std::size_t MinutiaOffset(int index) {
  return 1 + kMinutiaBytes * static_cast<std::size_t>(index);
}

// The low bits of each field in their places; an int16 field's low bits are its two's-complement
// bits, which is how a negative coordinate wraps.
constexpr uint32_t PackMinutia(const Minutia& minutia) {
  return ((static_cast<uint32_t>(minutia.row) & kNineBits) << kRowShift) |
         ((static_cast<uint32_t>(minutia.column) & kNineBits) << kColumnShift) |
         ((static_cast<uint32_t>(minutia.direction) & kNineBits) << kDirectionShift) |
         (static_cast<uint32_t>(minutia.kind) & kKindBits);
}

// Every field as stored (0..511, kind 0..31), whether or not it lies inside the data model.
constexpr Minutia UnpackMinutia(uint32_t value) {
  return Minutia{.row = static_cast<int16_t>(value >> kRowShift),
                 .column = static_cast<int16_t>((value >> kColumnShift) & kNineBits),
                 .kind = static_cast<int16_t>(value & kKindBits),
                 .direction = static_cast<int16_t>((value >> kDirectionShift) & kNineBits)};
}

// Minutia `index` of a template; the caller keeps `index` below the count byte and 42.
constexpr Minutia ReadMinutia(std::span<const uint8_t, kTemplateBytes> feature, int index) {
  return UnpackMinutia(LoadBe32(feature.data() + MinutiaOffset(index)));
}

// Writes bytes 0..254 of `feature` from the first 42 entries of `list`; bytes after the last
// minutia are 0. Byte 255 of a 256-byte buffer is not touched.
void AssembleTemplate(const MinutiaList& list, std::span<uint8_t, kTemplateBytes> feature);

}  // namespace oru::templates
