#include "platform/platform.h"

namespace oru::platform {

int32_t StretchDIBits(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, const void*, const BitmapInfo256*, uint32_t, uint32_t) {
  return 0;
}

}  // namespace oru::platform
