#include "store/enrolment_store.h"

#include <algorithm>
#include <cstdlib>

#include "base/minutia_list.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace oru::store {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::size_t kGalleryRun = 16 * 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsPostgresUrl(std::string_view url) {
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

std::string RedactedUrl(std::string_view url) {
  std::string text(url);
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(text.find('/', start), text.find('?', start));
    const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = text.find(':', start);
      if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  for (std::size_t key = text.find("password="); key != std::string::npos;
       key = text.find("password=", key + 1)) {
    const std::size_t value = key + 9;
    const std::size_t end = text.find_first_of("& ", value);
    text.replace(value, (end == std::string::npos ? text.size() : end) - value, "***");
  }
  return text;
}

std::string DefaultStoreUrl() {
  const char* configured = std::getenv("ORU_DB");
  if (configured != nullptr && *configured != '\0') return configured;
  return "enrolments.sqlite";
}

std::unique_ptr<EnrolmentStore> OpenStore(std::string_view url, const StoreOptions& options) {
  if (url.empty()) throw StoreError(ErrorCode::kBadUrl, "the store URL is empty");
  if (IsPostgresUrl(url)) return OpenPostgresStore(std::string(url), options);
  if (StartsWith(url, kSqlitePrefix)) url.remove_prefix(kSqlitePrefix.size());
  if (url.empty()) throw StoreError(ErrorCode::kBadUrl, "sqlite: needs a file path");
  if (url.find("://") != std::string_view::npos) {
    throw StoreError(ErrorCode::kBadUrl, RedactedUrl(url) +
                                             ": unknown kind of store (a file path, sqlite:PATH "
                                             "or postgresql://...)");
  }
  return OpenSqliteStore(std::string(url), options);
}

GallerySource ReadGallerySource(EnrolmentStore& store) {
  GallerySource source;
  store.ScanTemplates(kGalleryRun,
                      [&source](std::span<const RecordKey> keys, std::span<const uint8_t> bytes) {
                        source.keys.insert(source.keys.end(), keys.begin(), keys.end());
                        source.templates.insert(source.templates.end(), bytes.begin(), bytes.end());
                      });
  return source;
}

void CheckImpression(const Impression& impression, std::size_t position) {
  const auto refuse = [position](const std::string& why) {
    throw StoreError(ErrorCode::kBadInput,
                     "impression " + std::to_string(position + 1) + ": " + why);
  };
  const std::string& identity = impression.identity;
  if (identity.empty()) refuse("the identity is empty");
  if (identity.size() > kMaxIdentityBytes) {
    refuse("the identity is longer than " + std::to_string(kMaxIdentityBytes) + " bytes");
  }
  for (const char character : identity) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F) refuse("the identity holds a control character");
  }
  if (impression.finger < 0 || impression.finger > kLastFinger) {
    refuse("finger position " + std::to_string(impression.finger) + " is outside 0..10");
  }
  if (impression.impression < 0) {
    refuse("impression number " + std::to_string(impression.impression) + " is below 0");
  }
  const int count = impression.feature[0];
  if (count == 0 || count > kMaxMinutiae) {
    refuse("not a usable template (count " + std::to_string(count) + ", not 1..42)");
  }
  if (impression.source.size() > 4096) refuse("the source name is longer than 4096 bytes");
}

}  // namespace oru::store
