#include "extract/packed_pixels.h"

#include <algorithm>

#if ORU_PACKED_AVX2
#include <immintrin.h>
#endif

namespace oru::extract {
namespace packing {

#if ORU_PACKED_AVX2
namespace {

constexpr int kBlockGroups = 4;

// Two groups of a 128-bit lane; the lane's second half is read 8 bytes on (6-bit) or 4 bytes on
// (5-bit), so that no load passes the last group.
ORU_TARGET_AVX2 __m256i LoadBlock(const uint8_t* packed, int high_offset) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + high_offset));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

ORU_TARGET_AVX2 __m256i Select(__m256i x, uint64_t mask) {
  return _mm256_and_si256(x, _mm256_set1_epi64x(static_cast<long long>(mask)));
}

// Six bits: each 32-bit lane takes bytes b0 b1 b1 b2 of the three bytes that hold four fields in
// pixel order (the group's bytes 1..3, or 4, 5, 0: undoing its one-byte rotation), so that each
// field lies inside one 16-bit half and moves into place by a multiply or a shift.
ORU_TARGET_AVX2 __m256i Unpack6(const uint8_t* packed) {
  const __m256i order = _mm256_setr_epi8(1, 2, 2, 3, 4, 5, 5, 0, 7, 8, 8, 9, 10, 11, 11, 6,  //
                                         5, 6, 6, 7, 8, 9, 9, 4, 11, 12, 12, 13, 14, 15, 15, 10);
  const __m256i v = _mm256_shuffle_epi8(LoadBlock(packed, 8), order);
  // Fields 0 and 3 of the lane: by 4 and by 1; field 1 up by 4, field 2 down by 2.
  const __m256i outer =
      _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(static_cast<int>(0xFC00003Fu))),
                         _mm256_set1_epi32(0x00010004));
  const __m256i second = _mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x00000FC0)), 4);
  const __m256i third = _mm256_srli_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x03F00000)), 2);
  return _mm256_or_si256(_mm256_or_si256(outer, second), third);
}

// Five bits: each 16-bit lane takes the two bytes that hold its two pixels' fields (pixels 4 and
// 5 straddle the group's end, so their window is byte 4 then byte 0); the upper field moves up by a
// multiply, the lower one up by a multiply or down by a multiply-high.
ORU_TARGET_AVX2 __m256i Unpack5(const uint8_t* packed) {
  const __m256i order = _mm256_setr_epi8(1, 2, 2, 3, 4, 0, 0, 1, 6, 7, 7, 8, 9, 5, 5, 6,  //
                                         7, 8, 8, 9, 10, 6, 6, 7, 12, 13, 13, 14, 15, 11, 11, 12);
  const __m256i v = _mm256_shuffle_epi8(LoadBlock(packed, 4), order);
  const __m256i upper = _mm256_mullo_epi16(Select(v, 0x0F8003E0F8003E00ull),
                                           _mm256_set1_epi64x(0x0010004000010004ll));
  const __m256i lower_up = _mm256_mullo_epi16(Select(v, 0x007C001F00000000ull),
                                              _mm256_set1_epi64x(0x0002000800000000ll));
  const __m256i lower_down = _mm256_mulhi_epu16(Select(v, 0x0000000007C001F0ull),
                                                _mm256_set1_epi64x(0x0000000020008000ll));
  return _mm256_or_si256(_mm256_or_si256(upper, lower_up), lower_down);
}

// Packing: the kept bits of each byte pair and then of each pair of pairs are added into place by
// multiply-adds, giving every 32-bit lane the fields of its four pixels in pixel order, shifted
// up by 2 (six bits) or 3 (five bits). Four groups come out back to back in the low 24 or 20 bytes.
ORU_TARGET_AVX2 __m256i Pack6(__m256i pixels) {
  const __m256i kept = _mm256_and_si256(pixels, _mm256_set1_epi8(static_cast<char>(0xFC)));
  const __m256i pairs = _mm256_maddubs_epi16(kept, _mm256_set1_epi16(0x4001));
  const __m256i fields =
      _mm256_srli_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(0x10000001)), 2);
  // A group's bytes are its fields' bytes 5, 0, 1, 2, 3, 4, which lie in lane bytes 6, 0, 1, 2,
  // 4, 5.
  const __m256i order = _mm256_setr_epi8(6, 0, 1, 2, 4, 5, 14, 8, 9, 10, 12, 13, -1, -1, -1, -1, 6,
                                         0, 1, 2, 4, 5, 14, 8, 9, 10, 12, 13, -1, -1, -1, -1);
  const __m256i lanes = _mm256_shuffle_epi8(fields, order);
  return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

ORU_TARGET_AVX2 __m256i Pack5(__m256i pixels) {
  const __m256i kept = _mm256_and_si256(pixels, _mm256_set1_epi8(static_cast<char>(0xF8)));
  const __m256i pairs = _mm256_maddubs_epi16(kept, _mm256_set1_epi16(0x2001));
  // Lanes v0 << 3 and v1 << 3 of the group's first and last four pixels; the group rotates their
  // 40 bits by twelve: v1 >> 8, then v0 << 12, then the low byte of v1.
  const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x04000001));
  const __m256i groups =
      _mm256_or_si256(_mm256_or_si256(Select(_mm256_slli_epi64(lanes, 9), 0xFFFFFFFFull),
                                      _mm256_srli_epi64(lanes, 43)),
                      Select(_mm256_srli_epi64(lanes, 3), 0xFF00000000ull));
  // Lane bytes 0..4 and 8..12, then the second lane's ten bytes right after the first's.
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1,
                                         -1, -1, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1);
  const __m256i bytes = _mm256_shuffle_epi8(groups, order);
  // Dwords: [a0 a1 a2(2 bytes)] [b0(2 bytes at 2..3) b1 b2]; move b's words down into 10..19.
  const __m256i low = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 0, 0, 0, 0, 0));
  const __m256i high =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 0, 4, 5, 6, 0, 0, 0));
  const __m256i keep_low = _mm256_setr_epi32(-1, -1, 0xFFFF, 0, 0, 0, 0, 0);
  const __m256i keep_high = _mm256_setr_epi32(0, 0, static_cast<int>(0xFFFF0000u), -1, -1, 0, 0, 0);
  return _mm256_or_si256(_mm256_and_si256(low, keep_low), _mm256_and_si256(high, keep_high));
}

ORU_TARGET_AVX2 void StoreBlock(uint8_t* packed, __m256i block, int bytes, bool wide) {
  if (wide) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed), block);
    return;
  }
  const __m128i low = _mm256_castsi256_si128(block);
  const __m128i high = _mm256_extracti128_si256(block, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(packed), low);
  if (bytes == 24) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + 16), high);
  } else {
    StoreLe32(packed + 16, static_cast<uint32_t>(_mm_cvtsi128_si32(high)));
  }
}

}  // namespace

template <int Bits>
ORU_TARGET_AVX2 void PackGroupsAvx2(const uint8_t* pixels, uint8_t* packed, int groups) {
  constexpr int bytes = kBlockGroups * Bits;
  const int blocks = groups / kBlockGroups;
  for (int block = 0; block < blocks; ++block) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + block * 32));
    const __m256i out = Bits == 6 ? Pack6(in) : Pack5(in);
    // A full-width store spills into the next block's bytes, which that block then writes.
    StoreBlock(packed + block * bytes, out, bytes, block + 1 < blocks);
  }
  const int done = blocks * kBlockGroups;
  PackGroups<Bits>(pixels + done * kGroupPixels, packed + done * Bits, groups - done);
}

template <int Bits>
ORU_TARGET_AVX2 void UnpackGroupsAvx2(const uint8_t* packed, uint8_t* pixels, int groups) {
  constexpr int bytes = kBlockGroups * Bits;
  const int blocks = groups / kBlockGroups;
  for (int block = 0; block < blocks; ++block) {
    const uint8_t* in = packed + block * bytes;
    const __m256i out = Bits == 6 ? Unpack6(in) : Unpack5(in);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + block * 32), out);
  }
  const int done = blocks * kBlockGroups;
  UnpackGroups<Bits>(packed + done * Bits, pixels + done * kGroupPixels, groups - done);
}

template void PackGroupsAvx2<6>(const uint8_t*, uint8_t*, int);
template void PackGroupsAvx2<5>(const uint8_t*, uint8_t*, int);
template void UnpackGroupsAvx2<6>(const uint8_t*, uint8_t*, int);
template void UnpackGroupsAvx2<5>(const uint8_t*, uint8_t*, int);
#endif

}  // namespace packing

namespace {

template <int Bits>
void Pack(const uint8_t* pixels, uint8_t* packed, int count) {
#if ORU_PACKED_AVX2
  if (ActiveIsa() == Isa::kAvx2) {
    return packing::PackGroupsAvx2<Bits>(pixels, packed, count / packing::kGroupPixels);
  }
#endif
  packing::PackGroups<Bits>(pixels, packed, count / packing::kGroupPixels);
}

template <int Bits>
void Unpack(const uint8_t* packed, uint8_t* pixels, int count) {
#if ORU_PACKED_AVX2
  if (ActiveIsa() == Isa::kAvx2) {
    return packing::UnpackGroupsAvx2<Bits>(packed, pixels, count / packing::kGroupPixels);
  }
#endif
  packing::UnpackGroups<Bits>(packed, pixels, count / packing::kGroupPixels);
}

}  // namespace

void PackPixels6(const uint8_t* pixels, uint8_t* packed, int count) {
  Pack<6>(pixels, packed, count);
}

void UnpackPixels6(const uint8_t* packed, uint8_t* pixels, int count) {
  Unpack<6>(packed, pixels, count);
}

void PackPixels5(const uint8_t* pixels, uint8_t* packed, int count) {
  Pack<5>(pixels, packed, count);
}

void UnpackPixels5(const uint8_t* packed, uint8_t* pixels, int count) {
  Unpack<5>(packed, pixels, count);
}

Gray8Plane LoadFrame(std::span<const uint8_t, kImageBytes> frame,
                     std::span<uint8_t, kImageBytes> work) {
  std::copy(frame.begin(), frame.end(), work.begin());
  return planes::Over<Gray8Plane>(work);
}

namespace {

void PackRows(std::span<const uint8_t, kImageBytes> gray, std::span<uint8_t, kImageBytes> work,
              const PackingMode& mode) {
  for (int y = 0; y < kImageHeight; ++y) {
    mode.packer(gray.data() + y * kImageWidth, work.data() + y * mode.stride, kImageWidth);
  }
}

void UnpackRows(std::span<const uint8_t, kImageBytes> work, std::span<uint8_t, kImageBytes> gray,
                const PackingMode& mode) {
  for (int y = 0; y < kImageHeight; ++y) {
    mode.unpacker(work.data() + y * mode.stride, gray.data() + y * kImageWidth, kImageWidth);
  }
}

}  // namespace

Packed6Plane PackPlane6(std::span<const uint8_t, kImageBytes> gray,
                        std::span<uint8_t, kImageBytes> work) {
  PackRows(gray, work, kSixBitPacking);
  return planes::Over<Packed6Plane>(work);
}

Packed5Plane PackPlane5(std::span<const uint8_t, kImageBytes> gray,
                        std::span<uint8_t, kImageBytes> work) {
  PackRows(gray, work, kFiveBitPacking);
  return planes::Over<Packed5Plane>(work);
}

void UnpackPlane(Packed6Plane packed, std::span<uint8_t, kImageBytes> gray) {
  UnpackRows(packed.bytes(), gray, kSixBitPacking);
}

void UnpackPlane(Packed5Plane packed, std::span<uint8_t, kImageBytes> gray) {
  UnpackRows(packed.bytes(), gray, kFiveBitPacking);
}

}  // namespace oru::extract
