// The packed-pixel codecs as first written, one group at a time from the documented bit layout,
// kept to check the fast codecs against.
#pragma once

#include <cstdint>

namespace oru::extract::reference {

void PackPixels6(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels6(const uint8_t* packed, uint8_t* pixels, int count);
void PackPixels5(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels5(const uint8_t* packed, uint8_t* pixels, int count);

}  // namespace oru::extract::reference
