// The version of the Linux library's extras.
#include "api/oru_extras.h"

namespace {

constexpr int32_t kExtrasVersion = 3;

}  // namespace

extern "C" {

int32_t OruExtrasVersion(void) { return kExtrasVersion; }

}  // extern "C"
