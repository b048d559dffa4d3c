// The tool's own pictures for people: colour images of the skeleton with its minutiae marked, and
// the drawing they and the stage pictures share. The library's bitmaps are written elsewhere, byte
// for byte as the library makes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/minutia_list.h"
#include "tools/oru/image_io.h"

namespace oru::tool {

struct Rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// Any width and height, three bytes a pixel, row-major in buffer order: row 0 is the bottom row
// as the picture shows.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  RgbImage(int width, int height, Rgb fill);
  void Set(int x, int y, Rgb colour);  // ignores points outside
  Rgb At(int x, int y) const;
};

// A 256 x 296 frame as gray, faded towards white by `fade` (0 keeps it, 1 makes it white).
RgbImage FadedFrame(const Frame& frame, double fade);

// A straight line from (x0, y0) to (x1, y1), `thickness` pixels wide.
void DrawLine(RgbImage& image, double x0, double y0, double x1, double y1, Rgb colour,
              int thickness);

// The colours of a marked picture: background, skeleton and the two kinds of minutia.
struct MarkColours {
  Rgb background;
  Rgb skeleton;
  Rgb ending;
  Rgb bifurcation;
};

// Ridge endings vermilion, bifurcations bluish green, the skeleton light blue: told apart also
// by most colour-blind readers.
inline constexpr MarkColours kColourMarks{
    {255, 255, 255}, {150, 200, 235}, {213, 94, 0}, {0, 158, 115}};
// For gray files: endings black, bifurcations mid-gray, the skeleton light gray.
inline constexpr MarkColours kGrayMarks{
    {255, 255, 255}, {200, 200, 200}, {0, 0, 0}, {110, 110, 110}};

// What one extraction leaves for its marked picture: the skeleton (nonzero on the ridges) and the
// minutiae as the template holds them (turned half a turn).
struct Markings {
  Frame skeleton;
  MinutiaList minutiae;
};

Markings ExtractMarkings(const Frame& image);

// The skeleton in a light tone, each minutia a ring with a short tail in its direction, all in
// the image's frame; over `image` faded when given, else over the background colour.
RgbImage MarkedPicture(const Markings& markings, const Frame* image, const MarkColours& colours);

// The bytes of the marked picture for `path`: .png in colour, .pgm in gray.
std::vector<uint8_t> MarkedPictureBytes(const std::filesystem::path& path, const Markings& markings,
                                        const Frame* image);
// Writes the marked picture for `path`: .png in colour, .pgm in gray.
void SaveMarkedPicture(const std::filesystem::path& path, const Markings& markings,
                       const Frame* image, bool force);

}  // namespace oru::tool
