#include "match/decode_template.h"

#include <algorithm>

#include "base/byte_order.h"

namespace oru::match {

MatchList DecodeTemplate(std::span<const uint8_t, kTemplateBytes> feature) {
  MatchList list;
  list.count = std::min<uint16_t>(feature[0], kMaxMinutiae);
  for (int m = 0; m < list.count; ++m) {
    const uint8_t* slot = feature.data() + 1 + 4 * m;
    const uint16_t high = LoadBe16(slot);
    const uint16_t low = LoadBe16(slot + 2);
    list.minutiae[m] = MatchMinutia{
        .y = static_cast<int16_t>(high >> 7),
        .x = static_cast<int16_t>(((high & 0x7F) << 2) | (low >> 14)),
        .kind = static_cast<int16_t>(low & 0x1F),
        .direction = static_cast<int16_t>((low >> 5) & 0x1FF),
    };
  }
  return list;
}

}  // namespace oru::match
