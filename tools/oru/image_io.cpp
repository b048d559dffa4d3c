#include "tools/oru/image_io.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "api/OruScanner.h"
#include "base/byte_order.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

std::runtime_error Error(const fs::path& path, const std::string& what) {
  return std::runtime_error(path.string() + ": " + what);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(path, "cannot be opened");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

GrayImage ReadBitmap(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') throw Error(path, "not a bitmap");
  const uint32_t data_offset = LoadLe32(&bytes[10]);
  const auto width = static_cast<int32_t>(LoadLe32(&bytes[18]));
  const auto height = static_cast<int32_t>(LoadLe32(&bytes[22]));
  const uint16_t bits = LoadLe16(&bytes[28]);
  const uint32_t compression = LoadLe32(&bytes[30]);
  if (bits != 8 || compression != 0) throw Error(path, "only uncompressed 8-bit bitmaps are read");
  if (width <= 0 || height == 0 || width > 16384 || std::abs(height) > 16384) {
    throw Error(path, "implausible bitmap size");
  }
  const int rows = std::abs(height);
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  if (data_offset > bytes.size() || bytes.size() - data_offset < stride * rows) {
    throw Error(path, "bitmap is truncated");
  }
  // Palette entries map the indices to gray (the library's own marked palette shows 1 and 2 in
  // colour; read as indices those stay 1 and 2).
  GrayImage image{width, rows, std::vector<uint8_t>(static_cast<std::size_t>(width) * rows)};
  for (int row = 0; row < rows; ++row) {
    // Our own bitmaps store the frame in buffer order: the first stored row is frame row 0.
    const uint8_t* from = &bytes[data_offset + stride * row];
    std::copy(from, from + width, image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * width);
  }
  return image;
}

GrayImage ReadPgm(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  std::size_t position = 0;
  const auto next_token = [&]() {
    std::string token;
    while (position < bytes.size()) {
      const char c = static_cast<char>(bytes[position]);
      if (c == '#') {
        while (position < bytes.size() && bytes[position] != '\n') ++position;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++position;
        if (!token.empty()) return token;
      } else {
        token += c;
        ++position;
      }
    }
    return token;
  };
  if (next_token() != "P5") throw Error(path, "not a binary PGM (P5)");
  const int width = std::stoi(next_token());
  const int height = std::stoi(next_token());
  const int max_value = std::stoi(next_token());
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || max_value != 255) {
    throw Error(path, "only 8-bit PGM images are read");
  }
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (bytes.size() - position < count) throw Error(path, "PGM data are truncated");
  GrayImage image{width, height, {}};
  image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                      bytes.begin() + static_cast<std::ptrdiff_t>(position + count));
  return image;
}

GrayImage ReadPng(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.string().c_str())) {
    throw Error(path, std::string("cannot be read as PNG: ") + png.message);
  }
  png.format = PNG_FORMAT_GRAY;
  GrayImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    throw Error(path, std::string("PNG decoding failed: ") + png.message);
  }
  return image;
}

void WritePng(const fs::path& path, int width, int height, const uint8_t* pixels, uint32_t format) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = format;
  if (!png_image_write_to_file(&png, path.string().c_str(), 0, pixels, 0, nullptr)) {
    throw Error(path, std::string("cannot be written: ") + png.message);
  }
}

void WritePgm(const fs::path& path, const GrayImage& image) {
  std::ofstream file(path, std::ios::binary);
  if (!file) throw Error(path, "cannot be created");
  file << "P5\n" << image.width << ' ' << image.height << "\n255\n";
  file.write(reinterpret_cast<const char*>(image.pixels.data()),
             static_cast<std::streamsize>(image.pixels.size()));
  if (!file) throw Error(path, "write failed");
}

}  // namespace

std::string LowerExtension(const fs::path& path) {
  std::string text = path.extension().string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsImagePath(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  return extension == ".bmp" || extension == ".pgm" || extension == ".png";
}

void RefuseToOverwrite(const fs::path& path, bool force) {
  if (!force && fs::exists(path)) throw Error(path, "exists (use --force to replace it)");
}

GrayImage ReadGrayImage(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  if (extension == ".bmp") return ReadBitmap(path);
  if (extension == ".pgm") return ReadPgm(path);
  if (extension == ".png") return ReadPng(path);
  throw Error(path, "unknown image type (use .bmp, .pgm or .png)");
}

Frame CentreOnCanvas(const GrayImage& image) {
  Frame frame;
  frame.fill(255);
  const int offset_x = (kImageWidth - image.width) / 2;
  const int offset_y = (kImageHeight - image.height) / 2;
  for (int y = 0; y < kImageHeight; ++y) {
    const int source_y = y - offset_y;
    if (source_y < 0 || source_y >= image.height) continue;
    for (int x = 0; x < kImageWidth; ++x) {
      const int source_x = x - offset_x;
      if (source_x < 0 || source_x >= image.width) continue;
      frame[y * kImageWidth + x] =
          image.pixels[static_cast<std::size_t>(source_y) * image.width + source_x];
    }
  }
  return frame;
}

LoadedImage LoadFrame(const fs::path& path) {
  const GrayImage image = ReadGrayImage(path);
  return {CentreOnCanvas(image), image.width, image.height};
}

ImageFormat FormatOfPath(const fs::path& path, bool marked) {
  const std::string extension = LowerExtension(path);
  if (extension == ".bmp") return marked ? ImageFormat::kMarkedBitmap : ImageFormat::kBitmap;
  if (extension == ".pgm") return ImageFormat::kPgm;
  if (extension == ".png") return ImageFormat::kPng;
  throw Error(path, "unknown image type (use .bmp, .pgm or .png)");
}

void SaveFrame(const fs::path& path, const Frame& frame, ImageFormat format, bool force) {
  RefuseToOverwrite(path, force);
  switch (format) {
    case ImageFormat::kBitmap:
    case ImageFormat::kMarkedBitmap: {
      const int32_t result = format == ImageFormat::kBitmap
                                 ? OruSaveHueBMPFile(path.string().c_str(), frame.data())
                                 : OruSaveClrBMPFile(path.string().c_str(), frame.data());
      if (result != 0) throw Error(path, "cannot be created");
      return;
    }
    case ImageFormat::kPgm:
      WritePgm(path, {kImageWidth, kImageHeight, std::vector<uint8_t>(frame.begin(), frame.end())});
      return;
    case ImageFormat::kPng:
      WritePng(path, kImageWidth, kImageHeight, frame.data(), PNG_FORMAT_GRAY);
      return;
  }
}

void SaveGrayImage(const fs::path& path, const GrayImage& image, bool force) {
  RefuseToOverwrite(path, force);
  if (LowerExtension(path) == ".pgm") {
    WritePgm(path, image);
  } else {
    WritePng(path, image.width, image.height, image.pixels.data(), PNG_FORMAT_GRAY);
  }
}

void SaveRgbPng(const fs::path& path, int width, int height, const std::vector<uint8_t>& rgb,
                bool force) {
  RefuseToOverwrite(path, force);
  WritePng(path, width, height, rgb.data(), PNG_FORMAT_RGB);
}

}  // namespace oru::tool
