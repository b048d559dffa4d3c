/*
 * Converts between byte pixels and dense groups of eight, keeping the upper 6 or 5 bits of each
 * pixel in 6 or 5 bytes. Each packer and its unpacker share one layout, a little-endian 32-bit
 * word followed by the remaining bits, so a change to one must be made in the other. The dropped
 * low bits come back as zero: 255 returns as 252 from 6 bits and as 248 from 5. Pixels beyond the
 * last whole group of eight are left out.
 */
#include "extract/reference/packed_pixels_reference.h"

#include "base/byte_order.h"

namespace oru::extract::reference {
namespace {

constexpr int kGroupPixels = 8;

}  // namespace

void PackPixels6(const uint8_t* pixels, uint8_t* packed, int count) {
  for (int group = 0; group < count / kGroupPixels; ++group) {
    const uint8_t* p = pixels + group * kGroupPixels;
    uint8_t* out = packed + group * 6;
    uint32_t u[kGroupPixels];
    for (int i = 0; i < kGroupPixels; ++i) u[i] = p[i] >> 2;
    // Pixel 6 straddles the word and the tail: 180 becomes 45, whose top two bits, 2, go here and
    // whose low four, 13, go to the tail.
    const uint32_t word =
        (u[3] << 26) | (u[2] << 20) | (u[1] << 14) | (u[0] << 8) | (u[7] << 2) | (u[6] >> 4);
    const uint32_t tail = ((u[6] & 15u) << 12) | (u[5] << 6) | u[4];
    StoreLe32(out, word);
    StoreLe16(out + 4, static_cast<uint16_t>(tail));
  }
}

void UnpackPixels6(const uint8_t* packed, uint8_t* pixels, int count) {
  for (int group = 0; group < count / kGroupPixels; ++group) {
    const uint8_t* in = packed + group * 6;
    uint8_t* p = pixels + group * kGroupPixels;
    const uint32_t word = LoadLe32(in);
    const uint32_t tail = LoadLe16(in + 4);
    const uint32_t u[kGroupPixels] = {
        (word >> 8) & 63u,
        (word >> 14) & 63u,
        (word >> 20) & 63u,
        (word >> 26) & 63u,
        tail & 63u,
        (tail >> 6) & 63u,
        ((word & 3u) << 4) | (tail >> 12),
        (word >> 2) & 63u,
    };
    for (int i = 0; i < kGroupPixels; ++i) p[i] = static_cast<uint8_t>(u[i] << 2);
  }
}

void PackPixels5(const uint8_t* pixels, uint8_t* packed, int count) {
  for (int group = 0; group < count / kGroupPixels; ++group) {
    const uint8_t* p = pixels + group * kGroupPixels;
    uint8_t* out = packed + group * 5;
    uint32_t t[kGroupPixels];
    for (int i = 0; i < kGroupPixels; ++i) t[i] = p[i] >> 3;
    // Pixel 5 is the split one here: 168 becomes 21, stored as 2 in the word's low bits and 5 in
    // the top of the last byte.
    const uint32_t word = (t[3] << 27) | (t[2] << 22) | (t[1] << 17) | (t[0] << 12) | (t[7] << 7) |
                          (t[6] << 2) | (t[5] >> 3);
    StoreLe32(out, word);
    out[4] = static_cast<uint8_t>(((t[5] & 7u) << 5) | t[4]);
  }
}

void UnpackPixels5(const uint8_t* packed, uint8_t* pixels, int count) {
  for (int group = 0; group < count / kGroupPixels; ++group) {
    const uint8_t* in = packed + group * 5;
    uint8_t* p = pixels + group * kGroupPixels;
    const uint32_t word = LoadLe32(in);
    const uint32_t last = in[4];
    const uint32_t t[kGroupPixels] = {
        (word >> 12) & 31u, (word >> 17) & 31u, (word >> 22) & 31u,
        (word >> 27) & 31u, last & 31u,         ((word & 3u) << 3) | (last >> 5),
        (word >> 2) & 31u,  (word >> 7) & 31u,
    };
    for (int i = 0; i < kGroupPixels; ++i) p[i] = static_cast<uint8_t>(t[i] << 3);
  }
}

}  // namespace oru::extract::reference
