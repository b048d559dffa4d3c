#include "tools/oru/stage_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "extract/extract_driver.h"
#include "extract/packed_pixels.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Gather(const extract::BufferView& view) {
  std::vector<uint8_t> bytes;
  for (const auto& part : view.parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Small label values (binary maps, skeleton labels, classes) spread over the gray scale.
uint8_t LabelGray(uint8_t value) { return static_cast<uint8_t>(255 - std::min(value * 85, 255)); }

// Orientation in bits 0..6 as gray, the background flag in bit 7 shown white.
uint8_t OrientationGray(uint8_t value) {
  return (value & 0x80) != 0 ? 255 : static_cast<uint8_t>((value & 0x7F) * 2);
}

GrayImage Upscale(const GrayImage& image, int factor) {
  GrayImage large{image.width * factor, image.height * factor, {}};
  large.pixels.resize(static_cast<std::size_t>(large.width) * large.height);
  for (int y = 0; y < large.height; ++y) {
    for (int x = 0; x < large.width; ++x) {
      large.pixels[static_cast<std::size_t>(y) * large.width + x] =
          image.pixels[static_cast<std::size_t>(y / factor) * image.width + x / factor];
    }
  }
  return large;
}

// The picture of one buffer, or an empty image for lists.
GrayImage Picture(std::string_view stage, const extract::BufferView& view) {
  const std::vector<uint8_t> bytes = Gather(view);
  const std::string_view name = view.name;
  if (name == "WorkImage") {
    const int rows = static_cast<int>(bytes.size()) / view.row_bytes;
    GrayImage image{kImageWidth, rows, std::vector<uint8_t>(static_cast<std::size_t>(rows) * 256)};
    for (int row = 0; row < rows; ++row) {
      const uint8_t* from = &bytes[static_cast<std::size_t>(row) * view.row_bytes];
      uint8_t* to = &image.pixels[static_cast<std::size_t>(row) * 256];
      if (view.row_bytes == 192) {
        extract::UnpackPixels6(from, to, 256);
      } else if (view.row_bytes == 160) {
        extract::UnpackPixels5(from, to, 256);
      } else {
        std::transform(from, from + 256, to, LabelGray);
      }
    }
    return image;
  }
  if (name == "HalfPlane") {
    GrayImage image{128, 148, bytes};
    if (stage != "local-mean") {
      std::transform(image.pixels.begin(), image.pixels.end(), image.pixels.begin(),
                     OrientationGray);
    }
    return Upscale(image, 2);
  }
  if (name == "BlockOrientation" || name == "BlockStrength") {
    GrayImage image{16, 18, bytes};
    if (name == "BlockOrientation") {
      std::transform(image.pixels.begin(), image.pixels.end(), image.pixels.begin(),
                     OrientationGray);
    }
    return Upscale(image, 16);
  }
  if (name == "AuxImage") {
    GrayImage image{32, 148, bytes};
    for (uint8_t& value : image.pixels) value = LabelGray(value);
    return Upscale(image, 2);
  }
  if (name == "BinaryPlane") {
    GrayImage image{256, 148, std::vector<uint8_t>(256 * 148)};
    for (int row = 0; row < 148; ++row) {
      for (int x = 0; x < 256; ++x) {
        const uint8_t byte = bytes[static_cast<std::size_t>(row) * 32 + x / 8];
        image.pixels[static_cast<std::size_t>(row) * 256 + x] =
            (byte & (0x80 >> (x & 7))) != 0 ? 0 : 255;
      }
    }
    return image;
  }
  return {};
}

class PictureWriter : public extract::StageObserver {
 public:
  PictureWriter(fs::path folder, bool force) : folder_(std::move(folder)), force_(force) {}

  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override {
    ++stage_number_;
    for (const extract::BufferView& view : buffers) {
      const GrayImage picture = Picture(stage, view);
      if (picture.pixels.empty()) continue;
      char name[128];
      std::snprintf(name, sizeof(name), "%02d-%.*s-%.*s.png", stage_number_,
                    static_cast<int>(stage.size()), stage.data(),
                    static_cast<int>(view.name.size()), view.name.data());
      SaveGrayImage(folder_ / name, picture, force_);
    }
  }

 private:
  fs::path folder_;
  bool force_;
  int stage_number_ = 0;
};

}  // namespace

int32_t ExtractWithStagePictures(const Frame& image, Template& feature, Frame& marked,
                                 int scale_percent, const std::string& folder, bool force) {
  fs::create_directories(folder);
  PictureWriter writer(folder, force);
  auto context = std::make_unique<extract::ExtractionContext>();
  context->observer = &writer;
  extract::ExtractionRequest request;
  request.out_image = marked.data();
  request.output = extract::OutputImage::kSkeleton;
  request.mark_minutiae = true;
  request.scale_percent = static_cast<int16_t>(scale_percent);
  return extract::ExtractTemplate(
      *context, image, std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), request);
}

}  // namespace oru::tool
