#include "template/feature_template.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/int_math.h"

namespace oru::templates {

void AssembleTemplate(const MinutiaList& list, std::span<uint8_t, kTemplateBytes> feature) {
  const uint16_t count = std::min<uint16_t>(list.count, kMaxMinutiae);
  std::fill(feature.begin(), feature.end(), uint8_t{0});
  feature[0] = Low8(count);
  for (uint16_t k = 0; k < count; ++k) {
    StoreBe32(feature.data() + MinutiaOffset(k), PackMinutia(list.entries[k]));
  }
}

}  // namespace oru::templates
