// StretchDIBits over a MemorySurface: an 8-bit bottom-up DIB stretched by nearest source pixel
// into the destination rectangle, clipped to the DIB and to the surface.
#include <cstdlib>

#include "platform/platform.h"
#include "platform/standin/memory_surface.h"

namespace oru::platform {
namespace {

// The source coordinate of destination offset `step` (0..|dest|-1) along one axis; negative
// extents mirror, as on the platform.
int64_t SourceOffset(int64_t step, int32_t dest_extent, int32_t src_extent) {
  const int64_t dest_length = std::llabs(dest_extent);
  const int64_t src_length = std::llabs(src_extent);
  int64_t offset = step * src_length / dest_length;
  if ((dest_extent < 0) != (src_extent < 0)) offset = src_length - 1 - offset;
  return offset;
}

}  // namespace

int32_t StretchDIBits(void* device_context, int32_t x_dest, int32_t y_dest, int32_t dest_width,
                      int32_t dest_height, int32_t x_src, int32_t y_src, int32_t src_width,
                      int32_t src_height, const void* bits, const BitmapInfo256* info,
                      uint32_t usage, uint32_t raster_operation) {
  auto* surface = static_cast<MemorySurface*>(device_context);
  if (surface == nullptr || surface->rgb == nullptr || bits == nullptr || info == nullptr) return 0;
  if (usage != kDibRgbColors || raster_operation != kSrcCopy) return 0;
  if (info->header.bit_count != 8 || info->header.compression != 0) return 0;
  if (dest_width == 0 || dest_height == 0 || src_width == 0 || src_height == 0) return 0;
  const int64_t dib_width = info->header.width;
  const int64_t dib_height = std::llabs(info->header.height);
  const bool bottom_up = info->header.height > 0;
  const int64_t stride = (dib_width + 3) / 4 * 4;
  const auto* pixels = static_cast<const uint8_t*>(bits);

  const int64_t dest_columns = std::llabs(dest_width);
  const int64_t dest_rows = std::llabs(dest_height);
  const int64_t left = dest_width > 0 ? x_dest : int64_t{x_dest} + dest_width + 1;
  const int64_t top = dest_height > 0 ? y_dest : int64_t{y_dest} + dest_height + 1;
  const int64_t src_left = src_width > 0 ? x_src : int64_t{x_src} + src_width + 1;
  const int64_t src_bottom = src_height > 0 ? y_src : int64_t{y_src} + src_height + 1;
  const int64_t src_rows = std::llabs(src_height);

  for (int64_t row = 0; row < dest_rows; ++row) {
    const int64_t surface_y = top + row;
    if (surface_y < 0 || surface_y >= surface->height) continue;
    // The source rectangle's origin is its lower-left corner: the top destination row shows
    // the source rectangle's top row.
    const int64_t from_top = SourceOffset(row, dest_height, src_height);
    const int64_t dib_y_up = src_bottom + (src_rows - 1 - from_top);
    if (dib_y_up < 0 || dib_y_up >= dib_height) continue;
    const int64_t stored_row = bottom_up ? dib_y_up : dib_height - 1 - dib_y_up;
    for (int64_t column = 0; column < dest_columns; ++column) {
      const int64_t surface_x = left + column;
      if (surface_x < 0 || surface_x >= surface->width) continue;
      const int64_t dib_x = src_left + SourceOffset(column, dest_width, src_width);
      if (dib_x < 0 || dib_x >= dib_width) continue;
      const RgbQuad colour = info->colours[pixels[stored_row * stride + dib_x]];
      uint8_t* out = surface->rgb + 3 * (surface_y * surface->width + surface_x);
      out[0] = colour.red;
      out[1] = colour.green;
      out[2] = colour.blue;
    }
  }
  const int64_t first = src_bottom < 0 ? 0 : src_bottom;
  const int64_t last = src_bottom + src_rows > dib_height ? dib_height : src_bottom + src_rows;
  return last > first ? static_cast<int32_t>(last - first) : 0;
}

}  // namespace oru::platform
