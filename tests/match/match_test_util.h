// Building templates and lists for matcher tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "match/match_types.h"

namespace oru::match::testing {

using Template = std::array<uint8_t, 256>;

// (y, x, kind, direction) as in the template's value layout.
inline Template MakeTemplate(std::initializer_list<MatchMinutia> minutiae) {
  Template feature{};
  feature[0] = static_cast<uint8_t>(minutiae.size());
  int k = 0;
  for (const MatchMinutia& m : minutiae) {
    const uint32_t value =
        (static_cast<uint32_t>(m.y & 0x1FF) << 23) | (static_cast<uint32_t>(m.x & 0x1FF) << 14) |
        (static_cast<uint32_t>(m.direction & 0x1FF) << 5) | static_cast<uint32_t>(m.kind & 0x1F);
    feature[1 + 4 * k] = static_cast<uint8_t>(value >> 24);
    feature[2 + 4 * k] = static_cast<uint8_t>(value >> 16);
    feature[3 + 4 * k] = static_cast<uint8_t>(value >> 8);
    feature[4 + 4 * k] = static_cast<uint8_t>(value);
    ++k;
  }
  return feature;
}

inline MatchList MakeList(std::initializer_list<MatchMinutia> minutiae) {
  MatchList list;
  for (const MatchMinutia& m : minutiae) list.minutiae[list.count++] = m;
  return list;
}

inline std::span<const uint8_t, 255> Bytes(const Template& feature) {
  return std::span<const uint8_t, 255>(feature.data(), 255);
}

// The five-minutia template whose self-score is 36 in both modes.
inline const Template kFiveMinutiae = MakeTemplate({
    {199, 95, 2, 354},
    {255, 219, 1, 239},
    {238, 93, 1, 81},
    {68, 125, 2, 127},
    {137, 169, 1, 294},
});

}  // namespace oru::match::testing
