#include <gtest/gtest.h>

#include <vector>

#include "api/OruScanner.h"
#include "platform/standin/memory_surface.h"
#include "support/frames.h"

namespace oru {
namespace {

struct Surface {
  Surface(int width, int height) : rgb(static_cast<std::size_t>(width) * height * 3, 7) {
    surface = {width, height, rgb.data()};
  }
  uint8_t Gray(int x, int y) const {
    const uint8_t* pixel = &rgb[3 * (static_cast<std::size_t>(y) * surface.width + x)];
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[1], pixel[2]);
    return pixel[0];
  }
  bool Untouched(int x, int y) const {
    const uint8_t* pixel = &rgb[3 * (static_cast<std::size_t>(y) * surface.width + x)];
    return pixel[0] == 7 && pixel[1] == 7 && pixel[2] == 7;
  }
  std::vector<uint8_t> rgb;
  platform::MemorySurface surface;
};

// An image whose pixel tells its column (low bits) and row band.
std::vector<uint8_t> Coordinates() {
  std::vector<uint8_t> image(kImageBytes);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) image[y * kImageWidth + x] = static_cast<uint8_t>(x);
  }
  return image;
}

TEST(ShowImage, PaintsTheCentralColumnsOneToOne) {
  const std::vector<uint8_t> image = Coordinates();
  Surface screen(200, 296);
  EXPECT_EQ(OruShowImage(&screen.surface, image.data(), 0, 0, 200, 296, 0, 0, 200, 296), 296);
  for (int x = 0; x < 200; ++x) EXPECT_EQ(screen.Gray(x, 100), x + 28) << x;
}

TEST(ShowImage, FirstStoredRowIsTheBottomRow) {
  std::vector<uint8_t> image(kImageBytes, 200);
  for (int x = 0; x < kImageWidth; ++x) image[x] = 10;  // row 0
  Surface screen(200, 296);
  OruShowImage(&screen.surface, image.data(), 0, 0, 200, 296, 0, 0, 200, 296);
  EXPECT_EQ(screen.Gray(50, 295), 10);
  EXPECT_EQ(screen.Gray(50, 0), 200);
}

TEST(ShowImage, SourceRectangleCountsFromTheDisplayedPicture) {
  const std::vector<uint8_t> image = Coordinates();
  Surface screen(10, 10);
  // xSrc 0 is image column 28.
  OruShowImage(&screen.surface, image.data(), 0, 0, 10, 10, 0, 0, 10, 10);
  EXPECT_EQ(screen.Gray(0, 0), 28);
  OruShowImage(&screen.surface, image.data(), 0, 0, 10, 10, 190, 0, 10, 10);
  EXPECT_EQ(screen.Gray(9, 0), 227);
}

TEST(ShowImage, StretchesAndClips) {
  const std::vector<uint8_t> image = Coordinates();
  Surface screen(50, 50);
  // Doubles 20 source columns into 40, placed at x = 30: the right half falls off the surface.
  OruShowImage(&screen.surface, image.data(), 30, -5, 40, 20, 0, 0, 20, 10);
  EXPECT_TRUE(screen.Untouched(29, 0));
  EXPECT_EQ(screen.Gray(30, 0), 28);
  EXPECT_EQ(screen.Gray(31, 0), 28);
  EXPECT_EQ(screen.Gray(32, 0), 29);
  EXPECT_EQ(screen.Gray(49, 14), 37);
  EXPECT_TRUE(screen.Untouched(30, 15)) << "rows below the destination rectangle";
  // Halving: every other column.
  Surface small(100, 10);
  OruShowImage(&small.surface, image.data(), 0, 0, 100, 10, 0, 0, 200, 10);
  EXPECT_EQ(small.Gray(0, 0), 28);
  EXPECT_EQ(small.Gray(1, 0), 30);
  EXPECT_EQ(small.Gray(99, 0), 226);
}

TEST(ShowImage, NoSurfaceGivesZero) {
  const std::vector<uint8_t> image = Coordinates();
  EXPECT_EQ(OruShowImage(nullptr, image.data(), 0, 0, 200, 296, 0, 0, 200, 296), 0);
}

}  // namespace
}  // namespace oru
