// The enrolment store on both back-ends: enrolment, listing, removal, searches, transfer to and
// from folders, concurrent writers and lost connections.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "match/gallery.h"
#include "match/matcher_context.h"
#include "store/enrolment_store.h"
#include "store/folder_transfer.h"
#include "store/store_search.h"
#include "tests/store/store_fixture.h"

namespace oru::store {
namespace {

using testing::Backend;
using testing::GeneratedFinger;
using testing::StoreLocation;

std::span<const uint8_t, kTemplateBytes> View(const Template& feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes);
}

Impression Make(const std::string& identity, int finger, int impression, uint32_t seed,
                int shift = 0) {
  return {identity, finger, impression, GeneratedFinger(seed).Impression(shift), "test"};
}

ErrorCode CodeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const StoreError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no StoreError";
  return ErrorCode::kDatabase;
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  StoreLocation location_{GetParam()};
  std::unique_ptr<EnrolmentStore> store_ = OpenStore(location_.url());
};

TEST_P(StoreTest, EnrolNumbersImpressionsAndKeepsEverythingGiven) {
  const std::vector<Impression> first = {Make("alice", 2, 0, 1), Make("alice", 2, 0, 2),
                                         Make("alice", 3, 0, 3)};
  EXPECT_EQ(store_->Enrol(first), (std::vector<int>{1, 2, 1}));
  const std::vector<Impression> second = {Make("alice", 2, 0, 4), Make("bob", 0, 7, 5)};
  EXPECT_EQ(store_->Enrol(second), (std::vector<int>{3, 7}));
  EXPECT_EQ(store_->Count(), 5);

  const std::vector<Record> records = store_->Records(std::nullopt);
  ASSERT_EQ(records.size(), 5u);
  const std::vector<std::tuple<std::string, int, int, uint32_t>> expected = {{"alice", 2, 1, 1},
                                                                             {"alice", 2, 2, 2},
                                                                             {"alice", 3, 1, 3},
                                                                             {"alice", 2, 3, 4},
                                                                             {"bob", 0, 7, 5}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [identity, finger, impression, seed] = expected[i];
    EXPECT_EQ(records[i].identity, identity) << i;
    EXPECT_EQ(records[i].finger, finger) << i;
    EXPECT_EQ(records[i].impression, impression) << i;
    EXPECT_EQ(records[i].feature, GeneratedFinger(seed).Impression(0)) << i;
    EXPECT_EQ(records[i].source, "test");
    EXPECT_EQ(records[i].enrolled_at.size(), 24u) << records[i].enrolled_at;  // ...T..:..:..Z
    if (i > 0) {
      EXPECT_LT(records[i - 1].id, records[i].id);
    }
  }
  EXPECT_EQ(store_->Records("bob").size(), 1u);
  const std::vector<IdentitySummary> identities = store_->Identities();
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities[0].identity, "alice");
  EXPECT_EQ(identities[0].templates, 4);
  EXPECT_EQ(identities[1].identity, "bob");
  EXPECT_EQ(store_->SchemaVersion(), kSchemaVersion);
}

TEST_P(StoreTest, BadInputLeavesNothingWrittenAndNamesTheImpression) {
  struct Case {
    const char* what;
    Impression bad;
  };
  Impression long_identity = Make(std::string(129, 'x'), 0, 0, 9);
  Impression no_minutiae = Make("carol", 0, 0, 9);
  no_minutiae.feature[0] = 0;
  Impression too_many = Make("carol", 0, 0, 9);
  too_many.feature[0] = 43;
  const std::vector<Case> cases = {
      {"empty identity", Make("", 0, 0, 9)},
      {"control character", Make("car\nol", 0, 0, 9)},
      {"identity too long", long_identity},
      {"finger above 10", Make("carol", 11, 0, 9)},
      {"finger below 0", Make("carol", -1, 0, 9)},
      {"negative impression", Make("carol", 0, -2, 9)},
      {"count byte 0", no_minutiae},
      {"count byte 43", too_many},
  };
  for (const Case& test : cases) {
    const std::vector<Impression> batch = {Make("carol", 0, 0, 8), test.bad,
                                           Make("carol", 0, 0, 10)};
    try {
      store_->Enrol(batch);
      ADD_FAILURE() << test.what << ": accepted";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.code(), ErrorCode::kBadInput) << test.what;
      EXPECT_NE(std::string(error.what()).find("impression 2"), std::string::npos) << error.what();
    }
    EXPECT_EQ(store_->Count(), 0) << test.what;
  }
}

TEST_P(StoreTest, AnImpressionEnrolledTwiceFailsTheWholeEnrolment) {
  store_->Enrol(std::vector<Impression>{Make("dave", 1, 1, 1)});
  const std::vector<Impression> batch = {Make("erin", 1, 0, 2), Make("dave", 1, 1, 3)};
  EXPECT_EQ(CodeOf([&] { store_->Enrol(batch); }), ErrorCode::kDuplicate);
  EXPECT_EQ(store_->Count(), 1);
  EXPECT_TRUE(store_->Records("erin").empty());
}

TEST_P(StoreTest, RemoveTakesOneIdentityOnly) {
  store_->Enrol(std::vector<Impression>{Make("frank", 0, 0, 1), Make("frank", 1, 0, 2),
                                        Make("grace", 0, 0, 3)});
  EXPECT_EQ(store_->Remove("frank"), 2);
  EXPECT_EQ(store_->Remove("frank"), 0);
  EXPECT_EQ(store_->Remove("nobody"), 0);
  ASSERT_EQ(store_->Count(), 1);
  EXPECT_EQ(store_->Records(std::nullopt)[0].identity, "grace");
}

TEST_P(StoreTest, EnrolmentsSurviveReopening) {
  store_->Enrol(std::vector<Impression>{Make("heidi", 4, 0, 1)});
  store_.reset();
  const std::unique_ptr<EnrolmentStore> reopened = OpenStore(location_.url());
  EXPECT_EQ(reopened->Count(), 1);
  EXPECT_EQ(reopened->Records("heidi").at(0).feature, GeneratedFinger(1).Impression(0));
}

TEST_P(StoreTest, IdentifyAnswersAsAGalleryOfTheRecordsInIdOrder) {
  std::vector<Impression> impressions;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    impressions.push_back(
        Make("person-" + std::to_string(seed % 20), static_cast<int>(seed / 20), 0, seed));
  }
  store_->Enrol(impressions);
  store_->Remove("person-3");

  const GallerySource source = ReadGallerySource(*store_);
  const std::vector<Record> records = store_->Records(std::nullopt);
  ASSERT_EQ(source.keys.size(), records.size());
  ASSERT_EQ(source.templates.size(), records.size() * kTemplateBufferBytes);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(source.keys[i],
              (RecordKey{records[i].identity, records[i].finger, records[i].impression}));
    EXPECT_TRUE(std::equal(records[i].feature.begin(), records[i].feature.end(),
                           source.templates.begin() + static_cast<std::ptrdiff_t>(i * 256)));
  }

  match::Gallery plain;
  plain.Add(source.templates, source.keys.size(), 1);
  const StoreGallery gallery(*store_, 2);
  ASSERT_EQ(gallery.Count(), records.size());
  for (const uint32_t seed : {7u, 23u, 3u, 100u}) {
    const Template probe = GeneratedFinger(seed).Impression(2);
    const match::SearchResult expected = plain.Search(View(probe), 5, 180, 1);
    const IdentifyAnswer answer = gallery.Identify(View(probe), {.level = 5, .top = 3});
    EXPECT_EQ(answer.best_score, expected.best_score) << seed;
    EXPECT_EQ(answer.threshold, match::LevelThreshold(5));
    ASSERT_EQ(answer.match.has_value(), expected.index >= 0) << seed;
    ASSERT_EQ(answer.top.size(), 3u);
    EXPECT_EQ(answer.top[0].score, answer.best_score);
    EXPECT_GE(answer.top[1].score, answer.top[2].score);
    if (expected.index >= 0) {
      EXPECT_EQ(answer.match->key, source.keys[static_cast<std::size_t>(expected.index)]);
      EXPECT_EQ(answer.top[0].key, answer.match->key);
    }
    const IdentifyAnswer plain_answer = gallery.Identify(View(probe), {.level = 5});
    EXPECT_EQ(plain_answer.best_score, answer.best_score);
    EXPECT_TRUE(plain_answer.top.empty());
  }
  // Genuine impressions of enrolled fingers are found; the removed identity is not.
  const IdentifyAnswer found = gallery.Identify(View(GeneratedFinger(27).Impression(2)), {});
  ASSERT_TRUE(found.match.has_value());
  EXPECT_EQ(found.match->key, (RecordKey{"person-7", 1, 1}));
  const IdentifyAnswer removed = gallery.Identify(View(GeneratedFinger(3).Impression(2)), {});
  EXPECT_FALSE(removed.match.has_value());
}

TEST_P(StoreTest, VerifyTakesTheBestOfTheIdentitysTemplates) {
  store_->Enrol(std::vector<Impression>{Make("ivan", 0, 0, 11), Make("ivan", 1, 0, 12),
                                        Make("judy", 0, 0, 13)});
  const Template probe = GeneratedFinger(12).Impression(3);
  const VerifyAnswer genuine = Verify(*store_, "ivan", View(probe));
  ASSERT_TRUE(genuine.best.has_value());
  EXPECT_EQ(genuine.compared, 2u);
  EXPECT_EQ(genuine.best->key, (RecordKey{"ivan", 1, 1}));
  auto context = std::make_unique<match::MatcherContext>();
  ASSERT_TRUE(match::PrepareReference(*context, View(probe)));
  const Template enrolled = GeneratedFinger(12).Impression(0);
  EXPECT_EQ(genuine.best->score,
            match::ScoreCandidate(*context, View(enrolled), 180, match::ScoreMode::kFull));
  EXPECT_TRUE(genuine.matched);

  const VerifyAnswer impostor = Verify(*store_, "judy", View(probe));
  EXPECT_FALSE(impostor.matched);
  const VerifyAnswer unknown = Verify(*store_, "mallory", View(probe));
  EXPECT_FALSE(unknown.best.has_value());
  EXPECT_EQ(unknown.compared, 0u);
  EXPECT_FALSE(unknown.matched);
}

TEST_P(StoreTest, ExportAndImportGiveBackTheRecords) {
  store_->Enrol(std::vector<Impression>{Make("../etc/passwd", 2, 0, 1), Make("a_b c", 10, 0, 2),
                                        Make("a_b c", 10, 0, 3)});
  for (const ExportFormat format : {ExportFormat::kTemplate, ExportFormat::kIso}) {
    const std::filesystem::path folder =
        location_.folder() / (format == ExportFormat::kIso ? "iso" : "tpl");
    EXPECT_EQ(ExportRecords(*store_, folder, format, false), 3u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              3);
    EXPECT_EQ(CodeOf([&] { ExportRecords(*store_, folder, format, false); }), ErrorCode::kBadInput);
    StoreLocation copy(GetParam());
    const std::unique_ptr<EnrolmentStore> imported = OpenStore(copy.url());
    EXPECT_EQ(ImportRecords(*imported, folder), 3u);
    std::vector<Record> before = store_->Records(std::nullopt);
    std::vector<Record> after = imported->Records(std::nullopt);
    const auto by_key = [](const Record& a, const Record& b) {
      return std::tie(a.identity, a.finger, a.impression) <
             std::tie(b.identity, b.finger, b.impression);
    };
    std::sort(before.begin(), before.end(), by_key);
    std::sort(after.begin(), after.end(), by_key);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].identity, before[i].identity);
      EXPECT_EQ(after[i].finger, before[i].finger);
      EXPECT_EQ(after[i].impression, before[i].impression);
      if (format == ExportFormat::kTemplate) {
        EXPECT_EQ(after[i].feature, before[i].feature);
      } else {
        // The record's minutiae come back as the same finger.
        auto context = std::make_unique<match::MatcherContext>();
        ASSERT_TRUE(match::PrepareReference(*context, View(before[i].feature)));
        EXPECT_GE(
            match::ScoreCandidate(*context, View(after[i].feature), 180, match::ScoreMode::kFull),
            match::LevelThreshold(9));
      }
    }
  }
}

TEST_P(StoreTest, ImportRefusesAFolderWithABadFileAndWritesNothing) {
  const std::filesystem::path folder = location_.folder() / "in";
  store_->Enrol(std::vector<Impression>{Make("kim", 0, 0, 1), Make("kim", 0, 0, 2)});
  ExportRecords(*store_, folder, ExportFormat::kTemplate, false);
  std::ofstream(folder / "zed_0_1.tpl", std::ios::binary) << "short";
  StoreLocation copy(GetParam());
  const std::unique_ptr<EnrolmentStore> imported = OpenStore(copy.url());
  try {
    ImportRecords(*imported, folder);
    ADD_FAILURE() << "accepted";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kBadInput);
    EXPECT_NE(std::string(error.what()).find("zed_0_1.tpl"), std::string::npos) << error.what();
  }
  EXPECT_EQ(imported->Count(), 0);
}

// Two processes enrol at once, each identity in its own transaction, and both also add
// impressions to one shared identity: every impression arrives, numbered without gaps.
TEST_P(StoreTest, TwoProcessesEnrollingAtOnceLoseNothing) {
  constexpr int kPerProcess = 60;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        StoreOptions options;
        options.lock_timeout = std::chrono::seconds(30);
        const std::unique_ptr<EnrolmentStore> store = OpenStore(location_.url(), options);
        for (int i = 0; i < kPerProcess; ++i) {
          const auto seed = static_cast<uint32_t>(process * 1000 + i);
          const std::string identity = std::to_string(process * 1000 + i);
          store->Enrol(
              std::vector<Impression>{Make(identity, 0, 0, seed), Make("shared", 1, 0, seed)});
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "child %d: %s\n", process, error.what());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(store_->Count(), 4 * kPerProcess);
  std::set<int> numbers;
  for (const Record& record : store_->Records("shared")) numbers.insert(record.impression);
  ASSERT_EQ(numbers.size(), 2u * kPerProcess);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 2 * kPerProcess);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::BackendName);

TEST(StoreUrl, PasswordsNeverReachMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://user:secret@host/db", "postgresql://user:***@host/db"},
      {"postgresql://user@host/db", "postgresql://user@host/db"},
      {"postgresql:///db?host=/tmp&password=secret&user=x",
       "postgresql:///db?host=/tmp&password=***&user=x"},
      {"postgres://u:p%40ss@h:5432/db?sslmode=require",
       "postgres://u:***@h:5432/db?sslmode=require"},
      {"store.sqlite", "store.sqlite"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(RedactedUrl(url), redacted) << url;
  try {
    OpenStore("postgresql://someone:hunter2@/nodb?host=/nonexistent-socket-folder");
    ADD_FAILURE() << "connected";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kCannotOpen);
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
  }
}

TEST(StoreUrl, UnknownKindsAreRefused) {
  for (const char* url : {"", "sqlite:", "mysql://host/db"}) {
    EXPECT_EQ(CodeOf([&] { OpenStore(url); }), ErrorCode::kBadUrl) << url;
  }
}

TEST(RecordFileNames, IdentitiesCannotLeaveTheFolder) {
  const std::vector<std::pair<RecordKey, std::string>> cases = {
      {{"alice", 2, 1}, "alice_2_1.tpl"},
      {{"../up", 0, 3}, "%2E%2E%2Fup_0_3.tpl"},
      {{"a_b", 10, 12}, "a%5Fb_10_12.tpl"},
      {{"é", 1, 1}, "%C3%A9_1_1.tpl"},
  };
  for (const auto& [key, name] : cases) {
    EXPECT_EQ(RecordFileName(key, ExportFormat::kTemplate), name);
    const std::string stem = name.substr(0, name.size() - 4);
    EXPECT_EQ(ParseRecordFileName(stem), std::optional<RecordKey>(key)) << name;
  }
  for (const char* stem :
       {"alice", "alice_1", "_1_2", "al/ce_1_2", "a%2_1_2", "a%ZZ_1_2", "alice_x_2", "alice_1_"}) {
    EXPECT_FALSE(ParseRecordFileName(stem).has_value()) << stem;
  }
}

}  // namespace
}  // namespace oru::store
