// Packed-pixel rows: 256 pixels kept with their top six or five bits, in little-endian groups of
// eight pixels (six or five bytes a group), and the mode that tells later stages which width the
// image currently has.
#pragma once

#include <cstdint>

#include "extract/working_store.h"

namespace oru::extract {

// Each codec processes count / 8 whole groups and writes nothing else.
void PackPixels6(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels6(const uint8_t* packed, uint8_t* pixels, int count);
void PackPixels5(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels5(const uint8_t* packed, uint8_t* pixels, int count);

void UseSixBitPacking(PackingMode& mode);
void UseFiveBitPacking(PackingMode& mode);

}  // namespace oru::extract
