// What only the SQLite back-end meets: files of other kinds, older and newer schemas, a writer
// holding the lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "store/enrolment_store.h"
#include "tests/store/store_fixture.h"

namespace oru::store {
namespace {

namespace fs = std::filesystem;
using testing::GeneratedFinger;
using testing::TemporaryFolder;

// Returns the whole file as raw bytes, for comparing before and after; a file that cannot be
// opened gives an empty string.
std::string FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs fixed SQL on a file through SQLite directly, as another program would.
void RunSql(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only, and the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // SQLite sets the message only on an error, and the streamed text is evaluated only when the
  // check fails, so a null message is not printed. Freeing null is harmless.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(SqliteStore, FilesThatAreNotStoresAreRefusedUnchanged) {
  TemporaryFolder folder;
  // One kind of file to refuse: `make` writes it at the given path, `code` is the error that
  // opening it must give, and `what` labels a failure.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"text file", [](const fs::path& path) { std::ofstream(path) << "not a database\n"; },
       ErrorCode::kNotAStore},
      {"another program's database",
       [](const fs::path& path) {
         RunSql(path, "CREATE TABLE enrolments (name TEXT); INSERT INTO enrolments VALUES ('x');");
       },
       ErrorCode::kNotAStore},
      {"a store whose first page is overwritten",
       [](const fs::path& path) {
         OpenStore(path.string())->Enrol(std::vector<Impression>{testing::ImpressionOf("a", 1)});
         // Moves what is still in the write-ahead log into the main file and empties the log, so
         // that the overwriting below hits the stored data and no log remains to restore the page.
         RunSql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
         // Opening for both reading and writing keeps the content; an output stream alone would
         // truncate the file.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(0);
         // Covers the 100-byte SQLite header, including the signature that marks a database, and
         // leaves the rest of the file as it was.
         file << std::string(100, '\x5A');
       },
       ErrorCode::kNotAStore},
      {"a store of a newer schema",
       [](const fs::path& path) {
         OpenStore(path.string());
         // The checkpoint puts the new version into the main file, the one whose bytes are
         // compared before and after the refused open.
         RunSql(path, "UPDATE schema_version SET version = 99; PRAGMA wal_checkpoint(TRUNCATE);");
       },
       ErrorCode::kNewerSchema},
  };
  int index = 0;
  for (const Case& test : cases) {
    // A separate file for each case, file1 to file4, so that no case sees what an earlier one
    // left.
    const fs::path path = folder.path() / ("file" + std::to_string(++index));
    test.make(path);
    // Taken after `make` has closed its handles, so a later difference can only come from the
    // refused open.
    const std::string before = FileBytes(path);
    try {
      OpenStore(path.string());
      ADD_FAILURE() << test.what << ": opened";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.code(), test.code) << test.what << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(FileBytes(path), before) << test.what;
  }
}

TEST(SqliteStore, AnEmptyFileBecomesAStoreInWalMode) {
  TemporaryFolder folder;
  const fs::path path = folder.path() / "empty.sqlite";
  // Opening the stream creates a file of zero length, which SQLite accepts as an empty database.
  std::ofstream(path).close();
  // The "sqlite:" prefix is used here, while other tests pass the bare path; both forms must open
  // a file.
  OpenStore("sqlite:" + path.string())
      ->Enrol(std::vector<Impression>{testing::ImpressionOf("a", 1)});
  // WAL mode is recorded in the file itself, so a fresh connection still sees it after the store
  // has closed.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // The text belongs to the statement and is gone after sqlite3_finalize, so it is compared first.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(SqliteStore, AStoreOfTheFirstSchemaIsMigrated) {
  TemporaryFolder folder;
  const fs::path path = folder.path() / "old.sqlite";
  const Template feature = GeneratedFinger(5).Impression(0);
  std::string hex;
  for (const uint8_t byte : feature) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High half first, as SQLite's X'...' literal expects: byte 0xA7 becomes "A7", and the 256
    // bytes of a template become 512 digits.
    hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  }
  // The first schema as this program wrote it, with one record.
  const std::string sql =
      "PRAGMA application_id = 1330795859; PRAGMA journal_mode = WAL;"
      "CREATE TABLE schema_version (version INTEGER NOT NULL);"
      "INSERT INTO schema_version (version) VALUES (1);"
      "CREATE TABLE enrolments (id INTEGER PRIMARY KEY, identity TEXT NOT NULL, finger INTEGER "
      "NOT NULL CHECK (finger BETWEEN 0 AND 10), impression INTEGER NOT NULL CHECK (impression "
      ">= 1), template BLOB NOT NULL CHECK (length(template) = 256), enrolled_at TEXT NOT NULL "
      "DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), UNIQUE (identity, finger, impression));"
      "INSERT INTO enrolments (identity, finger, impression, template) VALUES ('old', 3, 1, X'" +
      hex + "');";
  RunSql(path, sql.c_str());
  // Opening alone performs the migration; the checks below then read the old record through the
  // current schema.
  const std::unique_ptr<EnrolmentStore> store = OpenStore(path.string());
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  const std::vector<Record> records = store->Records(std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity, "old");
  EXPECT_EQ(records[0].finger, 3);
  EXPECT_EQ(records[0].feature, feature);
  // The first schema kept no source, so the migrated record has an empty one.
  EXPECT_EQ(records[0].source, "");
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("new", 6)});
  EXPECT_EQ(store->Count(), 2);
}

TEST(SqliteStore, AWriterHoldingTheLockMakesOthersWaitThenGiveUp) {
  TemporaryFolder folder;
  const fs::path path = folder.path() / "locked.sqlite";
  // Creates the tables before the lock is taken, so the second open finds a finished store.
  OpenStore(path.string());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without a write; in WAL mode others can still
  // read.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  StoreOptions options;
  options.lock_timeout = std::chrono::milliseconds(200);
  // This open happens while the lock is held and must succeed, so opening a finished store must
  // not need to write.
  const std::unique_ptr<EnrolmentStore> store = OpenStore(path.string(), options);
  testing::ExpectEnrolGivesUpOnTheLock(*store, testing::ImpressionOf("late", 1));
  // Readers are not held up by the writer, and the enrolment goes through once it is done.
  EXPECT_EQ(store->Count(), 0);
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("late", 1)});
  EXPECT_EQ(store->Count(), 1);
}

// Turning a file to WAL reads it and then writes it; SQLite does not wait to write after reading,
// so a store opened while another process writes the still new file (as a second `oru enrol`
// starting at once does) waits for that writer here instead of failing at once.
TEST(SqliteStore, OpeningWaitsForAWriterOfTheNewFile) {
  TemporaryFolder folder;
  const fs::path path = folder.path() / "shared.sqlite";
  // Creating and dropping a table leaves a file that is not empty but holds no tables and is not
  // yet in WAL mode, so OpenStore still has to convert it.
  RunSql(path, "CREATE TABLE other_program (x INTEGER); DROP TABLE other_program;");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Holds the lock for 300 ms more, so the open below meets it; the 20 second timeout leaves ample
  // room even on a slow machine.
  std::thread finishing([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  StoreOptions options;
  options.lock_timeout = std::chrono::seconds(20);
  std::unique_ptr<EnrolmentStore> store;
  // A check that does not return on failure: leaving the test with the thread still joinable would
  // end the whole program.
  EXPECT_NO_THROW(store = OpenStore(path.string(), options));
  // The thread uses the `writer` connection, so it must finish before that is closed.
  finishing.join();
  sqlite3_close(writer);
  // The pointer is still null if the open threw, so the test stops here and does not use it.
  ASSERT_NE(store, nullptr);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("after", 1)});
  EXPECT_EQ(store->Count(), 1);
}

TEST(SqliteStore, TheDefaultStoreFollowsOruDb) {
  ASSERT_EQ(setenv("ORU_DB", "postgresql:///elsewhere", 1), 0);
  EXPECT_EQ(DefaultStoreUrl(), "postgresql:///elsewhere");
  // A variable that is set but empty counts as unset and gives the default file name.
  ASSERT_EQ(setenv("ORU_DB", "", 1), 0);
  EXPECT_EQ(DefaultStoreUrl(), "enrolments.sqlite");
  ASSERT_EQ(unsetenv("ORU_DB"), 0);
  EXPECT_EQ(DefaultStoreUrl(), "enrolments.sqlite");
}

}  // namespace
}  // namespace oru::store
