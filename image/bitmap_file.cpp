#include "image/bitmap_file.h"

#include <cstdio>

#include "base/byte_order.h"

namespace oru::image {

std::array<platform::RgbQuad, 256> MakePalette(Palette palette) {
  std::array<platform::RgbQuad, 256> entries{};
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<uint8_t>(i);
    entries[i] = {level, level, level, 0};
  }
  if (palette == Palette::kMarked) {
    entries[1] = {255, 0, 0, 0};
    entries[2] = {0, 0, 255, 0};
  }
  return entries;
}

std::array<uint8_t, kBitmapHeaderBytes> MakeBitmapHeader(Palette palette) {
  std::array<uint8_t, kBitmapHeaderBytes> header{};
  uint8_t* bytes = header.data();
  bytes[0] = 'B';
  bytes[1] = 'M';
  StoreLe32(bytes + 2, static_cast<uint32_t>(kBitmapFileBytes));
  StoreLe32(bytes + 10, static_cast<uint32_t>(kBitmapHeaderBytes));
  StoreLe32(bytes + 14, 40);
  StoreLe32(bytes + 18, kImageWidth);
  StoreLe32(bytes + 22, kImageHeight);
  StoreLe16(bytes + 26, 1);
  StoreLe16(bytes + 28, 8);
  StoreLe32(bytes + 34, static_cast<uint32_t>(kImageBytes));
  const auto entries = MakePalette(palette);
  for (int i = 0; i < 256; ++i) {
    uint8_t* entry = bytes + 54 + 4 * i;
    entry[0] = entries[i].blue;
    entry[1] = entries[i].green;
    entry[2] = entries[i].red;
    entry[3] = 0;
  }
  return header;
}

WriteResult WriteBitmapFile(const char* file_name, std::span<const uint8_t, kImageBytes> image,
                            Palette palette) {
  std::FILE* file = std::fopen(file_name, "wb");
  if (file == nullptr) return WriteResult::kNotCreated;
  const auto header = MakeBitmapHeader(palette);
  bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  constexpr std::size_t kRowBytes = kImageWidth;
  for (int row = 0; row < kImageHeight && written; ++row) {
    written = std::fwrite(image.data() + row * kImageWidth, 1, kRowBytes, file) == kRowBytes;
  }
  // Buffered bytes reach the file only on closing, so a full disk may show only here.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? WriteResult::kWritten : WriteResult::kNotWritten;
}

}  // namespace oru::image
