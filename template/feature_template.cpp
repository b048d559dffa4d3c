#include "template/feature_template.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/int_math.h"

namespace oru::templates {

namespace {

// The high word holds the row and the column's upper 7 bits, the low word the column's lower
// 2 bits, the direction and the kind.
uint16_t HighWord(const Minutia& minutia) {
  return WrapU16(((minutia.row & 0x1FF) << 7) | ((minutia.column >> 2) & 0x7F));
}

uint16_t LowWord(const Minutia& minutia) {
  return WrapU16(((minutia.column & 3) << 14) | ((minutia.direction & 0x1FF) << 5) |
                 (minutia.kind & 0x1F));
}

}  // namespace

void AssembleTemplate(const MinutiaList& list, std::span<uint8_t, kTemplateBytes> feature) {
  const uint16_t count = std::min<uint16_t>(list.count, kMaxMinutiae);
  std::fill(feature.begin(), feature.end(), uint8_t{0});
  feature[0] = Low8(count);
  for (uint16_t k = 0; k < count; ++k) {
    uint8_t* slot = feature.data() + 1 + kMinutiaBytes * k;
    StoreBe16(slot, HighWord(list.entries[k]));
    StoreBe16(slot + 2, LowWord(list.entries[k]));
  }
}

}  // namespace oru::templates
