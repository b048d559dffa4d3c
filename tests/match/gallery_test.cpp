// The prepared gallery against the one-to-many export it replaces: the same answers, best scores,
// rankings and scores on every thread count, under concurrent searches and adds, and when memory
// runs out while adding.
#include "match/gallery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "api/OruScanner.h"
#include "match/decode_template.h"
#include "match/matcher_context.h"
#include "match/rank_keys.h"
#include "tests/match/match_test_util.h"
#include "tests/support/allocation_counter.h"

namespace oru::match {
namespace {

using testing::Template;

std::span<const uint8_t, kTemplateBytes> Bytes(const uint8_t* feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature, kTemplateBytes);
}

struct Fixture {
  std::vector<uint8_t> gallery;  // 256-byte stride
  std::vector<Template> probes;
  std::size_t count = 0;

  void Push(const Template& feature) {
    gallery.insert(gallery.end(), feature.begin(), feature.end());
    ++count;
  }
};

// Impressions of a few fingers (repeated, so that equal best scores meet), unrelated fingers,
// arbitrary bytes and unusable entries; probes are impressions, an unrelated finger and unusable
// templates.
Fixture MakeFixture(std::size_t entries) {
  std::mt19937 random(31);
  std::vector<std::vector<MatchMinutia>> fingers;
  for (int f = 0; f < 5; ++f) fingers.push_back(testing::RandomFinger(random, 30 + f * 2));
  Fixture fixture;
  while (fixture.count < entries) {
    const std::size_t k = fixture.count;
    if (k % 97 == 0) {
      Template unusable = testing::ModelTemplate(random);
      unusable[0] = static_cast<uint8_t>(k % 2 == 0 ? 0 : 43 + random() % 200);
      fixture.Push(unusable);
    } else if (k % 13 == 0) {
      const auto& finger = fingers[random() % fingers.size()];
      const Template impression =
          testing::TemplateOf(testing::SecondImpression(random, finger, 8, 4));
      fixture.Push(impression);
      if (k % 3 == 0) fixture.Push(impression);  // an equal score at a later index
    } else if (k % 11 == 0) {
      fixture.Push(testing::ArbitraryTemplate(random));
    } else {
      fixture.Push(testing::TemplateOf(testing::RandomFinger(random, 8 + random() % 35)));
    }
  }
  fixture.gallery.resize(entries * kTemplateBufferBytes);
  fixture.count = entries;
  for (const auto& finger : fingers) {
    fixture.probes.push_back(testing::TemplateOf(testing::SecondImpression(random, finger, -6, 3)));
  }
  fixture.probes.push_back(testing::TemplateOf(testing::RandomFinger(random, 40)));
  Template empty{};
  fixture.probes.push_back(empty);
  Template crowded = testing::ModelTemplate(random);
  crowded[0] = 50;
  fixture.probes.push_back(crowded);
  return fixture;
}

const Fixture& Shared() {
  static const Fixture fixture = MakeFixture(2'600);
  return fixture;
}

std::unique_ptr<Gallery> GalleryOf(const Fixture& fixture, std::size_t count) {
  auto gallery = std::make_unique<Gallery>();
  EXPECT_EQ(
      gallery->Add(std::span<const uint8_t>(fixture.gallery.data(), count * kTemplateBufferBytes),
                   count),
      0);
  return gallery;
}

// The scores OruMatchNEx ranks, entry by entry.
std::vector<uint16_t> DirectScores(const Fixture& fixture, std::size_t count, const Template& probe,
                                   uint16_t rotation) {
  auto context = std::make_unique<MatcherContext>();
  std::vector<uint16_t> scores(count, 0);
  if (!PrepareReference(*context, Bytes(probe.data()))) return scores;
  for (std::size_t g = 0; g < count; ++g) {
    scores[g] = ScoreGalleryEntry(
        *context, Bytes(fixture.gallery.data() + g * kTemplateBufferBytes), rotation);
  }
  return scores;
}

TEST(Gallery, AnswersAsTheExportOnEveryThreadCount) {
  const Fixture& fixture = Shared();
  const auto gallery = GalleryOf(fixture, fixture.count);
  ASSERT_EQ(gallery->Count(), fixture.count);
  int matched = 0;
  for (const Template& probe : fixture.probes) {
    for (uint16_t rotation : {30, 180}) {
      const std::vector<uint16_t> scores = DirectScores(fixture, fixture.count, probe, rotation);
      const uint16_t best = *std::max_element(scores.begin(), scores.end());
      for (int16_t level : {0, 5, 9, 42}) {
        const int32_t expected = OruMatchNEx(probe.data(), fixture.gallery.data(),
                                             static_cast<uint32_t>(fixture.count), level, rotation);
        for (unsigned threads : {1u, 2u, 7u, 0u}) {
          const SearchResult result =
              gallery->Search(Bytes(probe.data()), level, rotation, threads);
          ASSERT_EQ(result.index, expected) << "level " << level << " threads " << threads;
          ASSERT_EQ(result.best_score, best) << "threads " << threads;
        }
        matched += expected >= 0;
      }
      std::vector<uint16_t> from_gallery(fixture.count);
      for (unsigned threads : {1u, 7u}) {
        const int64_t written =
            gallery->Scores(Bytes(probe.data()), rotation, threads, from_gallery);
        ASSERT_EQ(written, IsUsableTemplate(Bytes(probe.data()))
                               ? static_cast<int64_t>(fixture.count)
                               : Gallery::kUnusableProbe);
        ASSERT_EQ(from_gallery, scores) << "threads " << threads;
      }
    }
  }
  EXPECT_GT(matched, 10);  // the probes do find their fingers
}

TEST(Gallery, BestEntriesRankedByScoreThenIndex) {
  const Fixture& fixture = Shared();
  const auto gallery = GalleryOf(fixture, fixture.count);
  for (const Template& probe : fixture.probes) {
    const std::vector<uint16_t> scores = DirectScores(fixture, fixture.count, probe, 180);
    std::vector<RankedEntry> expected;
    for (std::size_t g = 0; g < scores.size(); ++g) {
      expected.push_back({static_cast<int64_t>(g), scores[g]});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const RankedEntry& a, const RankedEntry& b) { return a.score > b.score; });
    const bool usable = IsUsableTemplate(Bytes(probe.data()));
    for (std::size_t k : {std::size_t{1}, std::size_t{10}, std::size_t{300}, fixture.count + 5}) {
      for (unsigned threads : {1u, 2u, 7u}) {
        std::vector<RankedEntry> top(k, RankedEntry{-7, 7});
        const std::size_t found = gallery->SearchTop(Bytes(probe.data()), 180, threads, top);
        if (!usable) {
          ASSERT_EQ(found, 0u);
          continue;
        }
        ASSERT_EQ(found, std::min(k, fixture.count));
        for (std::size_t n = 0; n < found; ++n) {
          ASSERT_EQ(top[n].index, expected[n].index) << "k " << k << " rank " << n;
          ASSERT_EQ(top[n].score, expected[n].score) << "k " << k << " rank " << n;
        }
      }
    }
  }
}

TEST(Gallery, EmptyGalleryAndUnusableProbe) {
  Gallery empty;
  const Template& probe = Shared().probes.front();
  const SearchResult result = empty.Search(Bytes(probe.data()), 0, 180, 0);
  EXPECT_EQ(result.index, -1);
  EXPECT_EQ(result.best_score, 0);
  std::vector<RankedEntry> top(4);
  EXPECT_EQ(empty.SearchTop(Bytes(probe.data()), 180, 0, top), 0u);
  EXPECT_EQ(empty.Add(std::span<const uint8_t>(), 0), 0);
  EXPECT_EQ(empty.Count(), 0u);

  const auto gallery = GalleryOf(Shared(), 200);
  Template unusable = probe;
  unusable[0] = 0;
  const SearchResult none = gallery->Search(Bytes(unusable.data()), 0, 180, 2);
  EXPECT_EQ(none.index, -1);
  EXPECT_EQ(none.best_score, 0);
  std::vector<uint16_t> scores(201, 9);
  EXPECT_EQ(gallery->Scores(Bytes(unusable.data()), 180, 2, scores), Gallery::kUnusableProbe);
  EXPECT_TRUE(std::all_of(scores.begin(), scores.end() - 1, [](uint16_t s) { return s == 0; }));
  EXPECT_EQ(scores.back(), 9);  // nothing past the gallery's count
  // An output shorter than the gallery is refused untouched.
  std::vector<uint16_t> short_output(199, 9);
  EXPECT_EQ(gallery->Scores(Bytes(probe.data()), 180, 2, short_output), Gallery::kOutputTooShort);
  EXPECT_TRUE(
      std::all_of(short_output.begin(), short_output.end(), [](uint16_t s) { return s == 9; }));
  // A span too short for the count adds nothing.
  EXPECT_EQ(gallery->Add(std::span<const uint8_t>(Shared().gallery.data(), 300), 2), -2);
  EXPECT_EQ(gallery->Count(), 200u);
}

// The bound a search passes on: an entry can only matter by ranking above the kept one, with a
// higher score, or with an equal one at a lower index.
TEST(Gallery, RankKeysOrderByScoreThenIndexAndBoundWhatCannotRankHigher) {
  EXPECT_GT(RankKey(9, 500), RankKey(8, 0));
  EXPECT_GT(RankKey(9, 4), RankKey(9, 5));
  EXPECT_EQ(IndexOfKey(RankKey(7, 123'456'789)), 123'456'789u);
  EXPECT_EQ(ScoreOfKey(RankKey(65'535, 3)), 65'535);
  struct Case {
    uint64_t kept;
    std::size_t index;
    uint16_t not_above;
  };
  for (const Case& c :
       {Case{0, 5, 0}, Case{RankKey(0, 3), 5, 0}, Case{RankKey(40, 10), 11, 40},
        Case{RankKey(40, 10), 9, 39}, Case{RankKey(1, 10), 9, 0}, Case{RankKey(1, 10), 11, 1}}) {
    EXPECT_EQ(ScoreNotAbove(c.kept, c.index), c.not_above) << c.index;
  }
}

// Entries near the end of a search may be scored after later ones; equal best scores still go to
// the lowest index, whether the copies sit before that part, inside it, or both.
TEST(Gallery, EqualBestScoresGoToTheLowestIndexWhereverTheCopiesSit) {
  std::mt19937 random(5);
  const auto finger = testing::RandomFinger(random, 36);
  const Template best = testing::TemplateOf(testing::SecondImpression(random, finger, 4, 2));
  const Template probe = testing::TemplateOf(testing::SecondImpression(random, finger, -5, 3));
  constexpr std::size_t kEntries = 400;
  std::vector<uint8_t> others(kEntries * kTemplateBufferBytes);
  for (std::size_t g = 0; g < kEntries; ++g) {
    const Template other = testing::TemplateOf(testing::RandomFinger(random, 20 + g % 20));
    std::copy(other.begin(), other.end(), others.begin() + g * kTemplateBufferBytes);
  }
  const std::vector<std::vector<std::size_t>> placements = {
      {3, 390, 395}, {390, 395}, {398, 341}, {3}, {399}};
  for (const auto& copies : placements) {
    std::vector<uint8_t> entries = others;
    for (std::size_t g : copies) {
      std::copy(best.begin(), best.end(), entries.begin() + g * kTemplateBufferBytes);
    }
    Gallery gallery;
    ASSERT_EQ(gallery.Add(entries, kEntries), 0);
    const int32_t expected =
        OruMatchNEx(probe.data(), entries.data(), static_cast<uint32_t>(kEntries), 0, 180);
    ASSERT_EQ(expected, static_cast<int32_t>(*std::min_element(copies.begin(), copies.end())));
    for (unsigned threads : {1u, 2u, 3u, 7u, 0u}) {
      EXPECT_EQ(gallery.Search(Bytes(probe.data()), 0, 180, threads).index, expected)
          << "threads " << threads;
      std::vector<RankedEntry> top(copies.size());
      ASSERT_EQ(gallery.SearchTop(Bytes(probe.data()), 180, threads, top), copies.size());
      std::vector<std::size_t> ranked = copies;
      std::sort(ranked.begin(), ranked.end());
      for (std::size_t n = 0; n < ranked.size(); ++n) {
        EXPECT_EQ(top[n].index, static_cast<int64_t>(ranked[n])) << "threads " << threads;
      }
    }
  }
}

// Entries added in several calls are the entries of one call: indices continue.
TEST(Gallery, AddsAppend) {
  const Fixture& fixture = Shared();
  Gallery gallery;
  const std::size_t first = 1'500;
  EXPECT_EQ(gallery.Add(std::span<const uint8_t>(fixture.gallery.data(), first * 256), first), 0);
  EXPECT_EQ(gallery.Add(std::span<const uint8_t>(fixture.gallery.data() + first * 256,
                                                 (fixture.count - first) * 256),
                        fixture.count - first),
            static_cast<int64_t>(first));
  for (const Template& probe : fixture.probes) {
    EXPECT_EQ(gallery.Search(Bytes(probe.data()), 5, 180, 3).index,
              OruMatchNEx(probe.data(), fixture.gallery.data(),
                          static_cast<uint32_t>(fixture.count), 5, 180));
  }
}

TEST(Gallery, SearchesAllocateNothing) {
  const Fixture& fixture = Shared();
  const auto gallery = GalleryOf(fixture, fixture.count);
  const Template& probe = fixture.probes.front();
  std::vector<RankedEntry> top(10);
  std::vector<uint16_t> scores(fixture.count);
  for (unsigned threads : {1u, 4u}) {
    EXPECT_EQ(oru::test::AllocationsDuring([&] {
                gallery->Search(Bytes(probe.data()), 5, 180, threads);
                gallery->SearchTop(Bytes(probe.data()), 180, threads, top);
                gallery->Scores(Bytes(probe.data()), 180, threads, scores);
              }),
              0)
        << threads << " threads";
  }
}

// Several threads search one gallery while another adds to it: every answer is the answer over
// the entries before the add or over all of them, never a mixture.
TEST(Gallery, ConcurrentSearchesAndAdds) {
  const Fixture& fixture = Shared();
  const std::size_t before = 1'800;
  auto gallery = GalleryOf(fixture, before);
  struct Expected {
    SearchResult before, after;
  };
  std::vector<Expected> expected;
  {
    const auto full = GalleryOf(fixture, fixture.count);
    for (const Template& probe : fixture.probes) {
      expected.push_back({gallery->Search(Bytes(probe.data()), 5, 180, 1),
                          full->Search(Bytes(probe.data()), 5, 180, 1)});
    }
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        for (std::size_t p = 0; p < fixture.probes.size(); ++p) {
          const SearchResult result =
              gallery->Search(Bytes(fixture.probes[p].data()), 5, 180, 1 + (t + round) % 3);
          const auto same = [&result](const SearchResult& other) {
            return result.index == other.index && result.best_score == other.best_score;
          };
          if (!same(expected[p].before) && !same(expected[p].after)) ++wrong;
        }
      }
    });
  }
  gallery->Add(std::span<const uint8_t>(fixture.gallery.data() + before * 256,
                                        (fixture.count - before) * 256),
               fixture.count - before);
  for (std::thread& searcher : searchers) searcher.join();
  EXPECT_EQ(wrong, 0);
  for (std::size_t p = 0; p < fixture.probes.size(); ++p) {
    const SearchResult result = gallery->Search(Bytes(fixture.probes[p].data()), 5, 180, 2);
    EXPECT_EQ(result.index, expected[p].after.index);
  }
}

// Whichever allocation of an add fails, the add reports it and the gallery is as it was (or, when
// only a helper thread could not start, the add is whole): a fresh
// gallery (whose first add also starts its workers) and one that already has entries.
TEST(Gallery, OutOfMemoryWhileAddingLeavesTheGallery) {
  const Fixture& fixture = Shared();
  const Template& probe = fixture.probes[1];
  for (std::size_t before : {std::size_t{0}, std::size_t{700}}) {
    bool added = false;
    for (int nth = 1; nth < 200 && !added; ++nth) {
      auto gallery = std::make_unique<Gallery>();
      if (before > 0) gallery->Add(fixture.gallery, before);
      const SearchResult was = gallery->Search(Bytes(probe.data()), 0, 180, 2);
      int64_t first = 0;
      const bool failed = oru::test::FailingAllocation(nth, [&] {
        first = gallery->Add(std::span<const uint8_t>(fixture.gallery.data() + before * 256,
                                                      (fixture.count - before) * 256),
                             fixture.count - before);
      });
      // A failure may also only cost a worker thread; then the add is whole.
      if (first == -1) {
        ASSERT_TRUE(failed);
        ASSERT_EQ(gallery->Count(), before) << "allocation " << nth;
        const SearchResult now = gallery->Search(Bytes(probe.data()), 0, 180, 2);
        ASSERT_EQ(now.index, was.index);
        ASSERT_EQ(now.best_score, was.best_score);
      } else {
        ASSERT_EQ(first, static_cast<int64_t>(before)) << "allocation " << nth;
        ASSERT_EQ(gallery->Count(), fixture.count);
        ASSERT_EQ(gallery->Search(Bytes(probe.data()), 5, 180, 2).index,
                  OruMatchNEx(probe.data(), fixture.gallery.data(),
                              static_cast<uint32_t>(fixture.count), 5, 180));
      }
      added = !failed;
    }
    EXPECT_TRUE(added) << before;
  }
}

TEST(Gallery, AllowedCpusAndEntrySize) {
  EXPECT_GE(AllowedCpuCount(), 1u);
  EXPECT_LE(AllowedCpuCount(), std::max(std::thread::hardware_concurrency(), 1u));
  EXPECT_LE(Gallery::kEntryBytes, 2'048u);
}

}  // namespace
}  // namespace oru::match
