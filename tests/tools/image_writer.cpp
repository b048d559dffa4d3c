// Writes a binary PGM's pixels as TIFF or JPEG through libtiff and libjpeg-turbo, in the layouts
// the tool's tests read or expect refused:
//
//   oru_test_image_writer KIND INPUT.pgm OUTPUT
//
// tiff-gray, tiff-gray-lzw, tiff-gray-deflate (strips of 16 rows), tiff-miniswhite (stored
// inverted), tiff-rgb (red p, green 255 - p, blue 3p mod 256), tiff-16bit, tiff-cmyk, tiff-tiled,
// tiff-planar (RGB in separate planes); jpeg-gray, jpeg-rgb (p in every channel),
// jpeg-progressive, jpeg-cmyk. JPEGs at quality 95.
// clang-format off
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Gray {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

Gray ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  Gray image;
  in >> magic >> image.width >> image.height >> maximum;
  in.get();
  if (!in || magic != "P5" || maximum != 255) throw std::runtime_error(path + ": not an 8-bit PGM");
  image.pixels.resize(std::size_t{image.width} * image.height);
  in.read(reinterpret_cast<char*>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  if (!in) throw std::runtime_error(path + ": PGM data are truncated");
  return image;
}

// Each pixel as `samples` values of `bits` bits, from its gray level.
std::vector<uint8_t> Samples(const Gray& image, const std::string& kind, int& samples, int& bits) {
  samples = 1;
  bits = 8;
  std::vector<uint8_t> out;
  for (const uint8_t p : image.pixels) {
    if (kind == "tiff-miniswhite") {
      out.push_back(static_cast<uint8_t>(255 - p));
    } else if (kind == "tiff-rgb" || kind == "tiff-planar") {
      samples = 3;
      out.insert(out.end(), {p, static_cast<uint8_t>(255 - p), static_cast<uint8_t>(3 * p)});
    } else if (kind == "jpeg-rgb") {
      samples = 3;
      out.insert(out.end(), {p, p, p});
    } else if (kind == "tiff-16bit") {
      bits = 16;
      // Little-endian hosts: each 16-bit sample low byte first, as libtiff takes native order.
      out.insert(out.end(), {p, p});
    } else if (kind == "tiff-cmyk" || kind == "jpeg-cmyk") {
      samples = 4;
      out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(255 - p)});
    } else {
      out.push_back(p);
    }
  }
  return out;
}

void WriteTiff(const std::string& path, const Gray& image, const std::string& kind) {
  int samples = 0;
  int bits = 0;
  std::vector<uint8_t> data = Samples(image, kind, samples, bits);
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error(path + ": cannot be written");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  const uint16_t photometric = samples == 4                ? PHOTOMETRIC_SEPARATED
                               : samples == 3              ? PHOTOMETRIC_RGB
                               : kind == "tiff-miniswhite" ? PHOTOMETRIC_MINISWHITE
                                                           : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  const bool planar = kind == "tiff-planar";
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION,
               kind == "tiff-gray-lzw"       ? COMPRESSION_LZW
               : kind == "tiff-gray-deflate" ? COMPRESSION_ADOBE_DEFLATE
                                             : COMPRESSION_NONE);
  const std::size_t row_bytes = std::size_t{image.width} * samples * bits / 8;
  bool written = true;
  if (kind == "tiff-tiled") {
    constexpr uint32_t kTile = 16;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
    std::vector<uint8_t> tile(kTile * kTile);
    for (uint32_t top = 0; top < image.height; top += kTile) {
      for (uint32_t left = 0; left < image.width; left += kTile) {
        for (uint32_t y = 0; y < kTile; ++y) {
          for (uint32_t x = 0; x < kTile; ++x) {
            const bool inside = top + y < image.height && left + x < image.width;
            tile[y * kTile + x] = inside ? data[(top + y) * row_bytes + left + x] : 0;
          }
        }
        written = written && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
      }
    }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    if (planar) {
      std::vector<uint8_t> row(image.width);
      for (int sample = 0; sample < samples; ++sample) {
        for (uint32_t y = 0; y < image.height; ++y) {
          for (uint32_t x = 0; x < image.width; ++x) row[x] = data[y * row_bytes + x * 3 + sample];
          written =
              written && TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(sample)) == 1;
        }
      }
    } else {
      for (uint32_t y = 0; y < image.height; ++y) {
        written = written && TIFFWriteScanline(tiff, data.data() + y * row_bytes, y, 0) == 1;
      }
    }
  }
  TIFFClose(tiff);
  if (!written) throw std::runtime_error(path + ": TIFF not written");
}

void WriteJpeg(const std::string& path, const Gray& image, const std::string& kind) {
  int samples = 0;
  int bits = 0;
  std::vector<uint8_t> data = Samples(image, kind, samples, bits);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error(path + ": cannot be written");
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = samples;
  info.in_color_space = samples == 4 ? JCS_CMYK : samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (kind == "jpeg-progressive") jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_bytes = std::size_t{image.width} * samples;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = data.data() + info.next_scanline * row_bytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: oru_test_image_writer KIND INPUT.pgm OUTPUT\n";
    return 2;
  }
  try {
    const std::string kind = argv[1];
    const Gray image = ReadPgm(argv[2]);
    if (kind.rfind("tiff-", 0) == 0) {
      WriteTiff(argv[3], image, kind);
    } else if (kind.rfind("jpeg-", 0) == 0) {
      WriteJpeg(argv[3], image, kind);
    } else {
      throw std::runtime_error("unknown kind " + kind);
    }
  } catch (const std::exception& error) {
    std::cerr << "oru_test_image_writer: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
