/*
 * Checks ResampleToFrameResolution, which brings a grey image of a stated resolution to 500 ppi.
 * Small images with results worked out by hand pin down the pixel values, for shrinking from above
 * 500 ppi and for enlarging from below it. A larger uniform image pins down how the output size is
 * rounded. The last two tests cover the refusals: a resolution out of range, and an output that
 * would grow too large.
 */
#include "tools/oru/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace oru::tool {
namespace {

GrayImage Image(int width, int height, std::vector<uint8_t> pixels) {
  return {width, height, std::move(pixels)};
}

struct ResampleCase {
  const char* what;
  int resolution;
  GrayImage source;
  GrayImage expected;
};

TEST(Resample, GivesTheAreaAverageOrTheInterpolationOfEachPixel) {
  // In the first 1000 ppi case the left block is (0 + 255 + 0 + 0) / 4 = 63.75, rounded to 64, and
  // the right one 101 / 4 = 25.25, rounded to 25.
  const ResampleCase cases[] = {
      {"500 ppi comes back unchanged", 500, Image(3, 1, {1, 2, 3}), Image(3, 1, {1, 2, 3})},
      {"1000 ppi averages 2 x 2 blocks, rounded", 1000, Image(4, 2, {0, 255, 10, 20, 0, 0, 30, 41}),
       Image(2, 1, {64, 25})},
      // 750 ppi: output pixel 0 covers source 0 and half of 1, pixel 1 the other half and 2.
      {"750 ppi weighs partly covered pixels by their share", 750, Image(3, 1, {0, 90, 180}),
       Image(2, 1, {30, 150})},
      // The last output pixel reaches past the image: only the covered part counts.
      {"a partial last pixel averages what it covers", 1000, Image(3, 1, {10, 30, 200}),
       Image(2, 1, {20, 200})},
      // 250 ppi: output centres at source -0.25, 0.25, 0.75, 1.25, edges held.
      {"250 ppi interpolates between source centres", 250, Image(2, 1, {0, 200}),
       Image(4, 2, {0, 50, 150, 200, 0, 50, 150, 200})},
      {"enlarging works down the columns as well", 250, Image(1, 2, {100, 20}),
       Image(2, 4, {100, 100, 80, 80, 40, 40, 20, 20})},
      {"a tiny image keeps at least one pixel", 4000, Image(1, 1, {77}), Image(1, 1, {77})},
  };
  for (const ResampleCase& c : cases) {
    const GrayImage resampled = ResampleToFrameResolution(c.source, c.resolution, "image");
    EXPECT_EQ(resampled.width, c.expected.width) << c.what;
    EXPECT_EQ(resampled.height, c.expected.height) << c.what;
    EXPECT_EQ(resampled.pixels, c.expected.pixels) << c.what;
  }
}

TEST(Resample, ScalesEachSideBy500OverTheResolutionRounded) {
  // At 600 ppi the width is 512 * 500 / 600 = 426.67, so 427; at 333 ppi it is 768.77, so 769.
  const GrayImage source = Image(512, 600, std::vector<uint8_t>(512 * 600, 9));
  const struct {
    int resolution;
    int width;
    int height;
  } sizes[] = {{1000, 256, 300}, {600, 427, 500}, {333, 769, 901}, {100, 2560, 3000}};
  for (const auto& size : sizes) {
    const GrayImage resampled = ResampleToFrameResolution(source, size.resolution, "image");
    EXPECT_EQ(resampled.width, size.width) << size.resolution;
    EXPECT_EQ(resampled.height, size.height) << size.resolution;
    // A uniform image stays uniform whatever the weights.
    EXPECT_EQ(resampled.pixels, std::vector<uint8_t>(resampled.pixels.size(), 9))
        << size.resolution;
  }
}

TEST(Resample, RefusesResolutionsOutsideItsRange) {
  const GrayImage source = Image(1, 1, {0});
  // 99 and 4001 lie just outside the range: the tests above resample at 100 and 4000.
  for (const int resolution : {0, 99, 4001, -500}) {
    EXPECT_THROW(ResampleToFrameResolution(source, resolution, "image"), std::invalid_argument)
        << resolution;
  }
}

TEST(Resample, RefusesToEnlargePastTheReadersLimitsNamingTheImage) {
  const GrayImage source = Image(4000, 1, std::vector<uint8_t>(4000, 0));
  // 4000 * 500 / 125 = 16000 columns still pass; at 100 ppi the factor is 5 and the row would
  // reach 20000.
  EXPECT_EQ(ResampleToFrameResolution(source, 125, "wide.png").width, 16000);
  try {
    ResampleToFrameResolution(source, 100, "wide.png");
    FAIL() << "a 20000-pixel row was made";
  } catch (const std::runtime_error& error) {
    // With a start position of 0, rfind can match only at the beginning, so this compares a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(
        std::string(error.what()).rfind("wide.png: at 500 ppi the image would be 20000 x 5", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace oru::tool
