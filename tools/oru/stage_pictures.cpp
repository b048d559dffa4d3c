#include "tools/oru/stage_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "extract/extract_driver.h"
#include "extract/packed_pixels.h"
#include "extract/working_store.h"
#include "tools/oru/file_io.h"
#include "tools/oru/marked_picture.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

constexpr Rgb kBackgroundShade{70, 70, 90};
constexpr Rgb kSegment{200, 30, 30};
// The three block classes of the class map, and the unused fourth value.
constexpr std::array<Rgb, 4> kClassColours{
    {{230, 159, 0}, {86, 180, 233}, {0, 158, 115}, {0, 0, 0}}};

std::vector<uint8_t> Gather(const extract::BufferView& view) {
  std::vector<uint8_t> bytes;
  for (const auto& part : view.parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// The work image as gray, unpacked when the stage left it packed.
Frame WorkFrame(const std::vector<uint8_t>& bytes, int row_bytes) {
  Frame frame{};
  for (int row = 0; row < kImageHeight; ++row) {
    const uint8_t* from = &bytes[static_cast<std::size_t>(row) * row_bytes];
    uint8_t* to = &frame[static_cast<std::size_t>(row) * kImageWidth];
    if (row_bytes == extract::kPackedStride6) {
      extract::UnpackPixels6(from, to, kImageWidth);
    } else if (row_bytes == extract::kPackedStride5) {
      extract::UnpackPixels5(from, to, kImageWidth);
    } else {
      std::copy(from, from + kImageWidth, to);
    }
  }
  return frame;
}

// Nonzero pixels (ridges, skeleton) black on white.
Frame LabelFrame(const Frame& labels) {
  Frame frame{};
  std::transform(labels.begin(), labels.end(), frame.begin(),
                 [](uint8_t value) -> uint8_t { return value != 0 ? 0 : 255; });
  return frame;
}

bool HalfBackground(const std::vector<uint8_t>& half_plane, int x, int y) {
  const int column = std::min(x / 2, extract::kHalfWidth - 1);
  const int row = std::min(y / 2, extract::kHalfHeight - 1);
  return (half_plane[static_cast<std::size_t>(row) * extract::kHalfWidth + column] &
          extract::kBackgroundFlag) != 0;
}

// A line segment through (x, y) along an orientation of 128 steps a half turn.
void DrawOrientation(RgbImage& picture, double x, double y, uint8_t orientation, double length) {
  const double radians = (orientation & extract::kOrientationMask) * std::numbers::pi / 128.0;
  const double dx = std::cos(radians) * length / 2;
  const double dy = std::sin(radians) * length / 2;
  DrawLine(picture, x - dx, y - dy, x + dx, y + dy, kSegment, 2);
}

RgbImage HalfOrientationSegments(const std::vector<uint8_t>& half_plane, const Frame& under) {
  RgbImage picture = FadedFrame(under, 0.6);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (HalfBackground(half_plane, x, y)) picture.Set(x, y, kBackgroundShade);
    }
  }
  constexpr int kSpacing = 12;
  for (int y = kSpacing / 2; y < kImageHeight; y += kSpacing) {
    for (int x = kSpacing / 2; x < kImageWidth; x += kSpacing) {
      if (HalfBackground(half_plane, x, y)) continue;
      DrawOrientation(picture, x, y,
                      half_plane[static_cast<std::size_t>(y / 2) * extract::kHalfWidth + x / 2],
                      kSpacing - 1);
    }
  }
  return picture;
}

Rgb Hue(double turns) {
  const double h = (turns - std::floor(turns)) * 6;
  const double fraction = h - std::floor(h);
  const auto up = static_cast<uint8_t>(std::lround(255 * fraction));
  const auto down = static_cast<uint8_t>(255 - up);
  switch (static_cast<int>(h)) {
    case 0:
      return {255, up, 0};
    case 1:
      return {down, 255, 0};
    case 2:
      return {0, 255, up};
    case 3:
      return {0, down, 255};
    case 4:
      return {up, 0, 255};
    default:
      return {255, 0, down};
  }
}

RgbImage HalfOrientationHues(const std::vector<uint8_t>& half_plane) {
  RgbImage picture(kImageWidth, kImageHeight, {0, 0, 0});
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (HalfBackground(half_plane, x, y)) continue;
      const uint8_t value =
          half_plane[static_cast<std::size_t>(y / 2) * extract::kHalfWidth + x / 2];
      picture.Set(x, y, Hue((value & extract::kOrientationMask) / 128.0));
    }
  }
  return picture;
}

RgbImage ForegroundOverlay(const std::vector<uint8_t>& half_plane, const Frame& image) {
  RgbImage picture = FadedFrame(image, 0.0);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (!HalfBackground(half_plane, x, y)) continue;
      const Rgb value = picture.At(x, y);
      // Background tinted blue, the foreground left as it is.
      picture.Set(x, y,
                  {static_cast<uint8_t>(value.red / 3), static_cast<uint8_t>(value.green / 3),
                   static_cast<uint8_t>(85 + value.blue * 2 / 3)});
    }
  }
  return picture;
}

RgbImage HalfGray(const std::vector<uint8_t>& half_plane) {
  RgbImage picture(kImageWidth, kImageHeight, {0, 0, 0});
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const uint8_t value =
          half_plane[static_cast<std::size_t>(y / 2) * extract::kHalfWidth + x / 2];
      picture.Set(x, y, {value, value, value});
    }
  }
  return picture;
}

RgbImage BlockSegments(const std::vector<uint8_t>& blocks, const Frame& under) {
  RgbImage picture = FadedFrame(under, 0.6);
  constexpr int kBlock = kImageWidth / extract::kBlockColumns;
  for (int row = 0; row < extract::kBlockRows; ++row) {
    for (int column = 0; column < extract::kBlockColumns; ++column) {
      const uint8_t value = blocks[static_cast<std::size_t>(row) * extract::kBlockColumns + column];
      if ((value & extract::kBackgroundFlag) != 0) {
        for (int y = row * kBlock; y < (row + 1) * kBlock; ++y) {
          for (int x = column * kBlock; x < (column + 1) * kBlock; ++x) {
            picture.Set(x, y, kBackgroundShade);
          }
        }
        continue;
      }
      DrawOrientation(picture, column * kBlock + kBlock / 2.0, row * kBlock + kBlock / 2.0, value,
                      kBlock - 2);
    }
  }
  return picture;
}

RgbImage BlockGray(const std::vector<uint8_t>& blocks) {
  const uint8_t peak = std::max<uint8_t>(1, *std::max_element(blocks.begin(), blocks.end()));
  RgbImage picture(kImageWidth, kImageHeight, {255, 255, 255});
  constexpr int kBlock = kImageWidth / extract::kBlockColumns;
  for (int y = 0; y < extract::kBlockRows * kBlock; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const int value =
          blocks[static_cast<std::size_t>(y / kBlock) * extract::kBlockColumns + x / kBlock];
      const auto level = static_cast<uint8_t>(255 - value * 255 / peak);
      picture.Set(x, y, {level, level, level});
    }
  }
  return picture;
}

// Two bits a half-resolution pixel, four to a byte: the class map from the low bits up, the
// background plane's flags from the high bits down.
int TwoBitValue(const std::vector<uint8_t>& plane, int x, int y, bool low_first) {
  const int column = x / 2;
  static_assert(extract::kClassMapRowBytes == kBinaryPlaneRowBytes);
  const uint8_t byte =
      plane[static_cast<std::size_t>(y / 2) * extract::kClassMapRowBytes + column / 4];
  const int slot = low_first ? column % 4 : 3 - column % 4;
  return (byte >> (2 * slot)) & 3;
}

RgbImage ClassMap(const std::vector<uint8_t>& classes) {
  RgbImage picture(kImageWidth, kImageHeight, {0, 0, 0});
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      picture.Set(x, y, kClassColours[TwoBitValue(classes, x, y, true)]);
    }
  }
  return picture;
}

RgbImage BackgroundPlane(const std::vector<uint8_t>& plane) {
  RgbImage picture(kImageWidth, kImageHeight, {255, 255, 255});
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (TwoBitValue(plane, x, y, false) != 0) picture.Set(x, y, {0, 0, 0});
    }
  }
  return picture;
}

struct ImageStage {
  std::string_view stage;
  std::string_view name;
  std::string_view caption;
};

// The gray work image after each stage that leaves one, and what that stage did to it.
constexpr std::array<ImageStage, 6> kImageStages{{
    {"smooth1", "smoothed", "The image after the first 3 x 3 mean filter."},
    {"stretched", "stretched", "Contrast normalised around the local mean."},
    {"smooth2", "box-smoothed", "Smoothed again with the 3 x 3 mean filter."},
    {"threshold1", "oriented-threshold",
     "Background masked, smoothed along the ridges, thresholded against the local mean."},
    {"oriented2", "oriented-smoothing",
     "Smoothed along the ridges again, with the updated orientation."},
    {"threshold2", "class-threshold",
     "Smoothed by class, then thresholded against the local mean."},
}};

struct StagePicture {
  std::string name;
  std::string caption;
  RgbImage picture;
};

class PictureWriter : public extract::StageObserver {
 public:
  explicit PictureWriter(const Frame& image) : image_(image), latest_(image) {}

  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override {
    std::optional<Markings> markings;
    for (const extract::BufferView& view : buffers) {
      const std::vector<uint8_t> bytes = Gather(view);
      if (view.name == "WorkImage") {
        const Frame frame = WorkFrame(bytes, view.row_bytes);
        if (stage == "ridges" || stage == "skeleton") {
          Add(std::string(stage),
              stage == "ridges" ? "Ridges after binarisation, black on white."
                                : "The ridges thinned to a skeleton one pixel wide.",
              FadedFrame(LabelFrame(frame), 0));
        } else if (stage == "minutiae") {
          markings.emplace();
          markings->skeleton = frame;
        } else {
          latest_ = frame;
          const auto known =
              std::find_if(kImageStages.begin(), kImageStages.end(),
                           [&](const ImageStage& entry) { return entry.stage == stage; });
          if (known != kImageStages.end()) {
            Add(std::string(known->name), std::string(known->caption), FadedFrame(frame, 0));
          } else {
            Add("image-" + std::string(stage), "The image after the " + std::string(stage) + ".",
                FadedFrame(frame, 0));
          }
        }
      } else if (view.name == "MinutiaList" && markings) {
        std::memcpy(&markings->minutiae, bytes.data(), std::min(bytes.size(), sizeof(MinutiaList)));
      } else if (view.name == "HalfPlane") {
        AddHalfPlane(stage, bytes);
      } else if (view.name == "BlockOrientation") {
        Add("block-orientation",
            "Ridge orientation of each 16 x 16 block as a red segment; background blocks dark.",
            BlockSegments(bytes, latest_));
      } else if (view.name == "BlockStrength") {
        Add("block-strength", "Orientation strength of each block: darker is stronger.",
            BlockGray(bytes));
      } else if (view.name == "AuxImage" && stage == "grade") {
        // Later stages count the classes down to zero as they smooth, so only this one shows.
        Add("classes",
            "How often the extra smoothing runs over each block: never orange, once sky blue, "
            "twice green.",
            ClassMap(bytes));
      } else if (view.name == "BinaryPlane") {
        Add("background-plane",
            "The background plane at full size: background black, foreground white.",
            BackgroundPlane(bytes));
      }
    }
    if (markings) {
      Add("minutiae",
          "Skeleton light blue over the image; ridge endings vermilion, bifurcations green, each "
          "with a tail in its direction.",
          MarkedPicture(*markings, &image_, kColourMarks));
    }
  }

  const std::vector<StagePicture>& pictures() const { return pictures_; }

 private:
  void Add(std::string name, std::string caption, RgbImage picture) {
    char number[8];
    std::snprintf(number, sizeof(number), "%02zu-", pictures_.size() + 1);
    pictures_.push_back({number + name + ".png", std::move(caption), std::move(picture)});
  }

  void AddHalfPlane(std::string_view stage, const std::vector<uint8_t>& bytes) {
    if (stage == "local-mean") {
      Add("local-mean", "Local mean brightness, computed at half resolution.", HalfGray(bytes));
    } else if (stage == "foreground") {
      Add("foreground", "The foreground over the image; the background tinted blue.",
          ForegroundOverlay(bytes, image_));
    } else if (stage == "grade") {
      Add("orientation-hue-grade",
          "The orientation grading recomputes, as hue (red along the rows, cyan along the "
          "columns); background black.",
          HalfOrientationHues(bytes));
    } else {
      const bool first = stage == "orientation";
      Add(first ? "orientation" : "orientation-updated",
          std::string(first ? "Ridge orientation" : "Ridge orientation, updated,") +
              " as red segments every 12 pixels; background dark.",
          HalfOrientationSegments(bytes, latest_));
    }
  }

  const Frame& image_;
  Frame latest_;
  std::vector<StagePicture> pictures_;
};

std::string IndexPage(const std::vector<StagePicture>& pictures) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>Extraction stages</title>"
      "<style>body{font-family:sans-serif}figure{display:inline-block;margin:8px;width:260px;"
      "vertical-align:top}img{border:1px solid #888}</style></head><body>\n"
      "<h1>Extraction stages, in order</h1>\n<p>All of them on one sheet, along the rows: "
      "<a href='overview.png'>overview.png</a></p>\n";
  for (const StagePicture& picture : pictures) {
    page += "<figure><img src='" + picture.name + "' width='256' height='296'><figcaption><b>" +
            picture.name + "</b>: " + picture.caption + "</figcaption></figure>\n";
  }
  return page + "</body></html>\n";
}

// All pictures on one sheet, in order along the rows, with a gap between them.
RgbImage Overview(const std::vector<StagePicture>& pictures) {
  constexpr int kColumns = 5;
  constexpr int kGap = 8;
  const int count = static_cast<int>(pictures.size());
  const int rows = (count + kColumns - 1) / kColumns;
  RgbImage sheet(kColumns * (kImageWidth + kGap) + kGap, rows * (kImageHeight + kGap) + kGap,
                 {255, 255, 255});
  for (int i = 0; i < count; ++i) {
    const RgbImage& picture = pictures[i].picture;
    const int left = kGap + (i % kColumns) * (kImageWidth + kGap);
    // The sheet is in buffer order too (row 0 at the bottom): the first line of pictures is last.
    const int bottom = kGap + (rows - 1 - i / kColumns) * (kImageHeight + kGap);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) sheet.Set(left + x, bottom + y, picture.At(x, y));
    }
  }
  return sheet;
}

}  // namespace

int32_t ExtractWithStagePictures(const Frame& image, Template& feature, Frame& marked,
                                 int scale_percent, const std::string& folder, bool force) {
  fs::create_directories(folder);
  PictureWriter writer(image);
  auto context = std::make_unique<extract::ExtractionContext>();
  context->observer = &writer;
  extract::ExtractionRequest request;
  request.out_image = marked.data();
  request.output = extract::OutputImage::kSkeleton;
  request.mark_minutiae = true;
  request.scale_percent = static_cast<int16_t>(scale_percent);
  const int32_t result = extract::ExtractTemplate(
      *context, image, std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), request);
  // Every picture and the index are written together, or none of them.
  std::vector<OutputFile> files;
  for (const StagePicture& picture : writer.pictures()) {
    files.push_back({fs::path(folder) / picture.name,
                     RgbPngBytes(picture.name, picture.picture.width, picture.picture.height,
                                 picture.picture.pixels)});
  }
  const RgbImage overview = Overview(writer.pictures());
  files.push_back({fs::path(folder) / "overview.png",
                   RgbPngBytes("overview.png", overview.width, overview.height, overview.pixels)});
  const std::string page = IndexPage(writer.pictures());
  files.push_back(
      {fs::path(folder) / "index.html", std::vector<uint8_t>(page.begin(), page.end())});
  WriteFilesReplacing(files, force);
  return result;
}

}  // namespace oru::tool
