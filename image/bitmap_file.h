// 8-bit bitmap files of a 256 x 296 image: a gray palette, or the marked palette in which the
// label values 1 and 2 show as pure blue and pure red.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "platform/platform.h"

namespace oru::image {

inline constexpr std::size_t kBitmapHeaderBytes = 1078;
inline constexpr std::size_t kBitmapFileBytes = kBitmapHeaderBytes + kImageBytes;
static_assert(kBitmapFileBytes == 76'854);

enum class Palette { kGray, kMarked };

// The 256 palette entries (blue, green, red, 0).
std::array<platform::RgbQuad, 256> MakePalette(Palette palette);

// The file header, info header and palette that precede the pixel rows.
std::array<uint8_t, kBitmapHeaderBytes> MakeBitmapHeader(Palette palette);

enum class WriteResult { kWritten, kNotCreated, kNotWritten };

// Creates (or truncates) `file_name` and writes the bitmap. A write that fails part-way (a full
// disk) is reported as kNotWritten and leaves whatever reached the file.
[[nodiscard]] WriteResult WriteBitmapFile(const char* file_name,
                                          std::span<const uint8_t, kImageBytes> image,
                                          Palette palette);

}  // namespace oru::image
