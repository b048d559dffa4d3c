// Images in and out of the tool: the library's own 8-bit bitmap, other bitmaps, PGM and PNG (TIFF
// and JPEG are read too). Images of another size are centred on a white 256 x 296 canvas
// (cropped where larger), after those of another resolution are resampled to 500 ppi.
//
// Every image in memory is in buffer order: row 0 is the picture's bottom row, as the library
// paints its buffer (a bottom-up bitmap) and saves it. Readers turn each file's own row order into
// buffer order, writers turn it back, so every file shows upright and reads back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/image_geometry.h"
#include "tools/oru/file_io.h"

namespace oru::tool {

using Frame = std::array<uint8_t, kImageBytes>;

struct LoadedImage {
  Frame pixels;
  int source_width;
  int source_height;
  bool resized() const { return source_width != kImageWidth || source_height != kImageHeight; }
};

// Any width and height, 8-bit gray, row-major in buffer order (row 0 at the bottom).
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The extension of `path` in lower case, with its dot (".png").
std::string LowerExtension(const std::filesystem::path& path);

// True for the image types the tool reads: .bmp, .pgm, .png, .tif, .tiff, .jpg and .jpeg.
bool IsImagePath(const std::filesystem::path& path);

// Reads a .bmp (8-bit or 24-bit, bottom-up or top-down), .pgm (P5), .png, TIFF or JPEG file;
// throws
// std::runtime_error with a one-line reason.
GrayImage ReadGrayImage(const std::filesystem::path& path);
// Turns rows stored top row first into buffer order (and back).
void ReverseRows(GrayImage& image);
// The readers behind it, over an opened file: each reads only what the header it checked asks,
// and returns buffer order.
GrayImage ReadBitmap(const InputFile& file);
GrayImage ReadPgm(const InputFile& file);
GrayImage ReadPng(const InputFile& file);
// The image at `path`, scanned at `resolution` pixels per inch, resampled to 500 ppi and centred;
// the source size is the resampled one.
LoadedImage LoadFrame(const std::filesystem::path& path, int resolution);
Frame CentreOnCanvas(const GrayImage& image);

enum class ImageFormat { kBitmap, kMarkedBitmap, kPgm, kPng };

// The format a file name asks for (.bmp, .pgm, .png); throws for anything else.
ImageFormat FormatOfPath(const std::filesystem::path& path, bool marked);

// The bytes of `frame` as an image file of `format` (`path` names it in errors).
std::vector<uint8_t> FrameFileBytes(const std::filesystem::path& path, const Frame& frame,
                                    ImageFormat format);
// Writes a 256 x 296 frame; refuses to replace an existing file unless `force`.
void SaveFrame(const std::filesystem::path& path, const Frame& frame, ImageFormat format,
               bool force);
// Any gray image as the bytes of a PGM or PNG file, as the name of `path` asks.
std::vector<uint8_t> GrayImageBytes(const std::filesystem::path& path, const GrayImage& image);
// Writes any gray image as PGM or PNG.
void SaveGrayImage(const std::filesystem::path& path, const GrayImage& image, bool force);
// An RGB image (3 bytes a pixel) as the bytes of a PNG file.
std::vector<uint8_t> RgbPngBytes(const std::filesystem::path& path, int width, int height,
                                 const std::vector<uint8_t>& rgb);
// Writes an RGB image (3 bytes a pixel) as PNG.
void SaveRgbPng(const std::filesystem::path& path, int width, int height,
                const std::vector<uint8_t>& rgb, bool force);

}  // namespace oru::tool
