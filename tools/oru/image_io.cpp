/*
 * Decodes image files into 8-bit gray buffers and encodes buffers as file bytes. ReadGrayImage
 * picks a reader by extension and hands it one opened InputFile; the readers here check the size a
 * header claims before they allocate pixels for it. LoadFrame then resamples the result and
 * centres it on the canvas. On the way out, the functions that return bytes do all the encoding,
 * and the Save functions pass finished bytes to WriteFileReplacing, so a failed encoding throws
 * before that call. Nothing is kept between calls.
 */
#include "tools/oru/image_io.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/byte_order.h"
#include "image/bitmap_file.h"
#include "tools/oru/resample.h"
#include "tools/oru/tiff_jpeg_io.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

std::runtime_error Error(const fs::path& path, const std::string& what) {
  return std::runtime_error(path.string() + ": " + what);
}

// Every reader accepts at most this width and height.
constexpr int64_t kMaxSide = 16384;
// A PNG's pixels are not bounded by its file size, so its decoded size has its own cap.
constexpr int64_t kMaxPngPixels = int64_t{64} << 20;
// Deflate's best compression: no file of n bytes inflates to more than about 1032 n.
constexpr int64_t kMaxDeflateRatio = 1032;
// The PGM header (magic, width, height, maximum and comments) and each of its numbers.
constexpr std::size_t kMaxPgmHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxPgmTokenBytes = 16;

// The buffer is allocated before the read, so callers first bound `count` by the file's size or a
// small constant.
std::vector<uint8_t> ReadRange(const InputFile& file, std::uint64_t offset, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  file.ReadAt(offset, bytes);
  return bytes;
}

// `pixels` in buffer order; a negative row stride has libpng write the last buffer row first, so
// the file's first row is the picture's top row.
std::vector<uint8_t> PngBytes(const fs::path& path, int width, int height, const uint8_t* pixels,
                              uint32_t format) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = format;
  // The stride macro works from the width and format, so both are set before it: 256 gray pixels
  // give -256, 256 RGB pixels give -768.
  const auto row_stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
  png_alloc_size_t size = 0;
  // libpng runs twice: this pass has no buffer and only reports the size, the next one fills a
  // buffer of that size.
  if (!png_image_write_get_memory_size(png, size, 0, pixels, row_stride, nullptr)) {
    throw Error(path, std::string("cannot be written: ") + png.message);
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels, row_stride, nullptr)) {
    throw Error(path, std::string("cannot be written: ") + png.message);
  }
  // The second call stores the count it wrote in `size`; trimming to it keeps unused zero bytes
  // off the end.
  bytes.resize(size);
  return bytes;
}

// PGM stores the top row first: the buffer's rows in reverse.
std::vector<uint8_t> PgmBytes(const GrayImage& image) {
  // For a 256 x 296 frame the header takes 15 bytes, and its last newline is the single separator
  // before the first pixel.
  const std::string header =
      "P5\n" + std::to_string(image.width) + ' ' + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.resize(header.size() + image.pixels.size());
  const auto width = static_cast<std::size_t>(image.width);
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    const auto source = image.pixels.begin() + static_cast<std::ptrdiff_t>(row * width);
    // With 296 rows, buffer row 0 lands in file row 295, and buffer row 295 in file row 0,
    // directly after the header.
    std::copy(source, source + static_cast<std::ptrdiff_t>(width),
              bytes.begin() +
                  static_cast<std::ptrdiff_t>(header.size() + (image.height - 1 - row) * width));
  }
  return bytes;
}

// The bytes OruSaveHueBMPFile and OruSaveClrBMPFile write: the header, then the frame's rows.
std::vector<uint8_t> BitmapBytes(const Frame& frame, image::Palette palette) {
  const auto header = image::MakeBitmapHeader(palette);
  // Sized once and filled, rather than grown by insert, which GCC 12's bounds check misreads.
  std::vector<uint8_t> bytes(header.size() + frame.size());
  // The inner copy runs first and returns the position just past the header, where the outer copy
  // starts the pixels. The rows are not reversed, because this bitmap holds the bottom row first,
  // as the buffer does.
  std::copy(frame.begin(), frame.end(), std::copy(header.begin(), header.end(), bytes.begin()));
  return bytes;
}

}  // namespace

std::string LowerExtension(const fs::path& path) {
  std::string text = path.extension().string();
  // std::tolower is undefined for negative values other than EOF, so each byte arrives as an
  // unsigned char, which matters for non-ASCII names.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsImagePath(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  return extension == ".bmp" || extension == ".pgm" || extension == ".png" ||
         IsTiffOrJpegExtension(extension);
}

// Swaps the outermost pair of rows and works inwards, so no second buffer is needed. With 5 rows
// it swaps 0 with 4 and 1 with 3 and leaves row 2 alone; with no rows the loop never runs.
void ReverseRows(GrayImage& image) {
  const auto width = static_cast<std::ptrdiff_t>(image.width);
  for (std::ptrdiff_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(image.pixels.begin() + top * width, image.pixels.begin() + (top + 1) * width,
                     image.pixels.begin() + bottom * width);
  }
}

GrayImage ReadBitmap(const InputFile& file) {
  const fs::path& path = file.path();
  constexpr std::size_t kHeaderBytes = 54;
  constexpr std::size_t kInfoHeaderOffset = 14;
  // Must come before the fields are loaded: they sit at fixed offsets, the last one ending at byte
  // 49.
  if (file.size() < kHeaderBytes) throw Error(path, "not a bitmap");
  const std::vector<uint8_t> header = ReadRange(file, 0, kHeaderBytes);
  if (header[0] != 'B' || header[1] != 'M') throw Error(path, "not a bitmap");
  const uint32_t data_offset = LoadLe32(&header[10]);
  const uint32_t info_bytes = LoadLe32(&header[kInfoHeaderOffset]);
  const int64_t width = static_cast<int32_t>(LoadLe32(&header[18]));
  // Negative heights mark top-down bitmaps; taken wide, so the most negative one stays defined.
  const int64_t height = static_cast<int32_t>(LoadLe32(&header[22]));
  const uint16_t bits = LoadLe16(&header[28]);
  const uint32_t compression = LoadLe32(&header[30]);
  if ((bits != 8 && bits != 24) || compression != 0) {
    throw Error(path, "only uncompressed 8-bit and 24-bit bitmaps are read");
  }
  // In 64 bits a height of -2147483648 becomes 2147483648, which the limit below then refuses.
  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) {
    throw Error(path, "implausible bitmap size");
  }
  const std::size_t bytes_per_pixel = bits / 8;
  // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as
  // 16.
  const auto stride = static_cast<std::size_t>((width * bits / 8 + 3) / 4 * 4);
  const std::size_t data_bytes = stride * static_cast<std::size_t>(rows);
  // The offset is compared first so that the unsigned subtraction cannot wrap. Passing this test
  // also bounds the pixel buffer and every row read below by the file's real size.
  if (data_offset > file.size() || file.size() - data_offset < data_bytes) {
    throw Error(path, "bitmap is truncated");
  }
  // An 8-bit bitmap whose palette is all gray shows each index as its entry's level; under any
  // other palette (the library's marked one shows labels 1 and 2 in colour) the indices are the
  // values, so the library's bitmaps read back byte for byte.
  std::array<uint8_t, 256> levels{};
  // Starts as the identity, which stays in force for indices past the palette's end and for all of
  // them when the palette is absent or coloured.
  for (std::size_t index = 0; index < levels.size(); ++index) {
    levels[index] = static_cast<uint8_t>(index);
  }
  // Added in 64 bits, since a huge `info_bytes` would wrap a 32-bit sum and seem to lie before the
  // pixel data.
  const std::uint64_t palette_offset = kInfoHeaderOffset + std::uint64_t{info_bytes};
  // The colour count at byte 46 exists only in an info header of 40 bytes or more (14 + 40 = 54).
  // The offset comparison keeps the subtraction below from wrapping.
  if (bits == 8 && info_bytes >= 40 && palette_offset < data_offset) {
    const uint32_t used = LoadLe32(&header[46]);
    // A count of 0 means the full 256. The room before the pixels also limits it: with the palette
    // at 54 and the pixels at 1078, (1078 - 54) / 4 gives 256 entries. A gap under 4 bytes gives
    // none, and the identity stands.
    const std::size_t entries =
        std::min<std::uint64_t>({used == 0 ? 256 : used, 256, (data_offset - palette_offset) / 4});
    const std::vector<uint8_t> palette = ReadRange(file, palette_offset, entries * 4);
    bool gray = true;
    for (std::size_t index = 0; index < entries; ++index) {
      const uint8_t* entry = &palette[4 * index];
      gray = gray && entry[0] == entry[1] && entry[1] == entry[2];
    }
    if (gray) {
      // Blue, green and red are equal here, so the first byte serves as the level. Under an
      // inverted palette, whose entry 0 is 255, index 0 reads as white.
      for (std::size_t index = 0; index < entries; ++index) levels[index] = palette[4 * index];
    }
  }
  GrayImage image{static_cast<int>(width), static_cast<int>(rows),
                  std::vector<uint8_t>(static_cast<std::size_t>(width * rows))};
  // One row buffer serves the whole image. It holds the padding too, which the pixel loop never
  // reaches because it stops at `width`.
  std::vector<uint8_t> stored(stride);
  for (int64_t row = 0; row < rows; ++row) {
    file.ReadAt(data_offset + stride * static_cast<std::size_t>(row), stored);
    // A bottom-up bitmap (positive height) stores the bottom row first, as the buffer holds it.
    const int64_t buffer_row = height < 0 ? rows - 1 - row : row;
    uint8_t* out = image.pixels.data() + buffer_row * width;
    for (int64_t x = 0; x < width; ++x) {
      // For a pure red pixel the sum is 77 * 255 + 128 = 19763, and shifted right by 8 that is 77;
      // the 128 makes the shift round to nearest.
      const uint8_t* pixel = &stored[static_cast<std::size_t>(x) * bytes_per_pixel];
      // Blue, green, red: the integer luma weights sum to 256, so gray pixels keep their level.
      out[x] =
          bits == 8
              ? levels[pixel[0]]
              : static_cast<uint8_t>((29 * pixel[0] + 150 * pixel[1] + 77 * pixel[2] + 128) >> 8);
    }
  }
  return image;
}

GrayImage ReadPgm(const InputFile& file) {
  const fs::path& path = file.path();
  // The block may run on into the pixels. It starts at file offset 0, so `position` is both an
  // index into it and an offset in the file.
  const std::vector<uint8_t> header = ReadRange(
      file, 0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kMaxPgmHeaderBytes)));
  std::size_t position = 0;
  // Skips leading white space and comments, then collects characters up to the next white space
  // and consumes exactly one byte of it. After the maximum value `position` is therefore on the
  // first pixel, even if that pixel's value looks like a space or '#'. A token that runs to the
  // end of the block without white space after it is an error.
  const auto next_token = [&](const char* what) {
    std::string token;
    while (position < header.size()) {
      const char c = static_cast<char>(header[position]);
      if (c == '#') {
        while (position < header.size() && header[position] != '\n') ++position;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++position;
        if (!token.empty()) return token;
      } else {
        // Sixteen characters pass and a seventeenth throws, so binary data taken for a header
        // cannot pile up in the token or the message.
        if (token.size() == kMaxPgmTokenBytes) {
          throw Error(path, std::string("PGM ") + what + " is longer than " +
                                std::to_string(kMaxPgmTokenBytes) + " characters");
        }
        token += c;
        ++position;
      }
    }
    throw Error(path,
                std::string("PGM header ends before its ") + what +
                    (header.size() == kMaxPgmHeaderBytes
                         ? " (or is longer than " + std::to_string(kMaxPgmHeaderBytes) + " bytes)"
                         : ""));
  };
  const auto next_number = [&](const char* what) {
    const std::string token = next_token(what);
    int value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token has to be digits: "25x" stops at the x, and 99999999999 is out of range for
    // an int. "-5" does parse, and the size check refuses it.
    if (error != std::errc() || end != token.data() + token.size()) {
      throw Error(path, std::string("PGM ") + what + " is not a number: " + token);
    }
    return value;
  };
  if (next_token("magic number") != "P5") throw Error(path, "not a binary PGM (P5)");
  const int width = next_number("width");
  const int height = next_number("height");
  const int max_value = next_number("maximum value");
  // Samples are copied unscaled at one byte each, so only a maximum of 255 gives the right levels.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || max_value != 255) {
    throw Error(path, "only 8-bit PGM images are read");
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // `position` never passes the end of the block, which is no longer than the file, so the
  // subtraction cannot wrap. Bytes after the last pixel are ignored.
  if (file.size() - position < count) throw Error(path, "PGM data are truncated");
  GrayImage image{width, height, ReadRange(file, position, count)};
  ReverseRows(image);
  return image;
}

GrayImage ReadPng(const InputFile& file) {
  const fs::path& path = file.path();
  // libpng reads through a stream of its own, on a copy of the descriptor already checked.
  const int descriptor = dup(file.descriptor());
  // A duplicated descriptor shares its file position with the original, so that position must
  // still be at the start of the PNG when this runs; ReadGrayImage calls it on a newly opened
  // file.
  std::FILE* stream = descriptor < 0 ? nullptr : fdopen(descriptor, "rb");
  if (stream == nullptr) {
    // A failed fdopen leaves the descriptor open. Once it succeeds, fclose closes the copy, and
    // the original stays with `file`.
    if (descriptor >= 0) close(descriptor);
    throw Error(path, "cannot be opened");
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, &std::fclose);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, stream)) {
    throw Error(path, std::string("cannot be read as PNG: ") + png.message);
  }
  // Declared after `closer`, so it is destroyed first: libpng's state is released while its stream
  // is still open. It does nothing if the finished read has already released that state.
  const std::unique_ptr<png_image, void (*)(png_image*)> freer(&png, &png_image_free);
  const int64_t width = png.width;
  const int64_t height = png.height;
  // The pixel cap is stricter than the side limit: 8192 x 8192 is exactly 64 Mi pixels and passes,
  // while 16384 x 16384 does not.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPngPixels) {
    throw Error(path, "PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than the tool reads (" + std::to_string(kMaxSide) +
                          " a side, " + std::to_string(kMaxPngPixels) + " pixels)");
  }
  // Even at one bit a pixel, the rows (each with its filter byte) must fit in the compressed data
  // the file can hold; a header promising more is refused before its pixels are allocated.
  if (height * (1 + (width + 7) / 8) > kMaxDeflateRatio * static_cast<int64_t>(file.size())) {
    // For example, 8192 x 8192 needs at least 8192 * 1025 = 8396800 bytes of rows, but a 1000-byte
    // file can inflate to no more than 1032000.
    throw Error(path, "PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                          " cannot fit in " + std::to_string(file.size()) + " bytes");
  }
  // Asks libpng to convert whatever the file holds to 8-bit gray. The size and stride macros below
  // depend on it.
  png.format = PNG_FORMAT_GRAY;
  GrayImage image{static_cast<int>(width), static_cast<int>(height), {}};
  // The resize also zeroes the pixels, and this matters: with no background colour passed, libpng
  // composes transparent pixels onto the buffer's content.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // A negative row stride has libpng fill the buffer bottom row first.
  const auto row_stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), row_stride, nullptr)) {
    throw Error(path, std::string("PNG decoding failed: ") + png.message);
  }
  return image;
}

GrayImage ReadGrayImage(const fs::path& path) {
  const std::string extension = LowerExtension(path);
  // Tested before the file is opened, so only TIFF and JPEG names are left for the last return.
  if (!IsImagePath(path)) {
    throw Error(path, "unknown image type (use .bmp, .pgm, .png, .tif or .jpg)");
  }
  const InputFile file(path);
  if (extension == ".bmp") return ReadBitmap(file);
  if (extension == ".pgm") return ReadPgm(file);
  if (extension == ".png") return ReadPng(file);
  return ReadTiffOrJpeg(file, extension);
}

Frame CentreOnCanvas(const GrayImage& image) {
  Frame frame;
  frame.fill(255);
  // Negative where the image is larger: a width of 300 gives -22, so the canvas shows source
  // columns 22 to 277. A width of 200 gives 28, leaving 28 white columns on either side. An odd
  // difference is truncated towards zero.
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

LoadedImage LoadFrame(const fs::path& path, int resolution) {
  // Resampling comes before centring, so cropping applies to the final scale: a 512 x 592 scan at
  // 1000 pixels per inch shrinks to about the canvas size instead of losing its borders.
  const GrayImage image = ResampleToFrameResolution(ReadGrayImage(path), resolution, path);
  return {CentreOnCanvas(image), image.width, image.height};
}

// `marked` matters only for .bmp, where it selects the palette; the other formats ignore it.
ImageFormat FormatOfPath(const fs::path& path, bool marked) {
  const std::string extension = LowerExtension(path);
  if (extension == ".bmp") return marked ? ImageFormat::kMarkedBitmap : ImageFormat::kBitmap;
  if (extension == ".pgm") return ImageFormat::kPgm;
  if (extension == ".png") return ImageFormat::kPng;
  throw Error(path, "unknown image type (use .bmp, .pgm or .png)");
}

std::vector<uint8_t> FrameFileBytes(const fs::path& path, const Frame& frame, ImageFormat format) {
  switch (format) {
    case ImageFormat::kBitmap:
      return BitmapBytes(frame, image::Palette::kGray);
    case ImageFormat::kMarkedBitmap:
      return BitmapBytes(frame, image::Palette::kMarked);
    case ImageFormat::kPgm:
      return PgmBytes(
          {kImageWidth, kImageHeight, std::vector<uint8_t>(frame.begin(), frame.end())});
    case ImageFormat::kPng:
      return PngBytes(path, kImageWidth, kImageHeight, frame.data(), PNG_FORMAT_GRAY);
  }
  // Reached only by a value outside the enumerators, since every case returns.
  throw Error(path, "unknown image type");
}

void SaveFrame(const fs::path& path, const Frame& frame, ImageFormat format, bool force) {
  WriteFileReplacing(path, FrameFileBytes(path, frame, format), force);
}

// Any name but .pgm gets PNG bytes, so a caller that wants the name to match the content must
// settle the extension beforehand.
std::vector<uint8_t> GrayImageBytes(const fs::path& path, const GrayImage& image) {
  return LowerExtension(path) == ".pgm"
             ? PgmBytes(image)
             : PngBytes(path, image.width, image.height, image.pixels.data(), PNG_FORMAT_GRAY);
}

void SaveGrayImage(const fs::path& path, const GrayImage& image, bool force) {
  WriteFileReplacing(path, GrayImageBytes(path, image), force);
}

// `rgb` must hold width * height * 3 bytes, bottom row first: the length is not checked here, and
// PngBytes turns the rows.
std::vector<uint8_t> RgbPngBytes(const fs::path& path, int width, int height,
                                 const std::vector<uint8_t>& rgb) {
  return PngBytes(path, width, height, rgb.data(), PNG_FORMAT_RGB);
}

void SaveRgbPng(const fs::path& path, int width, int height, const std::vector<uint8_t>& rgb,
                bool force) {
  WriteFileReplacing(path, PngBytes(path, width, height, rgb.data(), PNG_FORMAT_RGB), force);
}

}  // namespace oru::tool
