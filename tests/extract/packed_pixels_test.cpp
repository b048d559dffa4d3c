#include "extract/packed_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/cpu_dispatch.h"
#include "extract/reference/packed_pixels_reference.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using Group = std::array<uint8_t, 8>;

TEST(PackedPixels, FiveBitGroupWithOnlyTheFirstPixelSet) {
  const Group pixels = {255, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 5> packed{};
  PackPixels5(pixels.data(), packed.data(), 8);
  EXPECT_EQ(packed, (std::array<uint8_t, 5>{0x00, 0xF0, 0x01, 0x00, 0x00}));
}

// Each pixel alone at full value lands in the bits its place in the group names.
TEST(PackedPixels, EveryPixelOfAGroupHasItsOwnBits) {
  struct Case {
    int pixel;
    std::array<uint8_t, 6> six;
    std::array<uint8_t, 5> five;
  };
  // 6 bits: W = u3<<26 | u2<<20 | u1<<14 | u0<<8 | u7<<2 | u6>>4, V = (u6&15)<<12 | u5<<6 | u4.
  // 5 bits: W = t3<<27 | t2<<22 | t1<<17 | t0<<12 | t7<<7 | t6<<2 | t5>>3, B4 = (t5&7)<<5 | t4.
  const Case cases[] = {
      {0, {0x00, 0x3F, 0x00, 0x00, 0x00, 0x00}, {0x00, 0xF0, 0x01, 0x00, 0x00}},
      {1, {0x00, 0xC0, 0x0F, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x3E, 0x00, 0x00}},
      {2, {0x00, 0x00, 0xF0, 0x03, 0x00, 0x00}, {0x00, 0x00, 0xC0, 0x07, 0x00}},
      {3, {0x00, 0x00, 0x00, 0xFC, 0x00, 0x00}, {0x00, 0x00, 0x00, 0xF8, 0x00}},
      {4, {0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x1F}},
      {5, {0x00, 0x00, 0x00, 0x00, 0xC0, 0x0F}, {0x03, 0x00, 0x00, 0x00, 0xE0}},
      {6, {0x03, 0x00, 0x00, 0x00, 0x00, 0xF0}, {0x7C, 0x00, 0x00, 0x00, 0x00}},
      {7, {0xFC, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x80, 0x0F, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Group pixels{};
    pixels[c.pixel] = 255;
    std::array<uint8_t, 6> six{};
    std::array<uint8_t, 5> five{};
    PackPixels6(pixels.data(), six.data(), 8);
    PackPixels5(pixels.data(), five.data(), 8);
    EXPECT_EQ(six, c.six) << "pixel " << c.pixel;
    EXPECT_EQ(five, c.five) << "pixel " << c.pixel;
  }
}

TEST(PackedPixels, RoundTripsClearTheDroppedBits) {
  std::mt19937 random(7);
  std::array<uint8_t, 512> pixels{};
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
  std::array<uint8_t, 384> packed6{};
  std::array<uint8_t, 320> packed5{};
  std::array<uint8_t, 512> back6{};
  std::array<uint8_t, 512> back5{};
  PackPixels6(pixels.data(), packed6.data(), 512);
  UnpackPixels6(packed6.data(), back6.data(), 512);
  PackPixels5(pixels.data(), packed5.data(), 512);
  UnpackPixels5(packed5.data(), back5.data(), 512);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(back6[i], pixels[i] & 0xFC) << i;
    ASSERT_EQ(back5[i], pixels[i] & 0xF8) << i;
  }
}

TEST(PackedPixels, EveryValueRoundTripsInEveryPlace) {
  for (int value = 0; value < 256; ++value) {
    for (int place = 0; place < 8; ++place) {
      Group pixels{};
      pixels[place] = static_cast<uint8_t>(value);
      std::array<uint8_t, 6> six{};
      std::array<uint8_t, 5> five{};
      Group back6{};
      Group back5{};
      PackPixels6(pixels.data(), six.data(), 8);
      UnpackPixels6(six.data(), back6.data(), 8);
      PackPixels5(pixels.data(), five.data(), 8);
      UnpackPixels5(five.data(), back5.data(), 8);
      Group expected6{};
      Group expected5{};
      expected6[place] = static_cast<uint8_t>(value & 0xFC);
      expected5[place] = static_cast<uint8_t>(value & 0xF8);
      ASSERT_EQ(back6, expected6) << value << " at " << place;
      ASSERT_EQ(back5, expected5) << value << " at " << place;
    }
  }
}

TEST(PackedPixels, CodecsWriteOnlyWholeGroups) {
  std::array<uint8_t, 16> pixels{};
  pixels.fill(200);
  std::array<uint8_t, 16> packed{};
  packed.fill(0xAA);
  PackPixels6(pixels.data(), packed.data(), 15);  // one whole group
  for (std::size_t i = 6; i < packed.size(); ++i) EXPECT_EQ(packed[i], 0xAA) << i;
  packed.fill(0xAA);
  PackPixels5(pixels.data(), packed.data(), 8);
  for (std::size_t i = 5; i < packed.size(); ++i) EXPECT_EQ(packed[i], 0xAA) << i;
  std::array<uint8_t, 16> unpacked{};
  unpacked.fill(0x55);
  UnpackPixels5(packed.data(), unpacked.data(), 8);
  for (std::size_t i = 8; i < unpacked.size(); ++i) EXPECT_EQ(unpacked[i], 0x55) << i;
}

using Codec = void (*)(const uint8_t*, uint8_t*, int);

struct Variant {
  const char* name;
  int bits;
  Codec pack;  // counts are in groups
  Codec unpack;
  Codec reference_pack;  // counts are in pixels
  Codec reference_unpack;
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants = {
      {"portable", 6,
       [](const uint8_t* in, uint8_t* out, int groups) { packing::PackGroups<6>(in, out, groups); },
       [](const uint8_t* in, uint8_t* out, int groups) {
         packing::UnpackGroups<6>(in, out, groups);
       },
       reference::PackPixels6, reference::UnpackPixels6},
      {"portable", 5,
       [](const uint8_t* in, uint8_t* out, int groups) { packing::PackGroups<5>(in, out, groups); },
       [](const uint8_t* in, uint8_t* out, int groups) {
         packing::UnpackGroups<5>(in, out, groups);
       },
       reference::PackPixels5, reference::UnpackPixels5},
      {"active", 6,
       [](const uint8_t* in, uint8_t* out, int groups) { PackPixels6(in, out, 8 * groups); },
       [](const uint8_t* in, uint8_t* out, int groups) { UnpackPixels6(in, out, 8 * groups); },
       reference::PackPixels6, reference::UnpackPixels6},
      {"active", 5,
       [](const uint8_t* in, uint8_t* out, int groups) { PackPixels5(in, out, 8 * groups); },
       [](const uint8_t* in, uint8_t* out, int groups) { UnpackPixels5(in, out, 8 * groups); },
       reference::PackPixels5, reference::UnpackPixels5},
  };
#if ORU_PACKED_AVX2
  if (DetectedIsa() >= Isa::kAvx2) {
    variants.push_back({"avx2", 6, packing::PackGroupsAvx2<6>, packing::UnpackGroupsAvx2<6>,
                        reference::PackPixels6, reference::UnpackPixels6});
    variants.push_back({"avx2", 5, packing::PackGroupsAvx2<5>, packing::UnpackGroupsAvx2<5>,
                        reference::PackPixels5, reference::UnpackPixels5});
  }
#endif
  return variants;
}

// Every variant against the codecs as first written: random rows of every length up to 41 groups
// (whole blocks of four and the groups after them), with guard bytes around the output that must
// stay, and every single set bit of a packed group. The codecs only move bits, so agreeing on each
// bit alone and on random rows leaves no room for a difference.
TEST(PackedPixels, EveryVariantMatchesTheReference) {
  constexpr int kMaxGroups = 41;
  constexpr int kGuard = 40;
  std::mt19937 random(11);
  std::vector<uint8_t> pixels(8 * kMaxGroups);
  std::vector<uint8_t> packed(8 * kMaxGroups);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
  for (uint8_t& p : packed) p = static_cast<uint8_t>(random());
  for (const Variant& v : Variants()) {
    for (int groups = 0; groups <= kMaxGroups; ++groups) {
      std::vector<uint8_t> fast(8 * kMaxGroups + 2 * kGuard, 0xA5);
      std::vector<uint8_t> slow = fast;
      v.pack(pixels.data(), fast.data() + kGuard, groups);
      v.reference_pack(pixels.data(), slow.data() + kGuard, 8 * groups);
      ASSERT_EQ(fast, slow) << v.name << " " << v.bits << "-bit pack, " << groups << " groups";
      v.unpack(packed.data(), fast.data() + kGuard, groups);
      v.reference_unpack(packed.data(), slow.data() + kGuard, 8 * groups);
      ASSERT_EQ(fast, slow) << v.name << " " << v.bits << "-bit unpack, " << groups << " groups";
    }
    for (int bit = 0; bit < 8 * v.bits; ++bit) {
      std::array<uint8_t, 4 * 6> group{};
      group[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
      std::array<uint8_t, 32> fast_pixels{};
      std::array<uint8_t, 32> slow_pixels{};
      v.unpack(group.data(), fast_pixels.data(), 4);
      v.reference_unpack(group.data(), slow_pixels.data(), 32);
      EXPECT_EQ(fast_pixels, slow_pixels) << v.name << " " << v.bits << "-bit, bit " << bit;
    }
  }
}

TEST(PackedPixels, EachPackedViewReadsThroughItsOwnCodecs) {
  test::Plane work = test::MakePlane();
  const PackingMode& six = PackingOf(test::ViewAs<Packed6Plane>(work));
  EXPECT_EQ(six.bits_per_pixel, 6);
  EXPECT_EQ(six.stride, 192);
  EXPECT_EQ(six.packer, &PackPixels6);
  EXPECT_EQ(six.unpacker, &UnpackPixels6);
  const PackingMode& five = PackingOf(test::ViewAs<Packed5Plane>(work));
  EXPECT_EQ(five.bits_per_pixel, 5);
  EXPECT_EQ(five.stride, 160);
  EXPECT_EQ(five.packer, &PackPixels5);
  EXPECT_EQ(five.unpacker, &UnpackPixels5);
}

}  // namespace
}  // namespace oru::extract
