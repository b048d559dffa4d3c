// Caller-owned contexts: the exports' answers, byte for byte, from one thread and from eight at
// once; clear results for bad arguments; no heap allocation once a context exists.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "api/OruScanner.h"
#include "api/oru_context.h"
#include "api/oru_extras.h"
#include "base/image_geometry.h"
#include "match/matcher_context.h"
#include "support/allocation_counter.h"
#include "support/ridge_pattern.h"

namespace oru {
namespace {

constexpr int kThreads = 8;
constexpr int kLevel = 5;
constexpr int32_t kRotation = 180;

struct ContextDeleter {
  void operator()(OruContext* context) const { OruContextFree(context); }
};
using ContextHandle = std::unique_ptr<OruContext, ContextDeleter>;

struct Request {
  uint32_t copy_mode;
  uint32_t mark_flag;
  int32_t scale_percent;
};
constexpr Request kRequests[] = {{0, 0, 100}, {1, 1, 100}, {1, 0, 80}};
constexpr std::size_t kRequestCount = std::size(kRequests);

struct Extraction {
  int32_t result;
  std::vector<uint8_t> feature;  // 256 bytes; byte 255 stays as the caller filled it
  std::vector<uint8_t> image;
};

// What the exports answer, one call after another on this thread.
struct Answers {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::array<Extraction, kRequestCount>> extractions;
  std::vector<uint8_t> gallery;                   // the first request's templates, stride 256
  std::vector<std::vector<int32_t>> full, quick;  // [probe][candidate]
  std::vector<int32_t> decisions;                 // OruMatch, [probe * count + candidate]
  std::vector<int32_t> searches;                  // OruMatchNEx over the gallery, per probe
  int count() const { return static_cast<int>(frames.size()); }
};

Extraction ExtractWith(const Request& request, const auto& extract) {
  Extraction out{0, std::vector<uint8_t>(256, 0xA5), std::vector<uint8_t>(kImageBytes, 0x5A)};
  out.result = extract(out.feature.data(), out.image.data(), request);
  return out;
}

const Answers& ExportAnswers() {
  static const Answers answers = [] {
    Answers made;
    // Four ridge patterns with nine placed minutiae each, each also shifted and turned: cheap to
    // make, so that the test stays quick under ThreadSanitizer.
    const double centres[][2] = {{128, -260}, {-150, 400}, {420, 150}, {128, 560}};
    for (int p = 0; p < 4; ++p) {
      test::RidgePattern pattern;
      pattern.centre_x = centres[p][0];
      pattern.centre_y = centres[p][1];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          pattern.points.push_back(
              {60.0 + 65 * i + 7 * p, 60.0 + 80 * j + 11 * p, (i + j + p) % 2 == 0 ? 1 : -1});
        }
      }
      made.frames.push_back(test::RenderRidgePattern(pattern));
      pattern.rotation = (p % 2 == 0 ? 7.0 : -5.0) * std::numbers::pi / 180.0;
      pattern.shift_x = 8;
      pattern.shift_y = -6;
      made.frames.push_back(test::RenderRidgePattern(pattern));
    }
    for (const std::vector<uint8_t>& frame : made.frames) {
      std::array<Extraction, kRequestCount> extractions;
      for (std::size_t r = 0; r < kRequestCount; ++r) {
        extractions[r] = ExtractWith(
            kRequests[r], [&](uint8_t* feature, uint8_t* image, const Request& request) {
              return OruProcess(frame.data(), feature, image, request.copy_mode, request.mark_flag,
                                request.scale_percent);
            });
      }
      made.gallery.insert(made.gallery.end(), extractions[0].feature.begin(),
                          extractions[0].feature.end());
      made.extractions.push_back(std::move(extractions));
    }
    const auto entry = [&](int k) { return made.gallery.data() + 256 * k; };
    for (int p = 0; p < made.count(); ++p) {
      made.full.emplace_back();
      made.quick.emplace_back();
      for (int c = 0; c < made.count(); ++c) {
        made.full.back().push_back(OruScoreTemplates(entry(p), entry(c), kRotation, 0));
        made.quick.back().push_back(OruScoreTemplates(entry(p), entry(c), kRotation, 1));
        made.decisions.push_back(OruMatch(entry(p), entry(c), kLevel, kRotation));
      }
      made.searches.push_back(
          OruMatchNEx(entry(p), made.gallery.data(), made.count(), kLevel, kRotation));
    }
    return made;
  }();
  return answers;
}

// Everything the exports answered, asked again of `context`, starting at item `first` so that
// threads run different items at the same moment. Returns the number of answers that differ.
int Disagreements(OruContext* context, const Answers& answers, int first) {
  int differing = 0;
  const int count = answers.count();
  const int threshold = match::LevelThreshold(kLevel);
  for (int step = 0; step < count; ++step) {
    const int k = (first + step) % count;
    for (std::size_t r = 0; r < kRequestCount; ++r) {
      const Extraction got =
          ExtractWith(kRequests[r], [&](uint8_t* feature, uint8_t* image, const Request& request) {
            return OruContextExtract(context, answers.frames[k].data(), feature, image,
                                     request.copy_mode, request.mark_flag, request.scale_percent);
          });
      const Extraction& expected = answers.extractions[k][r];
      differing += got.result != expected.result;
      differing += got.feature != expected.feature;
      differing += got.image != expected.image;
    }
    if (OruContextPrepare(context, answers.gallery.data() + 256 * k) != 0) ++differing;
    std::vector<uint16_t> ranked(count);
    OruContextScoreGallery(context, answers.gallery.data(), count, kRotation, ranked.data());
    int best = 0;
    for (int c = 0; c < count; ++c) {
      const uint8_t* candidate = answers.gallery.data() + 256 * c;
      const int32_t full = OruContextScore(context, candidate, kRotation, ORU_SCORE_FULL);
      differing += full != answers.full[k][c];
      differing +=
          OruContextScore(context, candidate, kRotation, ORU_SCORE_QUICK) != answers.quick[k][c];
      differing += OruContextScore(context, candidate, kRotation, ORU_SCORE_RANKED) != ranked[c];
      differing += (full >= threshold ? 0 : 1) != answers.decisions[k * count + c];
      if (ranked[c] > ranked[best]) best = c;
    }
    differing += (ranked[best] >= threshold ? best : -1) != answers.searches[k];
  }
  return differing;
}

TEST(Contexts, TheFixtureHoldsMatchesAndNonMatches) {
  const Answers& answers = ExportAnswers();
  int matches = 0;
  for (const int32_t decision : answers.decisions) matches += decision == 0;
  const int pairs = answers.count() * answers.count();
  EXPECT_GT(matches, answers.count()) << "each template and its second impression";
  EXPECT_LT(matches, pairs / 2);
  for (const auto& extractions : answers.extractions) EXPECT_EQ(extractions[0].result, 0);
}

TEST(Contexts, OneContextAnswersAsTheExports) {
  ContextHandle context(OruContextCreate());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Disagreements(context.get(), ExportAnswers(), 0), 0);
}

TEST(Contexts, EightThreadsWithTheirOwnContextsAnswerAsOneThreadDoes) {
  const Answers& answers = ExportAnswers();
  std::array<int, kThreads> differing{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&answers, &differing, t] {
      ContextHandle context(OruContextCreate());
      differing[t] = context == nullptr ? -1 : Disagreements(context.get(), answers, t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differing[t], 0) << "thread " << t;
}

TEST(Contexts, EightThreadsScoreAgainstOnePreparedContext) {
  const Answers& answers = ExportAnswers();
  ContextHandle shared(OruContextCreate());
  ASSERT_NE(shared, nullptr);
  const int probe = 2;
  ASSERT_EQ(OruContextPrepare(shared.get(), answers.gallery.data() + 256 * probe), 0);
  std::array<int, kThreads> differing{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int step = 0; step < answers.count(); ++step) {
        const int c = (t + step) % answers.count();
        const uint8_t* candidate = answers.gallery.data() + 256 * c;
        differing[t] += OruContextScore(shared.get(), candidate, kRotation, ORU_SCORE_FULL) !=
                        answers.full[probe][c];
        differing[t] += OruContextScore(shared.get(), candidate, kRotation, ORU_SCORE_QUICK) !=
                        answers.quick[probe][c];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differing[t], 0) << "thread " << t;
}

TEST(Contexts, BadArgumentsAndUnpreparedReferences) {
  ContextHandle context(OruContextCreate());
  ASSERT_NE(context, nullptr);
  const Answers& answers = ExportAnswers();
  const uint8_t* usable = answers.gallery.data();
  const std::vector<uint8_t>& frame = answers.frames[0];
  std::array<uint8_t, 256> feature{};
  std::array<uint8_t, 256> unusable{};  // count byte 0
  std::array<uint16_t, 3> scores{};

  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  const Case cases[] = {
      {"extract, null context",
       OruContextExtract(nullptr, frame.data(), feature.data(), nullptr, 0, 0, 100), -2},
      {"extract, null image",
       OruContextExtract(context.get(), nullptr, feature.data(), nullptr, 0, 0, 100), -2},
      {"extract, null feature",
       OruContextExtract(context.get(), frame.data(), nullptr, nullptr, 0, 0, 100), -2},
      {"prepare, null context", OruContextPrepare(nullptr, usable), -2},
      {"prepare, null reference", OruContextPrepare(context.get(), nullptr), -2},
      {"score, nothing prepared yet", OruContextScore(context.get(), usable, 180, 0), 0},
      {"score gallery, nothing prepared yet",
       OruContextScoreGallery(context.get(), usable, 1, 180, scores.data()), -1},
      {"prepare, usable", OruContextPrepare(context.get(), usable), 0},
      {"score, another mode", OruContextScore(context.get(), usable, 180, 3), -1},
      {"score, negative mode", OruContextScore(context.get(), usable, 180, -1), -1},
      {"score, null candidate", OruContextScore(context.get(), nullptr, 180, 0), -2},
      {"score, null context", OruContextScore(nullptr, usable, 180, 0), -2},
      {"score, unusable candidate", OruContextScore(context.get(), unusable.data(), 180, 0), 0},
      {"score gallery, null scores", OruContextScoreGallery(context.get(), usable, 1, 180, nullptr),
       -2},
      {"score gallery, null gallery",
       OruContextScoreGallery(context.get(), nullptr, 1, 180, scores.data()), -2},
      {"prepare, unusable", OruContextPrepare(context.get(), unusable.data()), -1},
      {"score after an unusable reference", OruContextScore(context.get(), usable, 180, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  scores.fill(9);
  EXPECT_EQ(OruContextScoreGallery(context.get(), usable, 3, 180, scores.data()), -1);
  EXPECT_EQ(scores, (std::array<uint16_t, 3>{0, 0, 0})) << "every score 0 without a reference";
  OruContextFree(nullptr);
}

TEST(Contexts, ExtractionAndScoringAllocateNothing) {
  ContextHandle context(OruContextCreate());
  ASSERT_NE(context, nullptr);
  const Answers& answers = ExportAnswers();
  std::array<uint8_t, 256> feature{};
  std::vector<uint8_t> image(kImageBytes);
  std::vector<uint16_t> scores(answers.count());
  EXPECT_EQ(test::AllocationsDuring([&] {
              OruContextExtract(context.get(), answers.frames[1].data(), feature.data(),
                                image.data(), 1, 1, 100);
              OruContextPrepare(context.get(), feature.data());
              OruContextScore(context.get(), answers.gallery.data(), 180, ORU_SCORE_FULL);
              OruContextScore(context.get(), answers.gallery.data(), 180, ORU_SCORE_RANKED);
              OruContextScoreGallery(context.get(), answers.gallery.data(), answers.count(), 180,
                                     scores.data());
            }),
            0);
}

}  // namespace
}  // namespace oru
