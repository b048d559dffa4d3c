/*
 * Keeps enrolment records in one SQLite file and turns SQLite's result codes into StoreError.
 * Opening runs in a fixed order: an existing file is looked at read-only, then the file is opened
 * for writing, switched to WAL and migrated, so a foreign database is refused before a write.
 * After that, the public methods prepare a Statement on the one shared connection, step it and
 * read its columns. Enrol, Remove and Migrate write inside a Transaction, which rolls back unless
 * Commit succeeded. Unexpected results go to Fail, which picks the error code.
 */
#include "store/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace oru::store {
namespace {

// Marks our files, so that another program's SQLite database is told apart before anything is
// written to it ("ORUS").
constexpr int kApplicationId = 0x4F525553;

// Whether a result code (primary or extended) means another connection holds a lock.
bool IsLockConflict(int result) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF gives 5, SQLITE_BUSY.
  const int primary = result & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Each step brings the schema from the version before it to its own.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1);"
    "CREATE TABLE enrolments ("
    "  id INTEGER PRIMARY KEY,"
    "  identity TEXT NOT NULL,"
    "  finger INTEGER NOT NULL CHECK (finger BETWEEN 0 AND 10),"
    "  impression INTEGER NOT NULL CHECK (impression >= 1),"
    "  template BLOB NOT NULL CHECK (length(template) = 256),"
    "  enrolled_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
    "  UNIQUE (identity, finger, impression));",
    "ALTER TABLE enrolments ADD COLUMN source TEXT NOT NULL DEFAULT '';",
};

// Owns one prepared statement and finalizes it on destruction. A move leaves null behind, which
// sqlite3_finalize ignores, so Prepare can return one by value without a double finalize.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    // The error code is not kept: a failed prepare leaves null, which Prepare detects before it
    // asks the connection for the reason.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &statement_, nullptr) !=
        SQLITE_OK) {
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  explicit operator bool() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

  // SQLite takes its own copy here, so the text need not outlive the call.
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  // Nothing is copied: the bytes must stay alive and unchanged until Reset or destruction. Enrol
  // meets this by binding from the caller's impressions, which outlive its statement.
  void Bind(int index, std::span<const uint8_t> bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_STATIC);
  }
  int Step() { return sqlite3_step(statement_); }
  // sqlite3_reset alone keeps the bound values; clearing them also drops the pointer left by the
  // blob Bind.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // Copies the value, because SQLite's pointer does not survive the next step; NULL becomes an
  // empty string. The length is asked for after the text, since fetching the text may convert the
  // value and change its byte count.
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  // False when the column does not hold exactly a template's bytes.
  bool TemplateInto(int column, std::span<uint8_t> out) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    // A NULL or zero-length value gives a null pointer. On failure `out` is left untouched.
    if (bytes == nullptr || sqlite3_column_bytes(statement_, column) != kTemplateBufferBytes) {
      return false;
    }
    std::copy_n(static_cast<const uint8_t*>(bytes), kTemplateBufferBytes, out.begin());
    return true;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Closes its handle on destruction, including after a failed open. As a member of SqliteStore it
// also closes when that class's constructor throws.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

class SqliteStore final : public EnrolmentStore {
 public:
  SqliteStore(std::string path, const StoreOptions& options)
      : path_(std::move(path)), timeout_(options.lock_timeout) {
    namespace fs = std::filesystem;
    std::error_code error;
    const bool exists = fs::exists(path_, error);
    if (exists) Inspect();
    // SQLITE_OPEN_CREATE is given only when no file was found, so a file that vanishes after
    // Inspect makes the open fail instead of being created afresh.
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path_.c_str(), &connection_.db, flags, nullptr) != SQLITE_OK) {
      throw StoreError(ErrorCode::kCannotOpen,
                       path_ + ": cannot be opened: " + sqlite3_errmsg(connection_.db));
    }
    // Enrol compares against extended codes such as SQLITE_CONSTRAINT_UNIQUE; with primary codes
    // alone, a duplicate would be reported as a general database error.
    sqlite3_extended_result_codes(connection_.db, 1);
    sqlite3_busy_timeout(connection_.db, static_cast<int>(timeout_.count()));
    // Neither the journal mode nor the synchronous setting can be changed inside a transaction, so
    // both come before Migrate opens one.
    UseWriteAheadLog();
    Execute("PRAGMA synchronous = NORMAL", "setting synchronous writes");
    Migrate();
  }

  // Stores the whole batch or nothing, and returns the impression numbers in input order. An empty
  // batch returns an empty list.
  std::vector<int> Enrol(std::span<const Impression> impressions) override {
    // Goes through the whole batch before the write lock is taken.
    for (std::size_t i = 0; i < impressions.size(); ++i) CheckImpression(impressions[i], i);
    // Declared before the statement, so that on a throw the statement is finalized first and the
    // rollback follows.
    Transaction transaction(*this);
    // A positive impression number is stored as given; otherwise the next one after the highest is
    // used. With impressions 1 and 3 stored, the new one becomes 4, as gaps are not filled; with
    // none stored, COALESCE turns NULL into 0 and the result is 1. Rows inserted earlier in the
    // same batch count too, and the write lock keeps other writers from taking the number in
    // between.
    Statement insert = Prepare(
        "INSERT INTO enrolments (identity, finger, impression, template, source) VALUES (?1, ?2, "
        "CASE WHEN ?3 > 0 THEN ?3 ELSE (SELECT COALESCE(MAX(impression), 0) + 1 FROM enrolments "
        "WHERE identity = ?1 AND finger = ?2) END, ?4, ?5) RETURNING impression");
    std::vector<int> numbers;
    numbers.reserve(impressions.size());
    for (const Impression& impression : impressions) {
      insert.Bind(1, impression.identity);
      insert.Bind(2, impression.finger);
      insert.Bind(3, impression.impression);
      insert.Bind(4, std::span<const uint8_t>(impression.feature));
      insert.Bind(5, impression.source);
      const int result = insert.Step();
      if (result != SQLITE_ROW) {
        if (result == SQLITE_CONSTRAINT_UNIQUE || result == SQLITE_CONSTRAINT_PRIMARYKEY) {
          throw StoreError(ErrorCode::kDuplicate,
                           "identity " + impression.identity + " finger " +
                               std::to_string(impression.finger) + " impression " +
                               std::to_string(impression.impression) + " is already enrolled");
        }
        Fail(result, "enrolling");
      }
      numbers.push_back(static_cast<int>(insert.Integer(0)));
      // The RETURNING row is not the end of the statement; this second step runs it to completion
      // before it is reset for the next impression.
      const int completion = insert.Step();
      if (completion != SQLITE_DONE) Fail(completion, "enrolling");
      insert.Reset();
    }
    transaction.Commit();
    return numbers;
  }

  int64_t Count() override {
    Statement count = Prepare("SELECT count(*) FROM enrolments");
    // An aggregate without GROUP BY gives one row even for an empty table, so a result other than
    // SQLITE_ROW is a failure.
    Expect(count, SQLITE_ROW, "counting");
    return count.Integer(0);
  }

  std::vector<IdentitySummary> Identities() override {
    // The column default writes enrolled_at as fixed-width UTC text, which sorts in time order, so
    // min and max give the earliest and latest enrolment.
    Statement query = Prepare(
        "SELECT identity, count(*), min(enrolled_at), max(enrolled_at) FROM enrolments GROUP BY "
        "identity ORDER BY identity");
    std::vector<IdentitySummary> identities;
    for (int result; (result = query.Step()) != SQLITE_DONE;) {
      if (result != SQLITE_ROW) Fail(result, "listing");
      identities.push_back({query.Text(0), query.Integer(1), query.Text(2), query.Text(3)});
    }
    return identities;
  }

  std::vector<Record> Records(std::optional<std::string_view> identity) override {
    // Two statements, so that one identity's records are found through the unique index.
    Statement query =
        identity ? Prepare(
                       "SELECT id, identity, finger, impression, template, enrolled_at, source "
                       "FROM enrolments WHERE identity = ?1 ORDER BY id")
                 : Prepare(
                       "SELECT id, identity, finger, impression, template, enrolled_at, source "
                       "FROM enrolments ORDER BY id");
    if (identity) query.Bind(1, *identity);
    std::vector<Record> records;
    for (int result; (result = query.Step()) != SQLITE_DONE;) {
      if (result != SQLITE_ROW) Fail(result, "reading records");
      Record record;
      record.id = query.Integer(0);
      record.identity = query.Text(1);
      record.finger = static_cast<int>(query.Integer(2));
      record.impression = static_cast<int>(query.Integer(3));
      // One unreadable template fails the whole call; the records gathered so far are not
      // returned.
      if (!query.TemplateInto(4, record.feature)) Corrupt(record.id);
      record.enrolled_at = query.Text(5);
      record.source = query.Text(6);
      records.push_back(std::move(record));
    }
    return records;
  }

  // Deletes every record of the identity and returns how many there were, 0 when none matched.
  int64_t Remove(std::string_view identity) override {
    Transaction transaction(*this);
    Statement remove = Prepare("DELETE FROM enrolments WHERE identity = ?1");
    remove.Bind(1, identity);
    Expect(remove, SQLITE_DONE, "removing");
    // Read straight after the DELETE, because the count belongs to the connection's latest change.
    const int64_t removed = sqlite3_changes64(connection_.db);
    transaction.Commit();
    return removed;
  }

  // Hands records over in id order, in groups of `run`: 10 records with a run of 4 arrive as 4, 4
  // and 2. An empty table causes no call. An error part-way leaves the earlier groups already
  // delivered.
  void ScanTemplates(std::size_t run, const TemplateVisitor& visit) override {
    // With a run of 0 the size test below would never be true and the whole table would pile up in
    // memory.
    run = std::max<std::size_t>(run, 1);
    Statement query =
        Prepare("SELECT id, identity, finger, impression, template FROM enrolments ORDER BY id");
    std::vector<RecordKey> keys;
    std::vector<uint8_t> templates;
    keys.reserve(run);
    templates.reserve(run * kTemplateBufferBytes);
    for (int result; (result = query.Step()) != SQLITE_DONE;) {
      if (result != SQLITE_ROW) Fail(result, "reading templates");
      keys.push_back(
          {query.Text(1), static_cast<int>(query.Integer(2)), static_cast<int>(query.Integer(3))});
      // Grows by one slot per key, so the template of keys[i] starts at i * kTemplateBufferBytes.
      // The reserve above covers a full run, so this does not reallocate.
      templates.resize(templates.size() + kTemplateBufferBytes);
      if (!query.TemplateInto(4, std::span<uint8_t>(templates).last(kTemplateBufferBytes))) {
        Corrupt(query.Integer(0));
      }
      if (keys.size() == run) {
        // Both buffers are cleared and reused afterwards, so the visitor must not keep the spans
        // beyond the call.
        visit(keys, templates);
        keys.clear();
        templates.clear();
      }
    }
    if (!keys.empty()) visit(keys, templates);
  }

  int SchemaVersion() override {
    Statement query = Prepare("SELECT version FROM schema_version");
    Expect(query, SQLITE_ROW, "reading the schema version");
    return static_cast<int>(query.Integer(0));
  }

 private:
  // A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the
  // time-out), so that concurrent writers queue instead of failing half-way.
  class Transaction {
   public:
    explicit Transaction(SqliteStore& store) : store_(store) {
      store_.Execute("BEGIN IMMEDIATE", "starting a transaction");
    }
    // Uses sqlite3_exec directly because Execute can throw, which a destructor must not do. This
    // also ends the transaction when Migrate returns early.
    ~Transaction() {
      if (!committed_) sqlite3_exec(store_.connection_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
      store_.Execute("COMMIT", "committing");
      // Set only after COMMIT succeeded, so a failed commit is still rolled back.
      committed_ = true;
    }

   private:
    SqliteStore& store_;
    bool committed_ = false;
  };

  // Turning a new file to WAL takes its lock without waiting in SQLite's busy handler, so a
  // second process opening the same new file retries here, for as long as the time-out allows.
  void UseWriteAheadLog() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      const int result =
          sqlite3_exec(connection_.db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      if (result == SQLITE_OK) return;
      const int code = sqlite3_extended_errcode(connection_.db);
      // The deadline is tested after an attempt, so even a time-out of zero tries once. Errors
      // other than lock conflicts are not retried.
      if (!IsLockConflict(code) || std::chrono::steady_clock::now() >= deadline) {
        Fail(code, "setting WAL mode");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Reads the file without writing to it: an empty database or one of ours may be opened for
  // writing; anything else is refused as it is.
  void Inspect() {
    Connection reader;
    if (sqlite3_open_v2(path_.c_str(), &reader.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw StoreError(ErrorCode::kCannotOpen,
                       path_ + ": cannot be opened: " + sqlite3_errmsg(reader.db));
    }
    sqlite3_busy_timeout(reader.db, static_cast<int>(timeout_.count()));
    sqlite3_stmt* raw = nullptr;
    const char* sql =
        "SELECT (SELECT application_id FROM pragma_application_id), "
        "(SELECT count(*) FROM sqlite_master)";
    // Opening does not yet read the file's contents, so a file that is no database shows itself
    // here, at the first query.
    int result = sqlite3_prepare_v2(reader.db, sql, -1, &raw, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(raw);
    const int64_t application = result == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
    const int64_t objects = result == SQLITE_ROW ? sqlite3_column_int64(raw, 1) : 0;
    // Copied before the finalize, since later calls on the connection may overwrite SQLite's
    // message.
    const std::string message = sqlite3_errmsg(reader.db);
    sqlite3_finalize(raw);
    // Tested before the general failure, so that a locked store is reported as busy and not as a
    // foreign file.
    if (IsLockConflict(result)) {
      throw StoreError(ErrorCode::kBusy, path_ + ": " + LockMessage());
    }
    if (result != SQLITE_ROW) {
      throw StoreError(ErrorCode::kNotAStore,
                       path_ + ": not an enrolment store (" + message + "); left unchanged");
    }
    // Accepts our id, or id 0 with no schema objects, as in an empty file. Id 0 with three tables
    // is refused, and so is another program's id even without tables.
    if (application != kApplicationId && (application != 0 || objects != 0)) {
      throw StoreError(ErrorCode::kNotAStore,
                       path_ +
                           ": a SQLite database of another program, not an enrolment store; "
                           "left unchanged");
    }
  }

  // 0 for a new file. Read without a transaction first, so that opening an up-to-date store does
  // not wait for another writer.
  int StoredVersion() {
    // Looks in sqlite_master first, because selecting from a missing schema_version table would
    // fail to prepare.
    Statement exists = Prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    Expect(exists, SQLITE_ROW, "reading the schema");
    const int version = exists.Integer(0) == 0 ? 0 : SchemaVersion();
    if (version > kSchemaVersion) {
      throw StoreError(ErrorCode::kNewerSchema,
                       path_ + ": schema version " + std::to_string(version) +
                           " is newer than this program's " + std::to_string(kSchemaVersion) +
                           "; left unchanged");
    }
    return version;
  }

  // Brings the file to kSchemaVersion in one transaction, so a failure at one step leaves the
  // earlier version and its data in place.
  void Migrate() {
    if (StoredVersion() == kSchemaVersion) return;
    Transaction transaction(*this);
    // Read again under the write lock: another process may have migrated the file between the
    // first check and BEGIN IMMEDIATE.
    const int version = StoredVersion();
    if (version == kSchemaVersion) return;
    // The id is part of the transaction, so a new file gets its mark and its tables together or
    // not at all.
    if (version == 0) {
      Execute("PRAGMA application_id = " + std::to_string(kApplicationId), "marking the file");
    }
    // kMigrations[n] leads from version n to n + 1: a new file starts at index 0, a version 1
    // store at index 1.
    for (int step = version; step < kSchemaVersion; ++step) {
      Execute(std::string(kMigrations[static_cast<std::size_t>(step)]), "migrating the schema");
    }
    Statement update = Prepare("UPDATE schema_version SET version = ?1");
    update.Bind(1, int64_t{kSchemaVersion});
    Expect(update, SQLITE_DONE, "migrating the schema");
    transaction.Commit();
  }

  Statement Prepare(std::string_view sql) {
    Statement statement(connection_.db, sql);
    if (!statement) Fail(sqlite3_extended_errcode(connection_.db), "preparing a statement");
    return statement;
  }

  // Takes a single step and throws unless it gives exactly the expected code. A missing row counts
  // as a failure too, since SQLITE_DONE is not SQLITE_ROW.
  void Expect(Statement& statement, int expected, const char* what) {
    const int result = statement.Step();
    if (result != expected) Fail(result, what);
  }

  void Execute(const std::string& sql, const char* what) {
    const int result = sqlite3_exec(connection_.db, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) Fail(sqlite3_extended_errcode(connection_.db), what);
  }

  std::string LockMessage() const {
    return "locked by another writer; gave up after " + std::to_string(timeout_.count()) + " ms";
  }

  // Maps a result code to a StoreError: lock conflicts to kBusy, damaged or foreign files to
  // kNotAStore, unopenable ones to kCannotOpen and the rest to kDatabase. Only the last uses the
  // connection's own message, so call it before another statement replaces that.
  [[noreturn]] void Fail(int result, const char* what) const {
    if (IsLockConflict(result)) {
      throw StoreError(ErrorCode::kBusy, path_ + ": " + what + ": " + LockMessage());
    }
    const int primary = result & 0xFF;
    const std::string reason = sqlite3_errstr(result);
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
      throw StoreError(ErrorCode::kNotAStore, path_ + ": " + what + ": " + reason);
    }
    if (primary == SQLITE_CANTOPEN) {
      throw StoreError(ErrorCode::kCannotOpen, path_ + ": " + what + ": " + reason);
    }
    throw StoreError(ErrorCode::kDatabase,
                     path_ + ": " + what + ": " + sqlite3_errmsg(connection_.db));
  }

  [[noreturn]] void Corrupt(int64_t id) const {
    throw StoreError(ErrorCode::kNotAStore,
                     path_ + ": record " + std::to_string(id) + " holds no 256-byte template");
  }

  std::string path_;
  // Bounds SQLite's busy handler and the WAL retry loop alike, and is quoted in LockMessage.
  std::chrono::milliseconds timeout_;
  Connection connection_;
};

}  // namespace

std::unique_ptr<EnrolmentStore> OpenSqliteStore(const std::string& path,
                                                const StoreOptions& options) {
  return std::make_unique<SqliteStore>(path, options);
}

}  // namespace oru::store
