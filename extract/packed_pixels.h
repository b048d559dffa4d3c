// Packed-pixel rows: 256 pixels kept with their top six or five bits, in little-endian groups of
// eight pixels (six or five bytes a group), and the mode that tells later stages which width the
// image currently has.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_order.h"
#include "base/cpu_dispatch.h"
#include "base/work_planes.h"
#include "extract/working_store.h"

namespace oru::extract {

// Each codec processes count / 8 whole groups and writes nothing else.
void PackPixels6(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels6(const uint8_t* packed, uint8_t* pixels, int count);
void PackPixels5(const uint8_t* pixels, uint8_t* packed, int count);
void UnpackPixels5(const uint8_t* packed, uint8_t* pixels, int count);

// The codecs of a packed view's rows, for the stages that read either width through a mode.
inline constexpr PackingMode kSixBitPacking{6, kPackedStride6, &PackPixels6, &UnpackPixels6};
inline constexpr PackingMode kFiveBitPacking{5, kPackedStride5, &PackPixels5, &UnpackPixels5};
constexpr const PackingMode& PackingOf(Packed6Plane) { return kSixBitPacking; }
constexpr const PackingMode& PackingOf(Packed5Plane) { return kFiveBitPacking; }

// Whole planes: a frame copied in as the extraction's 8-bit plane; the 296 rows of an 8-bit image
// packed into `work` from offset 0 (later bytes are kept); packed rows unpacked to 8-bit rows.
Gray8Plane LoadFrame(std::span<const uint8_t, kImageBytes> frame,
                     std::span<uint8_t, kImageBytes> work);
Packed6Plane PackPlane6(std::span<const uint8_t, kImageBytes> gray,
                        std::span<uint8_t, kImageBytes> work);
Packed5Plane PackPlane5(std::span<const uint8_t, kImageBytes> gray,
                        std::span<uint8_t, kImageBytes> work);
void UnpackPlane(Packed6Plane packed, std::span<uint8_t, kImageBytes> gray);
void UnpackPlane(Packed5Plane packed, std::span<uint8_t, kImageBytes> gray);

// The codecs as inline kernels for stages that pick the width once and then run whole rows.
// A group read little-endian is a rotation of its eight fields in pixel order: by one byte for six
// bits (pixel 7 and the top of pixel 6 come first), by twelve bits for five. Undoing the rotation
// leaves the fields packed low to high, which a few shift-and-mask steps spread to one a byte.
namespace packing {

inline constexpr int kGroupPixels = 8;

// Little-endian loads and stores of 5, 6 or 8 bytes, as whole words so that no partial store
// feeds a wider load.
template <int Bytes>
ORU_KERNEL_INLINE uint64_t LoadGroup(const uint8_t* bytes) {
  static_assert(Bytes == 5 || Bytes == 6 || Bytes == 8);
  if constexpr (Bytes == 8) {
    return uint64_t{LoadLe32(bytes)} | (uint64_t{LoadLe32(bytes + 4)} << 32);
  } else if constexpr (Bytes == 6) {
    return uint64_t{LoadLe32(bytes)} | (uint64_t{LoadLe16(bytes + 4)} << 32);
  } else {
    return uint64_t{LoadLe32(bytes)} | (uint64_t{bytes[4]} << 32);
  }
}

template <int Bytes>
ORU_KERNEL_INLINE void StoreGroup(uint8_t* bytes, uint64_t value) {
  static_assert(Bytes == 5 || Bytes == 6 || Bytes == 8);
  StoreLe32(bytes, static_cast<uint32_t>(value));
  if constexpr (Bytes == 8) {
    StoreLe32(bytes + 4, static_cast<uint32_t>(value >> 32));
  } else if constexpr (Bytes == 6) {
    StoreLe16(bytes + 4, static_cast<uint16_t>(value >> 32));
  } else {
    bytes[4] = static_cast<uint8_t>(value >> 32);
  }
}

// Eight pixels, first in the lowest byte, as their 6-bit fields packed low to high.
ORU_KERNEL_INLINE uint64_t GatherFields6(uint64_t pixels) {
  uint64_t x = (pixels >> 2) & 0x3F3F3F3F3F3F3F3Full;
  x = (x & 0x003F003F003F003Full) | ((x & 0x3F003F003F003F00ull) >> 2);
  x = (x & 0x00000FFF00000FFFull) | ((x & 0x0FFF00000FFF0000ull) >> 4);
  return (x & 0x0000000000FFFFFFull) | ((x & 0x00FFFFFF00000000ull) >> 8);
}

ORU_KERNEL_INLINE uint64_t SpreadFields6(uint64_t fields) {
  uint64_t x = (fields & 0x0000000000FFFFFFull) | ((fields & 0x0000FFFFFF000000ull) << 8);
  x = (x & 0x00000FFF00000FFFull) | ((x & 0x00FFF00000FFF000ull) << 4);
  x = (x & 0x003F003F003F003Full) | ((x & 0x0FC00FC00FC00FC0ull) << 2);
  return x << 2;
}

ORU_KERNEL_INLINE uint64_t GatherFields5(uint64_t pixels) {
  uint64_t x = (pixels >> 3) & 0x1F1F1F1F1F1F1F1Full;
  x = (x & 0x001F001F001F001Full) | ((x & 0x1F001F001F001F00ull) >> 3);
  x = (x & 0x000003FF000003FFull) | ((x & 0x03FF000003FF0000ull) >> 6);
  return (x & 0x00000000000FFFFFull) | ((x & 0x000FFFFF00000000ull) >> 12);
}

ORU_KERNEL_INLINE uint64_t SpreadFields5(uint64_t fields) {
  uint64_t x = (fields & 0x00000000000FFFFFull) | ((fields & 0x000000FFFFF00000ull) << 12);
  x = (x & 0x000003FF000003FFull) | ((x & 0x000FFC00000FFC00ull) << 6);
  x = (x & 0x001F001F001F001Full) | ((x & 0x03E003E003E003E0ull) << 3);
  return x << 3;
}

template <int Bits>
ORU_KERNEL_INLINE uint64_t PackGroup(uint64_t pixels) {
  static_assert(Bits == 5 || Bits == 6);
  if constexpr (Bits == 6) {
    const uint64_t fields = GatherFields6(pixels);
    return ((fields << 8) | (fields >> 40)) & 0xFFFFFFFFFFFFull;
  } else {
    const uint64_t fields = GatherFields5(pixels);
    return ((fields << 12) | (fields >> 28)) & 0xFFFFFFFFFFull;
  }
}

template <int Bits>
ORU_KERNEL_INLINE uint64_t UnpackGroup(uint64_t group) {
  static_assert(Bits == 5 || Bits == 6);
  if constexpr (Bits == 6) {
    return SpreadFields6((group >> 8) | ((group & 0xFFu) << 40));
  } else {
    return SpreadFields5((group >> 12) | ((group & 0xFFFu) << 28));
  }
}

template <int Bits>
ORU_KERNEL_INLINE void PackGroups(const uint8_t* pixels, uint8_t* packed, int groups) {
  for (int group = 0; group < groups; ++group) {
    StoreGroup<Bits>(packed + group * Bits,
                     PackGroup<Bits>(LoadGroup<kGroupPixels>(pixels + group * kGroupPixels)));
  }
}

template <int Bits>
ORU_KERNEL_INLINE void UnpackGroups(const uint8_t* packed, uint8_t* pixels, int groups) {
  for (int group = 0; group < groups; ++group) {
    StoreGroup<kGroupPixels>(pixels + group * kGroupPixels,
                             UnpackGroup<Bits>(LoadGroup<Bits>(packed + group * Bits)));
  }
}

// The 256-bit codecs are built for 64-bit x86 only: the 32-bit compiler rejects some of their
// intrinsics inside target functions, and there the AVX2 stage variants use the word codecs.
#if ORU_X86_VARIANTS && defined(__x86_64__)
#define ORU_PACKED_AVX2 1
#else
#define ORU_PACKED_AVX2 0
#endif

#if ORU_PACKED_AVX2
// Four groups at a time with 256-bit shuffles; the processor must support AVX2. Bytes past the
// last group are neither read nor written.
template <int Bits>
ORU_TARGET_AVX2 void PackGroupsAvx2(const uint8_t* pixels, uint8_t* packed, int groups);
template <int Bits>
ORU_TARGET_AVX2 void UnpackGroupsAvx2(const uint8_t* packed, uint8_t* pixels, int groups);
#endif

// The codec for a kernel compiled for instruction set Target.
template <int Bits, Isa Target>
ORU_KERNEL_INLINE void PackRow(const uint8_t* pixels, uint8_t* packed, int groups) {
#if ORU_PACKED_AVX2
  if constexpr (Target == Isa::kAvx2) return PackGroupsAvx2<Bits>(pixels, packed, groups);
#endif
  PackGroups<Bits>(pixels, packed, groups);
}

template <int Bits, Isa Target>
ORU_KERNEL_INLINE void UnpackRow(const uint8_t* packed, uint8_t* pixels, int groups) {
#if ORU_PACKED_AVX2
  if constexpr (Target == Isa::kAvx2) return UnpackGroupsAvx2<Bits>(packed, pixels, groups);
#endif
  UnpackGroups<Bits>(packed, pixels, groups);
}

}  // namespace packing
}  // namespace oru::extract
