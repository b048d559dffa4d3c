#include "extract/thin_skeleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "extract/reference/thin_skeleton_reference.h"
#include "support/planes.h"

namespace oru::extract {
namespace {

using test::At;
using test::Plane;

int Ones(const std::array<uint8_t, 256>& table) {
  return static_cast<int>(std::count(table.begin(), table.end(), 1));
}

Plane Rectangle(int top, int bottom, int left, int right) {
  Plane image(kImageBytes, 0);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) At(image, y, x) = 1;
  }
  return image;
}

struct Thinned {
  Plane image;
  int passes;
};

Thinned Thin(Plane image) {
  int passes = 0;
  ThinSkeleton(test::ViewAs<RidgeMap>(image), &passes);
  return {image, passes};
}

// The neighbourhood index as written, positions outside counting 0.
int PlainIndex(const Plane& image, int y, int x) {
  const auto value = [&](int row, int column) {
    const bool inside = row >= 0 && row < kImageHeight && column >= 0 && column < kImageWidth;
    return inside ? At(image, row, column) : 0;
  };
  return value(y - 1, x) | value(y - 1, x + 1) << 1 | value(y, x + 1) << 2 |
         value(y + 1, x + 1) << 3 | value(y + 1, x) << 4 | value(y + 1, x - 1) << 5 |
         value(y, x - 1) << 6 | value(y - 1, x - 1) << 7;
}

// Every pass from whole copies of the image, as written.
Thinned PlainThin(Plane image) {
  int pass = 0;
  while (pass < 49) {
    const auto& table = pass % 2 == 0 ? kThinTableA : kThinTableB;
    Plane next = image;
    int deleted = 0;
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        if (At(image, y, x) == 0) continue;
        const int index = PlainIndex(image, y, x);
        if (table[index] != 0) {
          At(next, y, x) = 0;
          ++deleted;
        }
      }
    }
    image = next;
    ++pass;
    if (pass % 2 == 0 && deleted == 0) break;
  }
  return {image, pass};
}

TEST(ThinTables, EachHoldsFortyFourDeletions) {
  EXPECT_EQ(Ones(kThinTableA), 44);
  EXPECT_EQ(Ones(kThinTableB), 44);
}

TEST(ThinTables, IndexExamples) {
  struct Case {
    const std::array<uint8_t, 256>& table;
    int index;
    uint8_t deleted;
  };
  const Case cases[] = {
      {kThinTableA, 3, 1},    // N and NE
      {kThinTableA, 28, 1},   // E, SE and S
      {kThinTableA, 239, 1},  // all but S
      {kThinTableA, 5, 1},    // N and E: the corner of an L
      {kThinTableA, 65, 0},   // N and W
      {kThinTableB, 65, 1},  {kThinTableB, 5, 0}, {kThinTableA, 0, 0}, {kThinTableB, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.table[c.index], c.deleted) << (&c.table == &kThinTableA ? "A " : "B ") << c.index;
  }
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(kThinTableA[1 << bit], 0) << bit;
    EXPECT_EQ(kThinTableB[1 << bit], 0) << bit;
  }
}

TEST(ThinTables, SecondTableIsTheFirstTurnedByAHalfTurn) {
  for (int index = 0; index < 256; ++index) {
    const int turned = ((index << 4) | (index >> 4)) & 0xFF;
    EXPECT_EQ(kThinTableB[index], kThinTableA[turned]) << index;
    EXPECT_EQ(kThinTableA[index], kThinTableB[turned]) << index;
  }
}

TEST(ThinTables, WordRuleMatchesTheFirstTableAtEveryIndex) {
  const auto lanes = [](int index, int bit) {
    return ((index >> bit) & 1) != 0 ? ~uint64_t{0} : 0;
  };
  for (int index = 0; index < 256; ++index) {
    const uint64_t deleted = detail::DeletedOnEvenPassBits(
        lanes(index, kNorth), lanes(index, kNorthEast), lanes(index, kEast),
        lanes(index, kSouthEast), lanes(index, kSouth), lanes(index, kSouthWest),
        lanes(index, kWest), lanes(index, kNorthWest));
    EXPECT_EQ(deleted, kThinTableA[index] != 0 ? ~uint64_t{0} : 0) << index;
  }
}

TEST(ThinSkeleton, BarsThinToTheirMiddleInTheStatedPasses) {
  struct Case {
    const char* name;
    Plane image;
    Plane skeleton;
    int passes;
  };
  const Case cases[] = {
      {"3-wide bar", Rectangle(10, 12, 10, 29), Rectangle(11, 11, 11, 27), 4},
      {"2-wide bar", Rectangle(10, 11, 10, 19), Rectangle(10, 10, 11, 18), 2},
      // Pass 0 deletes nothing here and the thinning still goes on to pass 1.
      {"single pixel", Rectangle(50, 50, 50, 50), Rectangle(50, 50, 50, 50), 2},
      {"pixel pair", Rectangle(50, 50, 50, 51), Rectangle(50, 50, 50, 51), 2},
      {"one-wide line", Rectangle(40, 40, 5, 200), Rectangle(40, 40, 5, 200), 2},
      {"2 x 2 block", Rectangle(30, 31, 30, 31), Plane(kImageBytes, 0), 2},
  };
  for (const Case& c : cases) {
    const Thinned thinned = Thin(c.image);
    EXPECT_EQ(thinned.image, c.skeleton) << c.name;
    EXPECT_EQ(thinned.passes, c.passes) << c.name;
  }
}

TEST(ThinSkeleton, SolidBlocksVanish) {
  EXPECT_EQ(Thin(Rectangle(100, 104, 100, 104)).image, Plane(kImageBytes, 0));
  const Plane two_by_two = Rectangle(30, 31, 30, 31);
  // All four pixels go in the first pass.
  for (int y = 30; y <= 31; ++y) {
    for (int x = 30; x <= 31; ++x) {
      const int index = PlainIndex(two_by_two, y, x);
      EXPECT_EQ(kThinTableA[index], 1) << y << ", " << x;
    }
  }
}

TEST(ThinSkeleton, AllOnesStopsAfterFortyNinePasses) {
  const Thinned thinned = Thin(Plane(kImageBytes, 1));
  EXPECT_EQ(thinned.passes, 49);
  EXPECT_EQ(thinned.image, PlainThin(Plane(kImageBytes, 1)).image);
  EXPECT_GT(std::count(thinned.image.begin(), thinned.image.end(), 1), 0);
}

TEST(ThinSkeleton, MatchesThePlainModelOnGeneratedRidges) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Plane gray = test::RidgeImage(seed, 10 + 2 * seed);
    Plane ridges(kImageBytes, 0);
    for (int y = 1; y < kImageHeight - 1; ++y) {
      for (int x = 1; x < kImageWidth - 1; ++x) At(ridges, y, x) = At(gray, y, x) < 128 ? 1 : 0;
    }
    const Thinned thinned = Thin(ridges);
    const Thinned plain = PlainThin(ridges);
    EXPECT_EQ(thinned.image, plain.image) << "seed " << seed;
    EXPECT_EQ(thinned.passes, plain.passes) << "seed " << seed;
    EXPECT_LT(thinned.passes, 49) << "seed " << seed;
  }
}

// Maps with pixel values other than 1 too, which thinning keeps where it keeps the pixel.
Plane RandomMap(uint32_t seed, int ridge_percent) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> value(1, 255);
  Plane image(kImageBytes, 0);
  for (uint8_t& pixel : image) {
    if (percent(random) < ridge_percent)
      pixel = seed % 2 == 0 ? 1 : static_cast<uint8_t>(value(random));
  }
  return image;
}

Plane Stripes(int period, int width, bool vertical) {
  Plane image(kImageBytes, 0);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) At(image, y, x) = ((vertical ? x : y) % period) < width;
  }
  return image;
}

Plane ThresholdedRidges(uint32_t seed, int period) {
  const Plane gray = test::RidgeImage(seed, period);
  Plane ridges(kImageBytes, 0);
  for (std::size_t i = 0; i < gray.size(); ++i) ridges[i] = gray[i] < 128 ? 1 : 0;
  return ridges;
}

TEST(ThinSkeleton, EveryInstructionSetMatchesTheReference) {
  struct Case {
    const char* name;
    Plane image;
  };
  Plane checkerboard(kImageBytes, 0);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) At(checkerboard, y, x) = (x + y) % 2 == 0 ? 7 : 0;
  }
  const Case cases[] = {
      {"black", Plane(kImageBytes, 0)},       {"white", Plane(kImageBytes, 1)},
      {"all 255", Plane(kImageBytes, 255)},   {"checkerboard", checkerboard},
      {"rows of 3", Stripes(7, 3, false)},    {"columns of 4", Stripes(9, 4, true)},
      {"ridges 8", ThresholdedRidges(11, 8)}, {"ridges 13", ThresholdedRidges(12, 13)},
      {"sparse ones", RandomMap(2, 20)},      {"dense ones", RandomMap(4, 70)},
      {"sparse values", RandomMap(5, 30)},    {"dense values", RandomMap(7, 60)},
  };
  for (const Case& c : cases) {
    Plane expected = c.image;
    const int expected_passes = reference::ThinSkeleton(std::span<uint8_t, kImageBytes>(expected));
    for (int isa = 0; isa <= static_cast<int>(DetectedIsa()); ++isa) {
      Plane image = c.image;
      int passes = 0;
      ThinSkeleton(test::ViewAs<RidgeMap>(image), static_cast<Isa>(isa), &passes);
      EXPECT_EQ(passes, expected_passes) << c.name << ", instruction set " << isa;
      EXPECT_TRUE(image == expected) << c.name << ", instruction set " << isa;
    }
  }
}

}  // namespace
}  // namespace oru::extract
