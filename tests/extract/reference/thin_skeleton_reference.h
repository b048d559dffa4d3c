// The thinning as first written: one byte-wise pass over bordered row copies per table.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::extract::reference {

int ThinSkeleton(std::span<uint8_t, kImageBytes> work);

}  // namespace oru::extract::reference
