/*
 * Draws what extraction found in a frame: the ridge skeleton and a ring with a tail for each
 * minutia. ExtractMarkings runs the extractor with an observer that copies both out of the last
 * stage, MarkedPicture paints them over the faded frame or a plain background, and
 * MarkedPictureBytes encodes the result in colour or gray by the extension. All drawing is in
 * buffer order, with y growing towards the picture's top; the encoders turn the rows.
 */
#include "tools/oru/marked_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <string_view>

#include "extract/extract_driver.h"
#include "extract/stage_observer.h"
#include "minutiae/turn_minutiae.h"

namespace oru::tool {
namespace {

// Distances in pixels from the minutia. The ring leaves the centre uncovered, and the tail starts
// where the ring ends.
constexpr double kRingInner = 2.5;
constexpr double kRingOuter = 4.0;
constexpr double kTailStart = 4.0;
constexpr double kTailEnd = 12.0;

// Keeps the skeleton and the turned minutia list that the last stage reports.
class MarkingsCapture : public extract::StageObserver {
 public:
  // Keeps only a reference, so the Markings must outlive the capture.
  explicit MarkingsCapture(Markings& markings) : markings_(markings) {}

  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override {
    if (stage != "minutiae") return;
    for (const extract::BufferView& view : buffers) {
      const std::span<const uint8_t> bytes = view.parts[0];
      // The sizes must match exactly, as the copy is bounded only by the source; on a mismatch the
      // skeleton stays as it was.
      if (view.name == "WorkImage" && bytes.size() == markings_.skeleton.size()) {
        std::copy(bytes.begin(), bytes.end(), markings_.skeleton.begin());
      } else if (view.name == "MinutiaList" && bytes.size() <= sizeof(MinutiaList)) {
        // A shorter list is accepted: it fills the front of the struct, and the rest keeps the
        // zeros ExtractMarkings put there.
        std::memcpy(&markings_.minutiae, bytes.data(), bytes.size());
      }
    }
  }

 private:
  Markings& markings_;
};

void DrawMinutia(RgbImage& picture, const Minutia& minutia, Rgb colour) {
  // The template's minutiae are turned half a turn about the image centre; turned back here.
  const int x = kImageWidth - 1 - minutia.column;
  // On the 256 x 296 image, column 10 and row 20 become x = 245 and y = 275.
  const int y = kImageHeight - 1 - minutia.row;
  const double radians = minutiae::TurnedDegrees(minutia.direction) * std::numbers::pi / 180.0;
  // One pixel more than the outer radius: the loops scan an 11 x 11 square and keep the offsets
  // inside the ring. (2, 2) at 2.83 is painted, (2, 0) and (3, 3) at 4.24 are not.
  const int reach = static_cast<int>(kRingOuter) + 1;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const double distance = std::hypot(dx, dy);
      if (distance >= kRingInner && distance <= kRingOuter) picture.Set(x + dx, y + dy, colour);
    }
  }
  const double along_x = std::cos(radians);
  const double along_y = std::sin(radians);
  // At an angle of 0 the tail runs from x + 4 to x + 12.
  DrawLine(picture, x + kTailStart * along_x, y + kTailStart * along_y, x + kTailEnd * along_x,
           y + kTailEnd * along_y, colour, 2);
}

}  // namespace

RgbImage::RgbImage(int width, int height, Rgb fill)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height * 3) {
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = fill.red;
    pixels[i + 1] = fill.green;
    pixels[i + 2] = fill.blue;
  }
}

// Points outside the picture are dropped, so rings and tails near a border are clipped without
// checks in the drawing code.
void RgbImage::Set(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
}

// Unlike Set, this does no bounds check: x and y must lie inside the picture.
Rgb RgbImage::At(int x, int y) const {
  const uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  return {pixel[0], pixel[1], pixel[2]};
}

RgbImage FadedFrame(const Frame& frame, double fade) {
  RgbImage picture(kImageWidth, kImageHeight, {255, 255, 255});
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const double value = frame[static_cast<std::size_t>(y) * kImageWidth + x];
      // Moves each level towards white by the share `fade`, which must lie in 0 to 1 for the
      // result to fit a byte. At 0.55 black becomes 140, 100 becomes 185 and 255 stays.
      const auto level = static_cast<uint8_t>(std::lround(value + (255.0 - value) * fade));
      picture.Set(x, y, {level, level, level});
    }
  }
  return picture;
}

void DrawLine(RgbImage& image, double x0, double y0, double x1, double y1, Rgb colour,
              int thickness) {
  // Two steps per pixel of length leave no gaps after rounding: 8 pixels take 16 steps. The
  // minimum of 1 avoids dividing by zero when both ends coincide.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) * 2)));
  for (int step = 0; step <= steps; ++step) {
    const double t = static_cast<double>(step) / steps;
    const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * t));
    const int y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
    for (int dy = 0; dy < thickness; ++dy) {
      // The block grows from the point towards larger x and y, so a thickness of 2 is not centred
      // on the line.
      for (int dx = 0; dx < thickness; ++dx) image.Set(x + dx, y + dy, colour);
    }
  }
}

Markings ExtractMarkings(const Frame& image) {
  Markings markings{};
  MarkingsCapture capture(markings);
  auto context = std::make_unique<extract::ExtractionContext>();
  // Set before the extraction starts, because the stages report while it runs. The template
  // written to `feature` is discarded.
  context->observer = &capture;
  std::array<uint8_t, kTemplateBytes> feature{};
  extract::ExtractTemplate(*context, image, feature, extract::ExtractionRequest{});
  return markings;
}

RgbImage MarkedPicture(const Markings& markings, const Frame* image, const MarkColours& colours) {
  RgbImage picture = image != nullptr ? FadedFrame(*image, 0.55)
                                      : RgbImage(kImageWidth, kImageHeight, colours.background);
  // The skeleton is painted before the minutiae, so their marks stay visible where they cross it.
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      if (markings.skeleton[static_cast<std::size_t>(y) * kImageWidth + x] != 0) {
        picture.Set(x, y, colours.skeleton);
      }
    }
  }
  // Capped so that the loop never goes past kMaxMinutiae entries, whatever count was copied.
  const int count = std::min<int>(markings.minutiae.count, kMaxMinutiae);
  for (int i = 0; i < count; ++i) {
    const Minutia& minutia = markings.minutiae.entries[i];
    DrawMinutia(picture, minutia,
                minutia.kind == kBifurcation ? colours.bifurcation : colours.ending);
  }
  return picture;
}

std::vector<uint8_t> MarkedPictureBytes(const std::filesystem::path& path, const Markings& markings,
                                        const Frame* image) {
  if (LowerExtension(path) == ".png") {
    const RgbImage picture = MarkedPicture(markings, image, kColourMarks);
    return RgbPngBytes(path, picture.width, picture.height, picture.pixels);
  }
  const RgbImage picture = MarkedPicture(markings, image, kGrayMarks);
  GrayImage gray{picture.width, picture.height, {}};
  // Keeps only the red byte of each pixel, which gives the right level as long as the three
  // channels are equal, as they are in a faded frame.
  for (std::size_t i = 0; i < picture.pixels.size(); i += 3)
    gray.pixels.push_back(picture.pixels[i]);
  return GrayImageBytes(path, gray);
}

void SaveMarkedPicture(const std::filesystem::path& path, const Markings& markings,
                       const Frame* image, bool force) {
  WriteFileReplacing(path, MarkedPictureBytes(path, markings, image), force);
}

}  // namespace oru::tool
