// The library's own paths allocate nothing: every heap allocation made while an export runs is
// counted and must stay at zero.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "api/OruScanner.h"
#include "platform/standin/memory_surface.h"
#include "support/allocation_counter.h"
#include "support/planes.h"

namespace oru {
namespace {

using test::AllocationsDuring;

TEST(NoHeap, ExtractionTemplatesMatchingAndPainting) {
  const std::vector<uint8_t> image = test::RidgeFrame();
  std::array<uint8_t, 256> first{};
  std::array<uint8_t, 256> second{};
  std::array<uint8_t, 702> packet{};
  std::vector<uint8_t> out_image(kImageBytes);
  std::vector<uint8_t> gallery(256 * 4);
  std::vector<uint8_t> rgb(200 * 296 * 3);
  platform::MemorySurface surface{200, 296, rgb.data()};

  EXPECT_EQ(AllocationsDuring([&] {
              OruProcess(image.data(), first.data(), out_image.data(), 1, 1, 100);
              OruProcess(image.data(), second.data(), nullptr, 0, 0, 50);
            }),
            0);
  EXPECT_EQ(AllocationsDuring([&] {
              OruPackFeature(first.data(), second.data(), packet.data());
              OruUnpackFeature(packet.data(), first.data(), second.data());
            }),
            0);
  EXPECT_EQ(AllocationsDuring([&] {
              OruMatch(first.data(), second.data(), 5, 180);
              OruMatchN(first.data(), gallery.data(), 4, 5, 30);
              OruMatchNEx(first.data(), gallery.data(), 4, 5, 30);
            }),
            0);
  EXPECT_EQ(AllocationsDuring(
                [&] { OruShowImage(&surface, image.data(), 0, 0, 200, 296, 0, 0, 200, 296); }),
            0);
}

}  // namespace
}  // namespace oru
