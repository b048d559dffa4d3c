#include "match/decode_template.h"

#include <algorithm>

#include "template/feature_template.h"

namespace oru::match {

MatchList DecodeTemplate(std::span<const uint8_t, kTemplateBytes> feature) {
  MatchList list;
  list.count = std::min<uint16_t>(feature[0], kMaxMinutiae);
  for (int m = 0; m < list.count; ++m) {
    const Minutia minutia = templates::ReadMinutia(feature, m);
    list.minutiae[m] = MatchMinutia{.y = minutia.row,
                                    .x = minutia.column,
                                    .kind = minutia.kind,
                                    .direction = minutia.direction};
  }
  return list;
}

}  // namespace oru::match
