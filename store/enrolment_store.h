// Enrolments that last: who each template belongs to, kept in a database.
//
// One interface, two back-ends chosen by the store's URL: a file path (or sqlite:PATH) is an
// embedded SQLite database, created on first use; postgresql://... (or postgres://...) is a
// PostgreSQL server reached through libpq, which also reads its service files, PGPASSFILE and TLS
// settings. Both hold the same schema. Every statement is fixed text with parameters: no SQL is
// ever built from input. Errors are StoreError with a code and a one-line message that never
// holds a password.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/template_sizes.h"

namespace oru::store {

using Template = std::array<uint8_t, kTemplateBufferBytes>;

enum class ErrorCode {
  kBadUrl = 1,
  kCannotOpen,
  kNotAStore,
  kNewerSchema,
  kBusy,
  kConnectionLost,
  kBadInput,
  kDuplicate,
  kNotFound,
  kDatabase,
};

class StoreError : public std::runtime_error {
 public:
  StoreError(ErrorCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

constexpr int kLastFinger = 10;
// Identities are text of 1..128 bytes without control characters (so that they can be listed,
// named in files and passed through the C interface as NUL-terminated strings).
constexpr std::size_t kMaxIdentityBytes = 128;

// One impression to enrol. Impression 0 asks for the next free number of that identity and finger.
struct Impression {
  std::string identity;
  int finger = 0;
  int impression = 0;
  Template feature{};
  // What it was enrolled from (a file name, "python", ...).
  std::string source;
};

struct Record {
  int64_t id = 0;
  std::string identity;
  int finger = 0;
  int impression = 0;
  Template feature{};
  std::string enrolled_at;  // UTC, ISO 8601
  std::string source;
};

// What a gallery entry stands for.
struct RecordKey {
  std::string identity;
  int finger = 0;
  int impression = 0;
  bool operator==(const RecordKey&) const = default;
};

struct IdentitySummary {
  std::string identity;
  int64_t templates = 0;
  std::string first_enrolled;
  std::string last_enrolled;
};

struct StoreOptions {
  // How long an operation waits for another writer's lock before it gives up.
  std::chrono::milliseconds lock_timeout{5000};
};

class EnrolmentStore {
 public:
  virtual ~EnrolmentStore() = default;

  // Writes every impression in one transaction, all or none; returns their impression numbers.
  // Bad input (kBadInput) names the impression by its position; an impression already enrolled
  // is kDuplicate.
  virtual std::vector<int> Enrol(std::span<const Impression> impressions) = 0;

  virtual int64_t Count() = 0;
  virtual std::vector<IdentitySummary> Identities() = 0;
  // The records of one identity, or of all, by record id ascending.
  virtual std::vector<Record> Records(std::optional<std::string_view> identity) = 0;
  // Removes every record of `identity`; returns how many there were.
  virtual int64_t Remove(std::string_view identity) = 0;

  // Visits every record's key and template by record id ascending, in runs of at most `run`
  // records (templates at a stride of 256 bytes).
  using TemplateVisitor =
      std::function<void(std::span<const RecordKey> keys, std::span<const uint8_t> templates)>;
  virtual void ScanTemplates(std::size_t run, const TemplateVisitor& visit) = 0;

  virtual int SchemaVersion() = 0;
};

// The schema version this code writes; older stores are migrated when opened.
constexpr int kSchemaVersion = 2;

// Opens (and for SQLite creates) the store at `url`.
std::unique_ptr<EnrolmentStore> OpenStore(std::string_view url, const StoreOptions& options = {});

// ORU_DB when set and not empty, else enrolments.sqlite in the current folder.
std::string DefaultStoreUrl();

// True for the URLs of the PostgreSQL back-end.
bool IsPostgresUrl(std::string_view url);

// The URL with any password replaced by "***", for messages.
std::string RedactedUrl(std::string_view url);

// Every record's key and template in the order the store's own identify loads its gallery.
struct GallerySource {
  std::vector<RecordKey> keys;
  std::vector<uint8_t> templates;  // keys.size() * 256 bytes
};
GallerySource ReadGallerySource(EnrolmentStore& store);

// Throws kBadInput when `impression` cannot be enrolled; `position` names it in the message.
void CheckImpression(const Impression& impression, std::size_t position);

}  // namespace oru::store
