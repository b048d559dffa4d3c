// What only the PostgreSQL back-end meets: lost connections, another session's locks, another
// program's tables.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "store/enrolment_store.h"
#include "tests/store/store_fixture.h"

namespace oru::store {
namespace {

using testing::SharedServer;

// A session of another client on the same database.
class OtherSession {
 public:
  // PQconnectdb hands back a connection object even when connecting fails, so the status is
  // checked separately, and the destructor must finish the object in either case.
  explicit OtherSession(const std::string& url) : connection_(PQconnectdb(url.c_str())) {
    EXPECT_EQ(PQstatus(connection_), CONNECTION_OK) << PQerrorMessage(connection_);
  }
  ~OtherSession() { PQfinish(connection_); }
  void Run(const char* sql) {
    // A string of several statements runs as one implicit transaction unless it holds its own
    // BEGIN, and PQexec returns the last result or the first error, so one status check covers
    // them all.
    PGresult* result = PQexec(connection_, sql);
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(connection_);
    PQclear(result);
  }

 private:
  PGconn* connection_;
};

TEST(PostgresStore, ALostConnectionFailsTheOperationAndTheNextReconnects) {
  const std::string url = SharedServer().CreateDatabase();
  const std::unique_ptr<EnrolmentStore> store = OpenStore(url);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("before", 1)});
  // The store still holds its end of the connection and learns of the loss only when it next uses
  // it.
  SharedServer().DropConnections(url);
  try {
    // Two impressions in one batch, so that the check on "during" at the end also shows that no
    // half of the failed batch was kept.
    store->Enrol(std::vector<Impression>{testing::ImpressionOf("during", 2),
                                         testing::ImpressionOf("during", 3)});
    ADD_FAILURE() << "enrolled over a lost connection";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kConnectionLost) << error.what();
  }
  // This is the first operation after the failure, so it passes only if the store has reconnected
  // by itself; the 1 is "before".
  EXPECT_EQ(store->Count(), 1);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("after", 4)});
  EXPECT_EQ(store->Count(), 2);
  EXPECT_TRUE(store->Records("during").empty());
}

TEST(PostgresStore, AnotherSessionsLockMakesTheWriterWaitThenGiveUp) {
  const std::string url = SharedServer().CreateDatabase();
  StoreOptions options;
  options.lock_timeout = std::chrono::milliseconds(200);
  // The store is opened first because the other session can only lock a table that exists.
  const std::unique_ptr<EnrolmentStore> store = OpenStore(url, options);
  OtherSession holder(url);
  holder.Run("BEGIN");
  // EXCLUSIVE mode conflicts with the lock an INSERT takes but not with a plain SELECT. It needs
  // the open transaction and lasts until the COMMIT below.
  holder.Run("LOCK TABLE enrolments IN EXCLUSIVE MODE");
  testing::ExpectEnrolGivesUpOnTheLock(*store, testing::ImpressionOf("late", 1));
  holder.Run("COMMIT");
  // The same store object is used again, so giving up must not leave its session stuck in a failed
  // transaction.
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("late", 1)});
  EXPECT_EQ(store->Count(), 1);
}

TEST(PostgresStore, AnotherProgramsTablesAreRefusedUnchanged) {
  const std::string url = SharedServer().CreateDatabase();
  OtherSession other(url);
  // The table has the name of the store's own table but other columns and no schema_version beside
  // it, so the name alone must not pass for a store.
  other.Run("CREATE TABLE enrolments (name text); INSERT INTO enrolments VALUES ('kept')");
  try {
    OpenStore(url);
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kNotAStore) << error.what();
  }
  other.Run("SELECT 1 FROM enrolments WHERE name = 'kept'");
  // to_regclass gives null for a table that does not exist, so the block raises an error, which
  // Run reports, only if the refused open left a schema_version behind.
  other.Run(
      "DO $$ BEGIN IF to_regclass('schema_version') IS NOT NULL THEN RAISE 'changed'; END "
      "IF; END $$");
}

// The password comes from a password file, as libpq reads it; a wrong or missing one is refused
// without the password in the message.
TEST(PostgresStore, PasswordsComeFromThePasswordFileAndStayOutOfMessages) {
  std::random_device entropy;
  std::string password;
  // Only letters and digits, at indexes 0 to 35, so the password needs no escaping in the password
  // file, where colon and backslash are special, or in the URL.
  for (int i = 0; i < 24; ++i)
    password.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[entropy() % 36]);
  const std::string url = SharedServer().CreatePasswordRole(password);
  testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "passwords";
  const auto write_file = [&](const std::string& secret) {
    // The fields are host, port, database, role and password; the stars match anything, so the
    // line serves the role "secured" wherever the server listens.
    std::ofstream(file, std::ios::trunc) << "*:*:*:secured:" << secret << '\n';
    // libpq ignores a password file that the group or others can access, so the mode is narrowed
    // to the owner before connecting.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  const char* previous = std::getenv("PGPASSFILE");
  // The value is copied because setenv may invalidate the pointer from getenv; the pointer itself
  // is later only compared with null, to tell an unset variable from an empty one.
  const std::string saved = previous == nullptr ? "" : previous;
  ASSERT_EQ(setenv("PGPASSFILE", file.c_str(), 1), 0);

  write_file(password);
  const std::unique_ptr<EnrolmentStore> store = OpenStore(url);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("secured", 1)});
  EXPECT_EQ(store->Count(), 1);

  // Moves the password along by one character, as "abc" would become "bcx", so the wrong one has
  // the same length.
  const std::string wrong = password.substr(1) + "x";
  write_file(wrong);
  // The first attempt takes the wrong password from the file, the second from the URL, which libpq
  // prefers to the file.
  for (const std::string& attempt : {url, url + "&password=" + wrong}) {
    try {
      OpenStore(attempt);
      ADD_FAILURE() << "connected with a wrong password";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.code(), ErrorCode::kCannotOpen);
      EXPECT_EQ(std::string(error.what()).find(wrong), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find(password), std::string::npos) << error.what();
    }
  }
  // The environment belongs to the whole test process, so the variable is put back, or removed if
  // it was not set, for the tests that follow.
  if (previous == nullptr) {
    unsetenv("PGPASSFILE");
  } else {
    setenv("PGPASSFILE", saved.c_str(), 1);
  }
}

TEST(PostgresStore, AStoreOfTheFirstSchemaIsMigrated) {
  const std::string url = SharedServer().CreateDatabase();
  // The first schema as this program wrote it, with one record.
  OtherSession(url).Run(
      "CREATE TABLE schema_version (version integer NOT NULL);"
      "INSERT INTO schema_version (version) VALUES (1);"
      "CREATE TABLE enrolments (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, identity text "
      "NOT NULL, finger integer NOT NULL CHECK (finger BETWEEN 0 AND 10), impression integer NOT "
      "NULL CHECK (impression >= 1), template bytea NOT NULL CHECK (length(template) = 256), "
      "enrolled_at timestamptz NOT NULL DEFAULT now(), UNIQUE (identity, finger, impression));"
      "INSERT INTO enrolments (identity, finger, impression, template) VALUES ('old', 3, 1, "
      "decode(repeat('01', 256), 'hex'))");
  const std::unique_ptr<EnrolmentStore> store = OpenStore(url);
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  const std::vector<Record> records = store->Records(std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity, "old");
  EXPECT_EQ(records[0].finger, 3);
  // The first schema has no source column, so a migrated record reports an empty source.
  EXPECT_EQ(records[0].source, "");
  // Matches the template inserted above, where '01' repeated 256 times decodes to 256 bytes of
  // value 1.
  Template ones;
  ones.fill(1);
  EXPECT_EQ(records[0].feature, ones);
  store->Enrol(std::vector<Impression>{testing::ImpressionOf("new", 6)});
  EXPECT_EQ(store->Count(), 2);
}

TEST(PostgresStore, ANewerSchemaIsRefused) {
  const std::string url = SharedServer().CreateDatabase();
  // The returned store is dropped at once; the call is made only to create the tables.
  OpenStore(url);
  OtherSession(url).Run("UPDATE schema_version SET version = 99");
  try {
    OpenStore(url);
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kNewerSchema) << error.what();
  }
}

}  // namespace
}  // namespace oru::store
