/*
 * Turns an already opened TIFF or JPEG file into one byte of gray per pixel. The TIFF path gives
 * libtiff callbacks that share one TiffSource, checks the tags, then converts row by row. The JPEG
 * path loads the file into memory and has the decoder produce gray itself; decoder faults leave by
 * longjmp and come back as a JpegOutcome. Both paths test the dimensions against the same caps
 * before allocating the pixels, and a refusal is a std::runtime_error that starts with the path.
 * ReadTiffOrJpeg chooses by extension and flips the rows afterwards.
 */
#include "tools/oru/tiff_jpeg_io.h"

// clang-format off
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

// The same caps as the PNG reader: neither format's pixels are bounded by its file size.
constexpr int64_t kMaxSide = 16384;
// 67,108,864 pixels, which is 8192 x 8192; an image at the full 16384 side may be at most 4096 on
// the other.
constexpr int64_t kMaxPixels = int64_t{64} << 20;
// A JPEG is read whole into memory first.
constexpr std::uint64_t kMaxJpegBytes = std::uint64_t{128} << 20;
// The decoder's own working memory (a progressive file keeps every coefficient): enough for the
// largest gray or subsampled colour image within the caps, refused beyond.
constexpr long kMaxJpegWorkingBytes = long{256} << 20;

std::runtime_error Error(const fs::path& path, const std::string& what) {
  return std::runtime_error(path.string() + ": " + what);
}

// The sides are compared before they are multiplied, so the product is at most 2^28 and cannot
// overflow, whatever 32-bit sizes a header claims.
void CheckSize(const fs::path& path, const char* format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels) {
    throw Error(path, std::string(format) + " of " + std::to_string(width) + " x " +
                          std::to_string(height) + " is not a size the tool reads (1 to " +
                          std::to_string(kMaxSide) + " a side, " + std::to_string(kMaxPixels) +
                          " pixels)");
  }
}

// libtiff reads through these, over the descriptor already checked; none of them throws.
struct TiffSource {
  // Borrowed: the InputFile must outlive the TIFF handle that reads through it.
  const InputFile* file;
  // The read offset is kept here because pread neither uses nor moves the descriptor's own.
  std::uint64_t position = 0;
  // The first error libtiff reports, for the message.
  std::string error;
};

// Returns 0 at or past the end and -1 on a system error. A short read advances the position by
// what actually arrived.
tmsize_t TiffRead(thandle_t handle, void* into, tmsize_t count) {
  auto& source = *static_cast<TiffSource*>(handle);
  if (count < 0 || source.position >= source.file->size()) return 0;
  // Cut to what is left: at position 900 of a 1000-byte file, a request for 4096 bytes becomes
  // 100.
  const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                       source.file->size() - source.position);
  const ssize_t read = pread(source.file->descriptor(), into, static_cast<std::size_t>(wanted),
                             static_cast<off_t>(source.position));
  if (read < 0) return -1;
  source.position += static_cast<std::uint64_t>(read);
  return read;
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

// Offsets are unsigned, so a backward seek relies on wrap-around: base 100 plus 2^64 - 10 gives
// 90. A position past the end is accepted here, and TiffRead then returns 0.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<TiffSource*>(handle);
  const std::uint64_t base = whence == SEEK_CUR   ? source.position
                             : whence == SEEK_END ? source.file->size()
                                                  : 0;
  source.position = base + offset;
  return source.position;
}

// Closing the TIFF handle leaves the descriptor open, since TiffSource merely borrows the file.
int TiffClose(thandle_t) { return 0; }

toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->file->size(); }

// 0 tells libtiff that no mapping is available, so it falls back to the read callback.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }

void TiffUnmap(thandle_t, void*, toff_t) {}

// Keeps up to 255 characters of the message, as vsnprintf cuts the rest. Returning 1 marks the
// error as handled, so libtiff does not pass it on to its global handler, which would print it.
int TiffErrorHandler(TIFF*, void* user_data, const char*, const char* format, va_list arguments) {
  auto& source = *static_cast<TiffSource*>(user_data);
  if (source.error.empty()) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, arguments);
    source.error = message;
  }
  return 1;
}

// Warnings (unknown tags and the like) are no reason to refuse a file, nor to print anything.
int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// T must be the exact type libtiff stores for the tag (uint32_t for the width, uint16_t for the
// bits per sample): the pointer goes through a variadic call, where the compiler checks nothing.
template <typename T>
T TiffField(TIFF* tiff, uint32_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1) return fallback;
  return value;
}

// The gray of an RGB pixel: libpng's default weights in 1/32768, rounded.
uint8_t Luma(uint8_t red, uint8_t green, uint8_t blue) {
  // The weights add up to 32768, so equal channels keep their value and white stays 255. Adding
  // 16384, half the divisor, rounds to nearest: pure green gives 182.
  return static_cast<uint8_t>((6968 * red + 23434 * green + 2366 * blue + 16384) >> 15);
}

struct JpegErrors {
  // Must stay the first member: JpegFail casts the jpeg_error_mgr pointer it gets from the library
  // back to the whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default error_exit, which would end the process. The text is formatted
// first, because the decoder's state is abandoned by the jump.
[[noreturn]] void JpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  // Lands at the setjmp in DecodeJpeg, so that call must still be on the stack.
  std::longjmp(errors->jump, 1);
}

// Level -1 is corrupt data the decoder would paper over: refused like any other fault. Trace
// messages (levels 0 and up) are dropped.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0) JpegFail(info);
}

enum class JpegOutcome { kRead, kFailed, kCmyk, kTooLarge };

// Everything between setjmp and a decoder fault is plain data, so the jump skips no destructor;
// `pixels` is sized once the header is known to be within the caps.
JpegOutcome DecodeJpeg(const std::vector<uint8_t>& bytes, jpeg_decompress_struct& info,
                       JpegErrors& errors, std::vector<uint8_t>& pixels) {
  // jpeg_std_error fills in the whole manager, so the two overrides have to come after it. The
  // manager must be in place before jpeg_create_decompress, which can already report errors.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFail;
  errors.manager.emit_message = JpegMessage;
  errors.message[0] = '\0';
  if (setjmp(errors.jump) != 0) return JpegOutcome::kFailed;
  jpeg_create_decompress(&info);
  // The memory manager exists only once jpeg_create_decompress has run, so the limit cannot be set
  // earlier.
  info.mem->max_memory_to_use = kMaxJpegWorkingBytes;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    return JpegOutcome::kCmyk;
  }
  if (info.image_width > kMaxSide || info.image_height > kMaxSide ||
      int64_t{info.image_width} * info.image_height > kMaxPixels) {
    return JpegOutcome::kTooLarge;
  }
  // jpeg_read_header chooses a default output space, so this has to follow it. For a YCbCr file
  // the gray is then the stored Y channel.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  // output_width and output_height are valid after jpeg_start_decompress; with gray output a pixel
  // is one byte.
  pixels.resize(std::size_t{info.output_width} * info.output_height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row. Data that runs out early raises a level -1 warning, which JpegMessage turns into a
  // failure.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * info.output_width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return JpegOutcome::kRead;
}

}  // namespace

bool IsTiffOrJpegExtension(const std::string& extension) {
  return extension == ".tif" || extension == ".tiff" || extension == ".jpg" || extension == ".jpeg";
}

// Any extension other than .tif and .tiff goes to the JPEG reader, so callers should ask
// IsTiffOrJpegExtension first.
GrayImage ReadTiffOrJpeg(const InputFile& file, const std::string& extension) {
  GrayImage image = extension == ".tif" || extension == ".tiff" ? ReadTiff(file) : ReadJpeg(file);
  ReverseRows(image);
  return image;
}

GrayImage ReadTiff(const InputFile& file) {
  const fs::path& path = file.path();
  // Declared before the options and the handle so that it is destroyed after them: TIFFClose still
  // calls back into it.
  TiffSource source{&file, 0, {}};
  const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
  if (!options) throw Error(path, "cannot be read as TIFF");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffErrorHandler, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarningHandler, &source);
  // No single allocation libtiff makes for a file within the caps is larger than its pixels.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxPixels * 3);
  const std::string name = path.string();
  // "m": read through TiffRead only, never a mapping of the file.
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
      TIFFClientOpenExt(name.c_str(), "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose,
                        TiffSize, TiffMap, TiffUnmap, options.get()),
      &TIFFClose);
  if (!tiff) {
    throw Error(path, "cannot be read as TIFF" + (source.error.empty() ? "" : ": " + source.error));
  }
  // A missing dimension becomes 0, which CheckSize refuses.
  const auto width = TiffField<uint32_t>(tiff.get(), TIFFTAG_IMAGEWIDTH, 0);
  const auto height = TiffField<uint32_t>(tiff.get(), TIFFTAG_IMAGELENGTH, 0);
  const auto bits = TiffField<uint16_t>(tiff.get(), TIFFTAG_BITSPERSAMPLE, 1);
  const auto samples = TiffField<uint16_t>(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto planes = TiffField<uint16_t>(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Read without a default: the tag decides whether 0 means black or white, and a guess could
  // invert the picture.
  uint16_t photometric = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    throw Error(path, "TIFF without a photometric interpretation");
  }
  CheckSize(path, "TIFF", width, height);
  if (bits != 8) {
    throw Error(path, "TIFF with " + std::to_string(bits) +
                          "-bit samples (only 8-bit gray and RGB are read)");
  }
  const bool gray =
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
      samples == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
  if (!gray && !rgb) {
    const char* kind = photometric == PHOTOMETRIC_SEPARATED ? "CMYK"
                       : photometric == PHOTOMETRIC_PALETTE ? "palette"
                       : photometric == PHOTOMETRIC_YCBCR   ? "YCbCr"
                                                            : "other";
    throw Error(path, std::string("TIFF of ") + kind + " pixels with " + std::to_string(samples) +
                          " samples (only 8-bit gray and RGB are read)");
  }
  if (samples > 1 && planes != PLANARCONFIG_CONTIG) {
    throw Error(path, "TIFF with separate colour planes (only interleaved RGB is read)");
  }
  if (TIFFIsTiled(tiff.get())) throw Error(path, "tiled TIFF (only TIFF in strips is read)");
  const std::size_t row_bytes = std::size_t{width} * samples;
  // TIFFReadScanline writes a full scanline into `row`, so its size must match the buffer exactly:
  // 900 bytes for 300 RGB pixels.
  if (TIFFScanlineSize64(tiff.get()) != static_cast<uint64_t>(row_bytes)) {
    throw Error(path, "TIFF rows of an unexpected size");
  }
  std::vector<uint8_t> row(row_bytes);
  GrayImage image{static_cast<int>(width), static_cast<int>(height),
                  std::vector<uint8_t>(std::size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1) {
      throw Error(path, "TIFF row " + std::to_string(y + 1) + " cannot be decoded" +
                            (source.error.empty() ? "" : ": " + source.error));
    }
    uint8_t* into = image.pixels.data() + std::size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      if (rgb) {
        into[x] = Luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
      } else {
        // With white as zero the scale is reversed: a stored 200 becomes 55.
        into[x] =
            photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - row[x]) : row[x];
      }
    }
  }
  return image;
}

GrayImage ReadJpeg(const InputFile& file) {
  const fs::path& path = file.path();
  const std::vector<uint8_t> bytes = file.ReadAll(kMaxJpegBytes, "a JPEG image");
  if (bytes.empty()) throw Error(path, "cannot be read as JPEG: the file is empty");
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  std::vector<uint8_t> pixels;
  const JpegOutcome outcome = DecodeJpeg(bytes, info, errors, pixels);
  // Meaningful for kRead alone; the other outcomes throw below without using it.
  const GrayImage image{static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                        std::move(pixels)};
  const int64_t width = info.image_width;
  const int64_t height = info.image_height;
  // Releases the decoder for all outcomes, and before the throws below, which would otherwise leak
  // its memory.
  jpeg_destroy_decompress(&info);
  switch (outcome) {
    case JpegOutcome::kRead:
      return image;
    case JpegOutcome::kCmyk:
      throw Error(path, "CMYK JPEG (only gray and colour JPEG are read)");
    case JpegOutcome::kTooLarge:
      // Applies the limits DecodeJpeg has just found exceeded, so it throws with the size in the
      // message.
      CheckSize(path, "JPEG", width, height);
      break;
    case JpegOutcome::kFailed:
      break;
  }
  throw Error(path, std::string("cannot be read as JPEG: ") + errors.message);
}

}  // namespace oru::tool
