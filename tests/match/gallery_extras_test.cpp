// The gallery extras of the Linux library as an application links them: the same answers as
// OruMatchNEx and OruMatchNScores, and clear results for bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "api/OruScanner.h"
#include "api/oru_extras.h"
#include "api/oru_gallery.h"
#include "tests/match/match_test_util.h"

namespace {

using oru::match::testing::Template;

struct Data {
  std::vector<uint8_t> gallery;
  std::vector<Template> probes;
  uint32_t count = 0;
};

const Data& Shared() {
  static const Data data = [] {
    std::mt19937 random(77);
    Data made;
    const auto finger = oru::match::testing::RandomFinger(random, 34);
    for (uint32_t k = 0; k < 700; ++k) {
      Template entry = k % 50 == 7
                           ? oru::match::testing::TemplateOf(
                                 oru::match::testing::SecondImpression(random, finger, 5, 4))
                           : oru::match::testing::TemplateOf(
                                 oru::match::testing::RandomFinger(random, 10 + random() % 30));
      if (k % 90 == 3) entry[0] = 0;
      made.gallery.insert(made.gallery.end(), entry.begin(), entry.end());
    }
    made.count = 700;
    made.probes.push_back(oru::match::testing::TemplateOf(
        oru::match::testing::SecondImpression(random, finger, -4, 2)));
    made.probes.push_back(
        oru::match::testing::TemplateOf(oru::match::testing::RandomFinger(random, 25)));
    made.probes.push_back(Template{});
    return made;
  }();
  return data;
}

struct GalleryHandle {
  OruGallery* gallery = OruGalleryCreate();
  ~GalleryHandle() { OruGalleryFree(gallery); }
};

TEST(GalleryExtras, AnswersAsTheExports) {
  const Data& data = Shared();
  GalleryHandle handle;
  ASSERT_NE(handle.gallery, nullptr);
  EXPECT_EQ(OruGalleryAdd(handle.gallery, data.gallery.data(), 300), 0);
  EXPECT_EQ(OruGalleryAdd(handle.gallery, data.gallery.data() + 300 * 256, data.count - 300), 300);
  EXPECT_EQ(OruGalleryCount(handle.gallery), data.count);
  for (const Template& probe : data.probes) {
    std::vector<uint16_t> expected(data.count);
    const int32_t usable =
        OruMatchNScores(probe.data(), data.gallery.data(), data.count, 180, expected.data());
    std::vector<uint16_t> scores(data.count, 1);
    EXPECT_EQ(OruGalleryScores(handle.gallery, probe.data(), 180, 2, data.count, scores.data()),
              usable == 0 ? int64_t{data.count} : -1);
    EXPECT_EQ(scores, expected);
    for (int32_t level : {0, 5, 9}) {
      int32_t best = -1;
      EXPECT_EQ(OruGallerySearch(handle.gallery, probe.data(), level, 180, 0, &best),
                OruMatchNEx(probe.data(), data.gallery.data(), data.count, level, 180));
      EXPECT_EQ(best, *std::max_element(expected.begin(), expected.end()));
    }
    // Small and large k take different paths in the library; both rank the same.
    for (uint32_t k : {3u, 600u}) {
      std::vector<int64_t> indices(k, -9);
      std::vector<uint16_t> top(k, 9);
      const int32_t found =
          OruGallerySearchTop(handle.gallery, probe.data(), 180, 3, k, indices.data(), top.data());
      if (usable != 0) {
        EXPECT_EQ(found, 0);
        continue;
      }
      ASSERT_EQ(found, static_cast<int32_t>(k));
      for (int32_t n = 0; n < found; ++n) {
        EXPECT_EQ(top[n], expected[indices[n]]);
        if (n > 0) {
          EXPECT_TRUE(top[n - 1] > top[n] || (top[n - 1] == top[n] && indices[n - 1] < indices[n]));
        }
      }
      EXPECT_EQ(top[0], *std::max_element(expected.begin(), expected.end()));
    }
  }
}

TEST(GalleryExtras, BadArguments) {
  const Data& data = Shared();
  GalleryHandle handle;
  const uint8_t* probe = data.probes[0].data();
  int64_t index = 0;
  uint16_t score = 0;
  int32_t best = 7;
  EXPECT_EQ(OruGalleryAdd(nullptr, data.gallery.data(), 1), -2);
  EXPECT_EQ(OruGalleryAdd(handle.gallery, nullptr, 1), -2);
  EXPECT_EQ(OruGalleryCount(nullptr), 0u);
  EXPECT_EQ(OruGallerySearch(nullptr, probe, 5, 180, 1, &best), -2);
  EXPECT_EQ(OruGallerySearch(handle.gallery, nullptr, 5, 180, 1, &best), -2);
  EXPECT_EQ(OruGallerySearchTop(handle.gallery, probe, 180, 1, 1, nullptr, &score), -2);
  EXPECT_EQ(OruGallerySearchTop(handle.gallery, probe, 180, 1, 1, &index, nullptr), -2);
  EXPECT_EQ(OruGalleryScores(handle.gallery, probe, 180, 1, 0, nullptr), -2);
  // An empty gallery: no answer, best score 0, nothing ranked.
  EXPECT_EQ(OruGallerySearch(handle.gallery, probe, 5, 180, 1, &best), -1);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(OruGallerySearch(handle.gallery, probe, 5, 180, 1, nullptr), -1);
  EXPECT_EQ(OruGallerySearchTop(handle.gallery, probe, 180, 1, 1, &index, &score), 0);
  EXPECT_EQ(OruGallerySearchTop(handle.gallery, probe, 180, 1, 0, nullptr, nullptr), 0);
  // A huge k on a small gallery takes memory only for the entries there are.
  ASSERT_EQ(OruGalleryAdd(handle.gallery, data.gallery.data(), 300), 0);
  std::vector<int64_t> indices(300);
  std::vector<uint16_t> top(300);
  EXPECT_EQ(OruGallerySearchTop(handle.gallery, probe, 180, 1, 4'000'000'000u, indices.data(),
                                top.data()),
            300);
  std::vector<uint16_t> scores(299);
  EXPECT_EQ(OruGalleryScores(handle.gallery, probe, 180, 1, 299, scores.data()), -3);
  OruGalleryFree(nullptr);
  EXPECT_GT(OruGalleryEntryBytes(), 0u);
  EXPECT_LE(OruGalleryEntryBytes(), 2'048u);
}

}  // namespace
