#include "base/image_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace oru {
namespace {

bool IsBackground(const std::array<uint8_t, kBinaryPlaneBytes>& map, int x, int y) {
  return FlagsBackground(map[BackgroundMapIndex(x, y)], x);
}

// One flagged block marks its four pixels and nothing else; blocks fill each byte from the high
// bits down, 128 blocks a row.
TEST(BackgroundMap, AFlaggedBlockMarksExactlyItsFourPixels) {
  struct Case {
    const char* description;
    std::size_t byte;
    uint8_t bits;
    int block_column, block_row;
  };
  const Case cases[] = {
      {"first block", 0, 0xC0, 0, 0},
      {"last block of the first byte", 0, 0x03, 3, 0},
      {"first block of the second byte", 1, 0xC0, 4, 0},
      {"one flag bit of the pair", 1, 0x10, 5, 0},
      {"second row", kBinaryPlaneRowBytes, 0x30, 1, 1},
      {"last block", kBinaryPlaneBytes - 1, 0x03, 127, 147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::array<uint8_t, kBinaryPlaneBytes> map{};
    map[c.byte] = c.bits;
    int flagged = 0;
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        if (!IsBackground(map, x, y)) continue;
        ++flagged;
        EXPECT_EQ(x / 2, c.block_column);
        EXPECT_EQ(y / 2, c.block_row);
      }
    }
    EXPECT_EQ(flagged, 4);
  }
}

}  // namespace
}  // namespace oru
