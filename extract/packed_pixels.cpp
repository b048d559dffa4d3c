#include "extract/packed_pixels.h"

#if ORU_PACKED_AVX2
#include <immintrin.h>
#endif

namespace oru::extract {
namespace packing {

#if ORU_PACKED_AVX2
namespace {

constexpr int kBlockGroups = 4;

// Two groups of a 128-bit lane as two 64-bit words. Six bits: the bytes move one place down as
// they go, so the words hold the fields in pixel order already; the lane's second half is read 8
// bytes on (6-bit) or 4 bytes on (5-bit), so that no load passes the last group.
ORU_TARGET_AVX2 __m256i LoadBlock6(const uint8_t* packed) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 8));
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  const __m256i order = _mm256_setr_epi8(1, 2, 3, 4, 5, 0, -1, -1, 7, 8, 9, 10, 11, 6, -1, -1,  //
                                         5, 6, 7, 8, 9, 4, -1, -1, 11, 12, 13, 14, 15, 10, -1, -1);
  return _mm256_shuffle_epi8(bytes, order);
}

ORU_TARGET_AVX2 __m256i LoadBlock5(const uint8_t* packed) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 4));
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  const __m256i order =
      _mm256_setr_epi8(0, 1, 2, 3, 4, -1, -1, -1, 5, 6, 7, 8, 9, -1, -1, -1,  //
                       6, 7, 8, 9, 10, -1, -1, -1, 11, 12, 13, 14, 15, -1, -1, -1);
  const __m256i group = _mm256_shuffle_epi8(bytes, order);
  return _mm256_or_si256(_mm256_srli_epi64(group, 12),
                         _mm256_slli_epi64(_mm256_and_si256(group, _mm256_set1_epi64x(0xFFF)), 28));
}

ORU_TARGET_AVX2 __m256i Select(__m256i x, uint64_t mask) {
  return _mm256_and_si256(x, _mm256_set1_epi64x(static_cast<long long>(mask)));
}

// The scalar steps of SpreadFields6 / SpreadFields5 on four words at once.
ORU_TARGET_AVX2 __m256i Spread6(__m256i f) {
  __m256i x = _mm256_or_si256(Select(f, 0x0000000000FFFFFFull),
                              _mm256_slli_epi64(Select(f, 0x0000FFFFFF000000ull), 8));
  x = _mm256_or_si256(Select(x, 0x00000FFF00000FFFull),
                      _mm256_slli_epi64(Select(x, 0x00FFF00000FFF000ull), 4));
  x = _mm256_or_si256(Select(x, 0x003F003F003F003Full),
                      _mm256_slli_epi64(Select(x, 0x0FC00FC00FC00FC0ull), 2));
  return _mm256_slli_epi64(x, 2);
}

ORU_TARGET_AVX2 __m256i Spread5(__m256i f) {
  __m256i x = _mm256_or_si256(Select(f, 0x00000000000FFFFFull),
                              _mm256_slli_epi64(Select(f, 0x000000FFFFF00000ull), 12));
  x = _mm256_or_si256(Select(x, 0x000003FF000003FFull),
                      _mm256_slli_epi64(Select(x, 0x000FFC00000FFC00ull), 6));
  x = _mm256_or_si256(Select(x, 0x001F001F001F001Full),
                      _mm256_slli_epi64(Select(x, 0x03E003E003E003E0ull), 3));
  return _mm256_slli_epi64(x, 3);
}

ORU_TARGET_AVX2 __m256i Gather6(__m256i pixels) {
  __m256i x = Select(_mm256_srli_epi64(pixels, 2), 0x3F3F3F3F3F3F3F3Full);
  x = _mm256_or_si256(Select(x, 0x003F003F003F003Full),
                      _mm256_srli_epi64(Select(x, 0x3F003F003F003F00ull), 2));
  x = _mm256_or_si256(Select(x, 0x00000FFF00000FFFull),
                      _mm256_srli_epi64(Select(x, 0x0FFF00000FFF0000ull), 4));
  return _mm256_or_si256(Select(x, 0x0000000000FFFFFFull),
                         _mm256_srli_epi64(Select(x, 0x00FFFFFF00000000ull), 8));
}

ORU_TARGET_AVX2 __m256i Gather5(__m256i pixels) {
  __m256i x = Select(_mm256_srli_epi64(pixels, 3), 0x1F1F1F1F1F1F1F1Full);
  x = _mm256_or_si256(Select(x, 0x001F001F001F001Full),
                      _mm256_srli_epi64(Select(x, 0x1F001F001F001F00ull), 3));
  x = _mm256_or_si256(Select(x, 0x000003FF000003FFull),
                      _mm256_srli_epi64(Select(x, 0x03FF000003FF0000ull), 6));
  return _mm256_or_si256(Select(x, 0x00000000000FFFFFull),
                         _mm256_srli_epi64(Select(x, 0x000FFFFF00000000ull), 12));
}

// Four packed groups, back to back in the low 24 or 20 bytes.
ORU_TARGET_AVX2 __m256i Compact6(__m256i fields) {
  const __m256i order = _mm256_setr_epi8(5, 0, 1, 2, 3, 4, 13, 8, 9, 10, 11, 12, -1, -1, -1, -1, 5,
                                         0, 1, 2, 3, 4, 13, 8, 9, 10, 11, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_shuffle_epi8(fields, order);
  return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

ORU_TARGET_AVX2 __m256i Compact5(__m256i fields) {
  const __m256i groups = _mm256_and_si256(
      _mm256_or_si256(_mm256_slli_epi64(fields, 12), _mm256_srli_epi64(fields, 28)),
      _mm256_set1_epi64x(0xFFFFFFFFFFll));
  // Lane bytes 0..4 and 8..12, then the second lane's ten bytes right after the first's.
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1,
                                         -1, -1, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_shuffle_epi8(groups, order);
  // Dwords: [a0 a1 a2(2 bytes)] [b0(2 bytes at 2..3) b1 b2]; move b's words down into 10..19.
  const __m256i low = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 0, 0, 0, 0, 0));
  const __m256i high =
      _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 0, 4, 5, 6, 0, 0, 0));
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
    const __m256i out = Bits == 6 ? Compact6(Gather6(in)) : Compact5(Gather5(in));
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
    const __m256i out = Bits == 6 ? Spread6(LoadBlock6(in)) : Spread5(LoadBlock5(in));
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

void UseSixBitPacking(PackingMode& mode) {
  mode = PackingMode{6, kPackedStride6, PackPixels6, UnpackPixels6};
}

void UseFiveBitPacking(PackingMode& mode) {
  mode = PackingMode{5, kPackedStride5, PackPixels5, UnpackPixels5};
}

}  // namespace oru::extract
