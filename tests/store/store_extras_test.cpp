// The store's C calls (api/oru_store.h) as a C caller meets them: codes, messages per thread,
// record snapshots and searches, over an SQLite store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/oru_store.h"
#include "bench/generated_fingers.h"

namespace {

namespace fs = std::filesystem;

// Returns one 256-byte template per seed, end to end in the order given, as the C calls take them.
// The same seed gives the same bytes, so a test can enrol a template and later search with it. The
// number of minutiae follows from the seed: seed 9 asks for 32 + 9 % 8 = 33.
std::vector<uint8_t> Templates(std::initializer_list<uint32_t> seeds) {
  std::vector<uint8_t> bytes;
  for (const uint32_t seed : seeds) {
    std::mt19937 random(seed);
    const oru::bench::Template feature =
        oru::bench::Encode(oru::bench::RandomFinger(random, 32 + static_cast<int>(seed % 8)));
    bytes.insert(bytes.end(), feature.begin(), feature.end());
  }
  return bytes;
}

// GoogleTest makes a new object for each test, so each has its own folder and an empty store.
class StoreExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "oru-store-extras-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer and the
    // folder name is read only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_EQ(OruStoreOpen((folder_ / "store.sqlite").c_str(), 1000, &store_), ORU_STORE_OK)
        << OruStoreLastError();
  }
  void TearDown() override {
    // The store is closed first, so its database is no longer open when the folder is removed.
    OruStoreClose(store_);
    fs::remove_all(folder_);
  }
  fs::path folder_;
  OruStore* store_ = nullptr;
};

TEST_F(StoreExtras, RefusedArgumentsGiveTheirCodeAndAMessage) {
  const std::vector<uint8_t> one = Templates({1});
  OruStore* opened = nullptr;
  int64_t count = 0;
  OruStoreRecords* records = nullptr;
  OruStoreCandidate candidate{};
  // Each call spoils one argument and keeps the others usable, so the code it returns can be put
  // down to that argument.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> cases = {
      {"open without a place for the handle", [] { return OruStoreOpen("x.sqlite", 0, nullptr); }},
      {"enrol into no store",
       [&] { return OruStoreEnrol(nullptr, "a", 0, one.data(), 1, nullptr, nullptr, nullptr); }},
      {"enrol without an identity",
       [&] { return OruStoreEnrol(store_, nullptr, 0, one.data(), 1, nullptr, nullptr, nullptr); }},
      {"enrol without templates",
       [&] { return OruStoreEnrol(store_, "a", 0, nullptr, 1, nullptr, nullptr, nullptr); }},
      {"count without a place", [&] { return OruStoreCount(store_, nullptr); }},
      {"records without a place", [&] { return OruStoreReadRecords(store_, nullptr, nullptr); }},
      {"identify without a probe",
       [&] {
         return OruStoreIdentify(store_, nullptr, 5, 180, 0, &candidate, nullptr, 0, nullptr,
                                 nullptr);
       }},
      {"identify with rotation 181",
       [&] {
         // 180 is accepted in the searches further down, so 181 is the first value past the limit.
         return OruStoreIdentify(store_, one.data(), 5, 181, 0, &candidate, nullptr, 0, nullptr,
                                 nullptr);
       }},
      {"export in format 2",
       [&] { return OruStoreExport(store_, folder_.c_str(), 2, 0, nullptr); }},
  };
  for (const auto& [what, call] : cases) {
    EXPECT_EQ(call(), ORU_STORE_BAD_ARGUMENT) << what;
    EXPECT_STRNE(OruStoreLastError(), "") << what;
  }
  EXPECT_EQ(OruStoreOpen("mysql://host/db", 0, &opened), ORU_STORE_BAD_URL);
  // A refused open must leave the caller's handle null.
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(OruStoreCount(store_, &count), ORU_STORE_OK);
  // The calls before left messages; a call that succeeds clears them, so the text always belongs
  // to the latest call on this thread.
  EXPECT_STREQ(OruStoreLastError(), "");
  EXPECT_EQ(records, nullptr);
}

TEST_F(StoreExtras, AnEnrolmentIsAllOrNothingAndItsMessageStaysOnItsThread) {
  std::vector<uint8_t> batch = Templates({1, 2, 3});
  // Offset 2 * 256 = 512 is the first byte of the third template; the two before it stay valid.
  batch[2 * 256] = 0;  // the third holds no minutiae
  EXPECT_EQ(OruStoreEnrol(store_, "alice", 1, batch.data(), 3, nullptr, "c", nullptr),
            ORU_STORE_BAD_INPUT);
  // Copied into a string because the next call on this thread replaces the message.
  const std::string message = OruStoreLastError();
  // The message counts impressions from 1, so index 2 is named as 3.
  EXPECT_NE(message.find("impression 3"), std::string::npos) << message;
  std::string other_thread = "unset";
  // Joined in the same statement, so the new thread has finished writing before the string is
  // read. It has made no failing call and must see an empty message.
  std::thread([&] { other_thread = OruStoreLastError(); }).join();
  EXPECT_EQ(other_thread, "");
  int64_t count = -1;
  ASSERT_EQ(OruStoreCount(store_, &count), ORU_STORE_OK);
  // The first two impressions were good, yet neither may remain once the third is refused.
  EXPECT_EQ(count, 0);

  const std::vector<uint8_t> good = Templates({1, 2});
  int32_t numbers[2] = {};
  // A 0 lets the store choose the number, which is 1 for a finger with no impressions yet; 7 is
  // taken as given.
  const int32_t given[2] = {0, 7};
  ASSERT_EQ(OruStoreEnrol(store_, "alice", 1, good.data(), 2, given, "c", numbers), ORU_STORE_OK);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 7);
  // `given + 1` points at the 7, which this identity and finger already have, so the store must
  // refuse it.
  EXPECT_EQ(OruStoreEnrol(store_, "alice", 1, good.data(), 1, given + 1, "c", nullptr),
            ORU_STORE_DUPLICATE);
}

TEST_F(StoreExtras, RecordSnapshotsHoldEveryField) {
  const std::vector<uint8_t> templates = Templates({4, 5, 6});
  ASSERT_EQ(OruStoreEnrol(store_, "bob", 2, templates.data(), 2, nullptr, "scan", nullptr),
            ORU_STORE_OK);
  // Offset 512 is the third template; the null source is later read back as empty text.
  ASSERT_EQ(OruStoreEnrol(store_, "carol", 0, templates.data() + 512, 1, nullptr, nullptr, nullptr),
            ORU_STORE_OK);
  // Both ways of reading must give the same records in the order of enrolment; they differ only in
  // the sources, checked last.
  for (const bool gallery : {false, true}) {
    OruStoreRecords* records = nullptr;
    ASSERT_EQ(gallery ? OruStoreReadGallerySource(store_, &records)
                      : OruStoreReadRecords(store_, nullptr, &records),
              ORU_STORE_OK);
    ASSERT_EQ(OruStoreRecordsCount(records), 3u);
    int32_t fingers[3], impressions[3];
    ASSERT_EQ(OruStoreRecordsNumbers(records, nullptr, fingers, impressions), ORU_STORE_OK);
    EXPECT_EQ(std::vector<int32_t>(fingers, fingers + 3), (std::vector<int32_t>{2, 2, 0}));
    EXPECT_EQ(std::vector<int32_t>(impressions, impressions + 3), (std::vector<int32_t>{1, 2, 1}));
    std::vector<uint8_t> copied(3 * 256);
    // A buffer one byte short is refused; the full 768 bytes are then accepted.
    EXPECT_EQ(OruStoreRecordsTemplates(records, copied.data(), copied.size() - 1),
              ORU_STORE_TOO_SHORT);
    ASSERT_EQ(OruStoreRecordsTemplates(records, copied.data(), copied.size()), ORU_STORE_OK);
    EXPECT_EQ(copied, templates);
    uint64_t needed = 0;
    // With no buffer the call only reports the size needed, ends included, so the caller can
    // allocate and ask again.
    ASSERT_EQ(OruStoreRecordsText(records, 0, nullptr, 0, &needed), ORU_STORE_OK);
    std::string identities(needed, '?');
    EXPECT_EQ(OruStoreRecordsText(records, 0, identities.data(), needed - 1, nullptr),
              ORU_STORE_TOO_SHORT);
    ASSERT_EQ(OruStoreRecordsText(records, 0, identities.data(), needed, nullptr), ORU_STORE_OK);
    // The length is given because the text contains zero bytes, at which a plain literal would
    // stop: 4 + 4 + 6 = 14.
    EXPECT_EQ(identities, std::string("bob\0bob\0carol\0", 14));
    ASSERT_EQ(OruStoreRecordsText(records, 2, nullptr, 0, &needed), ORU_STORE_OK);
    // In full that is 5 + 5 + 1 = 11 bytes; the gallery snapshot leaves the sources empty, so only
    // the three ends remain.
    EXPECT_EQ(needed, gallery ? 3u : 11u);  // "scan", "scan", "" and their ends
    OruStoreRecordsFree(records);
  }
}

TEST_F(StoreExtras, IdentifyAndVerifyAnswerWithIdentities) {
  const std::vector<uint8_t> templates = Templates({7, 8, 9});
  ASSERT_EQ(OruStoreEnrol(store_, "dave", 3, templates.data(), 1, nullptr, nullptr, nullptr),
            ORU_STORE_OK);
  ASSERT_EQ(OruStoreEnrol(store_, "erin", 4, templates.data() + 256, 1, nullptr, nullptr, nullptr),
            ORU_STORE_OK);
  OruStoreCandidate match{}, top[3]{};
  int32_t threshold = 0;
  uint32_t written = 0;
  // The probe is the template enrolled for "erin", so the call returns 1. There is room for three
  // candidates, but the store holds two records and `written` says 2.
  EXPECT_EQ(OruStoreIdentify(store_, templates.data() + 256, 5, 180, 2, &match, &threshold, 3, top,
                             &written),
            1);
  EXPECT_STREQ(match.identity, "erin");
  EXPECT_EQ(match.finger, 4);
  EXPECT_EQ(threshold, 50);
  ASSERT_EQ(written, 2u);
  EXPECT_STREQ(top[0].identity, "erin");
  EXPECT_EQ(top[0].score, match.score);
  // The third template was not enrolled: the call returns 0 and resets `match`, which still held
  // "erin", to an empty identity and finger -1.
  EXPECT_EQ(OruStoreIdentify(store_, templates.data() + 512, 5, 180, 2, &match, nullptr, 0, nullptr,
                             nullptr),
            0);
  EXPECT_STREQ(match.identity, "");
  EXPECT_EQ(match.finger, -1);

  OruStoreCandidate best{};
  EXPECT_EQ(OruStoreVerify(store_, "dave", templates.data(), 5, 180, &best, &threshold), 1);
  EXPECT_EQ(best.finger, 3);
  // The template of "erin" against "dave" is an answer of no match, 0; an identity that is not
  // enrolled, as below, is an error code instead.
  EXPECT_EQ(OruStoreVerify(store_, "dave", templates.data() + 256, 5, 180, &best, &threshold), 0);
  EXPECT_EQ(OruStoreVerify(store_, "frank", templates.data(), 5, 180, &best, &threshold),
            ORU_STORE_NOT_FOUND);
}

}  // namespace
