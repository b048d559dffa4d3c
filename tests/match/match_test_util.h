// Building templates and lists for matcher tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/byte_order.h"
#include "match/match_types.h"
#include "template/feature_template.h"

namespace oru::match::testing {

using Template = std::array<uint8_t, 256>;

// (y, x, kind, direction) as in the template's value layout.
inline Template MakeTemplate(std::initializer_list<MatchMinutia> minutiae) {
  Template feature{};
  feature[0] = static_cast<uint8_t>(minutiae.size());
  int k = 0;
  for (const MatchMinutia& m : minutiae) {
    StoreBe32(feature.data() + templates::MinutiaOffset(k),
              templates::PackMinutia(Minutia{m.y, m.x, m.kind, m.direction}));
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
