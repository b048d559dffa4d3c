// Painting the central 200 columns of an image into a device context.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/image_geometry.h"

namespace oru::image {

inline constexpr int kDisplayWidth = 200;
inline constexpr int kDisplayFirstColumn = 28;
inline constexpr std::size_t kDisplayBytes = 59'200;
static_assert(kDisplayBytes == static_cast<std::size_t>(kDisplayWidth) * kImageHeight);

// The buffer the painted picture is assembled in; the exports own one process-wide.
struct DisplayBuffer {
  std::array<uint8_t, kDisplayBytes> pixels;
};

struct Rectangle {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Paints image columns 28..227 with the gray palette; the source rectangle refers to the
// 200-column picture. Returns what the platform's StretchDIBits returned.
int32_t ShowImage(DisplayBuffer& display, void* device_context,
                  std::span<const uint8_t, kImageBytes> image, const Rectangle& destination,
                  const Rectangle& source);

}  // namespace oru::image
