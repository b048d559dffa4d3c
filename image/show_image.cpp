#include "image/show_image.h"

#include <algorithm>

#include "image/bitmap_file.h"
#include "platform/platform.h"

namespace oru::image {
namespace {

constexpr int32_t kPixelsPerMeter = 188;

}  // namespace

int32_t ShowImage(DisplayBuffer& display, void* device_context,
                  std::span<const uint8_t, kImageBytes> image, const Rectangle& destination,
                  const Rectangle& source) {
  for (int row = 0; row < kImageHeight; ++row) {
    const uint8_t* from = image.data() + row * kImageWidth + kDisplayFirstColumn;
    std::copy(from, from + kDisplayWidth, display.pixels.begin() + row * kDisplayWidth);
  }
  platform::BitmapInfo256 info{};
  info.header.size = sizeof(platform::BitmapInfoHeader);
  info.header.width = kDisplayWidth;
  info.header.height = kImageHeight;
  info.header.planes = 1;
  info.header.bit_count = 8;
  info.header.compression = 0;
  info.header.size_image = static_cast<uint32_t>(kDisplayBytes);
  info.header.x_pels_per_meter = kPixelsPerMeter;
  info.header.y_pels_per_meter = kPixelsPerMeter;
  info.header.colours_used = 256;
  info.header.colours_important = 0;
  const auto palette = MakePalette(Palette::kGray);
  std::copy(palette.begin(), palette.end(), info.colours);
  return platform::StretchDIBits(device_context, destination.x, destination.y, destination.width,
                                 destination.height, source.x, source.y, source.width,
                                 source.height, display.pixels.data(), &info,
                                 platform::kDibRgbColors, platform::kSrcCopy);
}

}  // namespace oru::image
