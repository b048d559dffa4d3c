#include "store/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace oru::store {
namespace {

// Serialises schema creation and migration between processes opening the store at once.
constexpr int64_t kSchemaLockKey = 0x4F525553;
constexpr std::size_t kInsertRows = 4096;

// Each step brings the schema from the version before it to its own.
constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    "CREATE TABLE schema_version (version integer NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1);"
    "CREATE TABLE enrolments ("
    "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  identity text NOT NULL,"
    "  finger integer NOT NULL CHECK (finger BETWEEN 0 AND 10),"
    "  impression integer NOT NULL CHECK (impression >= 1),"
    "  template bytea NOT NULL CHECK (length(template) = 256),"
    "  enrolled_at timestamptz NOT NULL DEFAULT now(),"
    "  UNIQUE (identity, finger, impression));",
    "ALTER TABLE enrolments ADD COLUMN source text NOT NULL DEFAULT '';",
};

constexpr unsigned kTextOid = 25, kInt4Oid = 23, kInt8Oid = 20, kByteaOid = 17;
constexpr unsigned kTextArrayOid = 1009, kInt4ArrayOid = 1007, kByteaArrayOid = 1001;

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

void AppendBe32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

uint64_t ReadBe(const char* bytes, int length) {
  uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A one-dimensional array in PostgreSQL's binary form, built from its elements' binary forms.
class BinaryArray {
 public:
  explicit BinaryArray(unsigned element_oid) : element_oid_(element_oid) {}
  void Add(std::string_view element) {
    AppendBe32(elements_, static_cast<uint32_t>(element.size()));
    elements_.append(element);
    ++count_;
  }
  void Add(int32_t value) {
    AppendBe32(elements_, 4);
    AppendBe32(elements_, static_cast<uint32_t>(value));
    ++count_;
  }
  std::string Bytes() const {
    std::string out;
    AppendBe32(out, 1);  // dimensions
    AppendBe32(out, 0);  // no nulls
    AppendBe32(out, element_oid_);
    AppendBe32(out, count_);
    AppendBe32(out, 1);  // lower bound
    return out + elements_;
  }

 private:
  unsigned element_oid_;
  uint32_t count_ = 0;
  std::string elements_;
};

// Parameters of one statement: text values are sent as text, the rest in binary.
class Parameters {
 public:
  Parameters& Text(std::string_view value) { return Add(kTextOid, std::string(value), 0); }
  Parameters& Int4(int32_t value) {
    std::string bytes;
    AppendBe32(bytes, static_cast<uint32_t>(value));
    return Add(kInt4Oid, std::move(bytes), 1);
  }
  Parameters& Int8(int64_t value) {
    std::string bytes;
    AppendBe32(bytes, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    AppendBe32(bytes, static_cast<uint32_t>(value));
    return Add(kInt8Oid, std::move(bytes), 1);
  }
  Parameters& Binary(unsigned oid, std::string bytes) { return Add(oid, std::move(bytes), 1); }

  int size() const { return static_cast<int>(values_.size()); }
  const unsigned* types() const { return types_.data(); }
  const int* formats() const { return formats_.data(); }
  const int* lengths() const { return lengths_.data(); }
  std::vector<const char*> values() const {
    std::vector<const char*> pointers;
    for (const std::string& value : values_) pointers.push_back(value.data());
    return pointers;
  }

 private:
  Parameters& Add(unsigned oid, std::string value, int format) {
    types_.push_back(oid);
    formats_.push_back(format);
    lengths_.push_back(static_cast<int>(value.size()));
    values_.push_back(std::move(value));
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<unsigned> types_;
  std::vector<int> formats_, lengths_;
};

class PostgresStore final : public EnrolmentStore {
 public:
  PostgresStore(std::string url, const StoreOptions& options)
      : url_(std::move(url)), label_(RedactedUrl(url_)), timeout_(options.lock_timeout) {
    connection_.reset(PQconnectdb(url_.c_str()));
    if (connection_ == nullptr || PQstatus(connection_.get()) != CONNECTION_OK) {
      throw StoreError(ErrorCode::kCannotOpen, label_ + ": cannot connect: " +
                                                   FirstLine(PQerrorMessage(connection_.get())));
    }
    Configure();
    Migrate();
  }

  std::vector<int> Enrol(std::span<const Impression> impressions) override {
    for (std::size_t i = 0; i < impressions.size(); ++i) CheckImpression(impressions[i], i);
    Reconnect();
    Transaction transaction(*this);
    std::vector<int> numbers = NumberImpressions(impressions);
    for (std::size_t first = 0; first < impressions.size(); first += kInsertRows) {
      const std::size_t end = std::min(impressions.size(), first + kInsertRows);
      BinaryArray identities(kTextOid), fingers(kInt4Oid), numbering(kInt4Oid),
          templates(kByteaOid), sources(kTextOid);
      for (std::size_t i = first; i < end; ++i) {
        const Impression& impression = impressions[i];
        identities.Add(impression.identity);
        fingers.Add(impression.finger);
        numbering.Add(numbers[i]);
        templates.Add(std::string_view(reinterpret_cast<const char*>(impression.feature.data()),
                                       impression.feature.size()));
        sources.Add(impression.source);
      }
      Parameters parameters;
      parameters.Binary(kTextArrayOid, identities.Bytes())
          .Binary(kInt4ArrayOid, fingers.Bytes())
          .Binary(kInt4ArrayOid, numbering.Bytes())
          .Binary(kByteaArrayOid, templates.Bytes())
          .Binary(kTextArrayOid, sources.Bytes());
      Run("INSERT INTO enrolments (identity, finger, impression, template, source) "
          "SELECT * FROM unnest($1::text[], $2::integer[], $3::integer[], $4::bytea[], $5::text[])",
          parameters, "enrolling");
    }
    transaction.Commit();
    return numbers;
  }

  int64_t Count() override {
    Reconnect();
    const Result result = Run("SELECT count(*) FROM enrolments", {}, "counting");
    return Integer(result.get(), 0, 0);
  }

  std::vector<IdentitySummary> Identities() override {
    Reconnect();
    const Result result =
        Run("SELECT identity, count(*), " + Timestamp("min(enrolled_at)") + ", " +
                Timestamp("max(enrolled_at)") +
                " FROM enrolments GROUP BY identity ORDER BY identity COLLATE \"C\"",
            {}, "listing");
    std::vector<IdentitySummary> identities;
    identities.reserve(static_cast<std::size_t>(PQntuples(result.get())));
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      identities.push_back({Text(result.get(), row, 0), Integer(result.get(), row, 1),
                            Text(result.get(), row, 2), Text(result.get(), row, 3)});
    }
    return identities;
  }

  std::vector<Record> Records(std::optional<std::string_view> identity) override {
    Reconnect();
    const std::string columns = "SELECT id, identity, finger, impression, template, " +
                                Timestamp("enrolled_at") + ", source FROM enrolments ";
    Parameters parameters;
    if (identity) parameters.Text(*identity);
    const Result result =
        identity ? Run(columns + "WHERE identity = $1 ORDER BY id", parameters, "reading records")
                 : Run(columns + "ORDER BY id", parameters, "reading records");
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(PQntuples(result.get())));
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      Record record;
      record.id = Integer(result.get(), row, 0);
      record.identity = Text(result.get(), row, 1);
      record.finger = static_cast<int>(Integer(result.get(), row, 2));
      record.impression = static_cast<int>(Integer(result.get(), row, 3));
      TemplateInto(result.get(), row, 4, record.feature);
      record.enrolled_at = Text(result.get(), row, 5);
      record.source = Text(result.get(), row, 6);
      records.push_back(std::move(record));
    }
    return records;
  }

  int64_t Remove(std::string_view identity) override {
    Reconnect();
    Parameters parameters;
    parameters.Text(identity);
    const Result result = Run("DELETE FROM enrolments WHERE identity = $1", parameters, "removing");
    return std::stoll(PQcmdTuples(result.get()));
  }

  void ScanTemplates(std::size_t run, const TemplateVisitor& visit) override {
    run = std::max<std::size_t>(run, 1);
    Reconnect();
    Transaction transaction(*this);
    Run("DECLARE gallery_scan NO SCROLL CURSOR FOR SELECT identity, finger, impression, template "
        "FROM enrolments ORDER BY id",
        {}, "reading templates");
    std::vector<RecordKey> keys;
    std::vector<uint8_t> templates;
    for (;;) {
      const Result result = Run("FETCH FORWARD 8192 FROM gallery_scan", {}, "reading templates");
      const int rows = PQntuples(result.get());
      if (rows == 0) break;
      for (int row = 0; row < rows; ++row) {
        keys.push_back({Text(result.get(), row, 0), static_cast<int>(Integer(result.get(), row, 1)),
                        static_cast<int>(Integer(result.get(), row, 2))});
        templates.resize(templates.size() + kTemplateBufferBytes);
        TemplateInto(result.get(), row, 3,
                     std::span<uint8_t>(templates).last(kTemplateBufferBytes));
        if (keys.size() == run) {
          visit(keys, templates);
          keys.clear();
          templates.clear();
        }
      }
    }
    if (!keys.empty()) visit(keys, templates);
    transaction.Commit();
  }

  int SchemaVersion() override {
    Reconnect();
    const Result result =
        Run("SELECT version FROM schema_version", {}, "reading the schema version");
    return static_cast<int>(Integer(result.get(), 0, 0));
  }

 private:
  class Transaction {
   public:
    explicit Transaction(PostgresStore& store) : store_(store) {
      store_.Run("BEGIN", {}, "starting a transaction");
    }
    ~Transaction() {
      if (!committed_ && PQstatus(store_.connection_.get()) == CONNECTION_OK) {
        PQclear(PQexec(store_.connection_.get(), "ROLLBACK"));
      }
    }
    void Commit() {
      store_.Run("COMMIT", {}, "committing");
      committed_ = true;
    }

   private:
    PostgresStore& store_;
    bool committed_ = false;
  };

  static std::string FirstLine(const char* message) {
    std::string line = message == nullptr ? "" : message;
    line = line.substr(0, line.find('\n'));
    return line.empty() ? "unknown error" : line;
  }

  static std::string Timestamp(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
  }

  // Notices (such as "relation already exists") are not the user's concern; the time-out bounds
  // every wait for another session's lock.
  void Configure() {
    PQsetNoticeProcessor(
        connection_.get(), [](void*, const char*) {}, nullptr);
    Parameters parameters;
    parameters.Text(std::to_string(timeout_.count()) + "ms");
    Run("SELECT set_config('lock_timeout', $1, false)", parameters, "configuring the session");
  }

  void Reconnect() {
    if (PQstatus(connection_.get()) == CONNECTION_OK) return;
    PQreset(connection_.get());
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw StoreError(ErrorCode::kConnectionLost,
                       label_ +
                           ": the connection to the server is lost and cannot be made again: " +
                           FirstLine(PQerrorMessage(connection_.get())));
    }
    Configure();
  }

  void Migrate() {
    Transaction transaction(*this);
    Parameters key;
    key.Int8(kSchemaLockKey);
    Run("SELECT pg_advisory_xact_lock($1)", key, "locking the schema");
    const Result tables =
        Run("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('enrolments') IS NOT "
            "NULL",
            {}, "reading the schema");
    const bool versioned = Boolean(tables.get(), 0, 0);
    if (!versioned && Boolean(tables.get(), 0, 1)) {
      throw StoreError(ErrorCode::kNotAStore,
                       label_ + ": holds an enrolments table of another program; left unchanged");
    }
    const int version = versioned ? SchemaVersion() : 0;
    if (version > kSchemaVersion) {
      throw StoreError(ErrorCode::kNewerSchema,
                       label_ + ": schema version " + std::to_string(version) +
                           " is newer than this program's " + std::to_string(kSchemaVersion) +
                           "; left unchanged");
    }
    if (version == kSchemaVersion) return;
    for (int step = version; step < kSchemaVersion; ++step) {
      Simple(kMigrations[static_cast<std::size_t>(step)], "migrating the schema");
    }
    Parameters target;
    target.Int4(kSchemaVersion);
    Run("UPDATE schema_version SET version = $1", target, "migrating the schema");
    transaction.Commit();
  }

  // Impression numbers: the given ones, and for 0 the next free numbers of that identity and
  // finger, under a lock per identity so that concurrent enrolments do not pick the same ones.
  std::vector<int> NumberImpressions(std::span<const Impression> impressions) {
    std::vector<int> numbers;
    std::set<std::string_view> identities;
    for (const Impression& impression : impressions) {
      numbers.push_back(impression.impression);
      if (impression.impression == 0) identities.insert(impression.identity);
    }
    for (const std::string_view identity : identities) {
      Parameters parameters;
      parameters.Text(identity);
      Run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", parameters,
          "locking an identity");
    }
    std::map<std::pair<std::string_view, int>, int> next;
    for (std::size_t i = 0; i < impressions.size(); ++i) {
      if (numbers[i] != 0) continue;
      const std::pair<std::string_view, int> key{impressions[i].identity, impressions[i].finger};
      auto found = next.find(key);
      if (found == next.end()) {
        Parameters parameters;
        parameters.Text(key.first).Int4(key.second);
        const Result result =
            Run("SELECT COALESCE(MAX(impression), 0) FROM enrolments WHERE identity = $1 AND "
                "finger = $2",
                parameters, "numbering impressions");
        found = next.emplace(key, static_cast<int>(Integer(result.get(), 0, 0))).first;
      }
      numbers[i] = ++found->second;
    }
    return numbers;
  }

  // Runs one parameterised statement with binary results; throws on failure.
  Result Run(const std::string& sql, const Parameters& parameters, const char* what) {
    const std::vector<const char*> values = parameters.values();
    Result result(PQexecParams(connection_.get(), sql.c_str(), parameters.size(),
                               parameters.types(), values.data(), parameters.lengths(),
                               parameters.formats(), 1));
    Check(result.get(), what);
    return result;
  }

  // A fixed statement list without parameters (the schema's own text).
  void Simple(const char* sql, const char* what) {
    const Result result(PQexec(connection_.get(), sql));
    Check(result.get(), what);
  }

  void Check(PGresult* result, const char* what) {
    const ExecStatusType status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return;
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw StoreError(ErrorCode::kConnectionLost,
                       label_ + ": " + what +
                           ": the connection to the server was lost; the operation was not "
                           "completed");
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string code = state == nullptr ? "" : state;
    std::string message = FirstLine(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    if (code == "23505") {
      const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
      throw StoreError(ErrorCode::kDuplicate,
                       label_ + ": " + what + ": already enrolled: " +
                           (detail == nullptr ? message : FirstLine(detail)));
    }
    if (code == "55P03" || code == "40P01") {
      throw StoreError(ErrorCode::kBusy, label_ + ": " + what +
                                             ": locked by another writer; gave up after " +
                                             std::to_string(timeout_.count()) + " ms");
    }
    throw StoreError(ErrorCode::kDatabase, label_ + ": " + what + ": " + message);
  }

  static std::string Text(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
  }

  static bool Boolean(const PGresult* result, int row, int column) {
    return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
  }

  // An integer column in binary form, of whichever width the server sends.
  static int64_t Integer(const PGresult* result, int row, int column) {
    const int length = PQgetlength(result, row, column);
    const uint64_t value = ReadBe(PQgetvalue(result, row, column), length);
    if (length == 4) return static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int64_t>(value);
  }

  void TemplateInto(const PGresult* result, int row, int column, std::span<uint8_t> out) const {
    if (PQgetlength(result, row, column) != static_cast<int>(kTemplateBufferBytes)) {
      throw StoreError(ErrorCode::kNotAStore, label_ + ": a record holds no 256-byte template");
    }
    std::memcpy(out.data(), PQgetvalue(result, row, column), kTemplateBufferBytes);
  }

  std::string url_;
  std::string label_;
  std::chrono::milliseconds timeout_;
  // Owned by a member, so that a constructor that throws still closes it.
  struct ConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };
  std::unique_ptr<PGconn, ConnectionCloser> connection_;
};

}  // namespace

std::unique_ptr<EnrolmentStore> OpenPostgresStore(const std::string& url,
                                                  const StoreOptions& options) {
  return std::make_unique<PostgresStore>(url, options);
}

}  // namespace oru::store
