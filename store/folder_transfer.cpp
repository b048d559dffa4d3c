#include "store/folder_transfer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include "interchange/export_record.h"
#include "interchange/import_record.h"

namespace oru::store {
namespace {

namespace fs = std::filesystem;

bool KeptInName(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '-';
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

std::optional<int> ParseNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

[[noreturn]] void FileError(const fs::path& path, const std::string& why) {
  throw StoreError(ErrorCode::kBadInput, path.string() + ": " + why);
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) FileError(path, "cannot be opened");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string RecordFileName(const RecordKey& key, ExportFormat format) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name;
  for (const char character : key.identity) {
    if (KeptInName(character)) {
      name.push_back(character);
    } else {
      const auto byte = static_cast<unsigned char>(character);
      name += {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
  }
  name.push_back('_');
  name.append(std::to_string(key.finger));
  name.push_back('_');
  name.append(std::to_string(key.impression));
  name.append(format == ExportFormat::kIso ? ".iso" : ".tpl");
  return name;
}

std::optional<RecordKey> ParseRecordFileName(std::string_view stem) {
  const std::size_t second = stem.rfind('_');
  if (second == std::string_view::npos || second == 0) return {};
  const std::size_t first = stem.rfind('_', second - 1);
  if (first == std::string_view::npos || first == 0) return {};
  const std::optional<int> finger = ParseNumber(stem.substr(first + 1, second - first - 1));
  const std::optional<int> impression = ParseNumber(stem.substr(second + 1));
  if (!finger || !impression) return {};
  RecordKey key{{}, *finger, *impression};
  const std::string_view encoded = stem.substr(0, first);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      if (i + 2 >= encoded.size()) return {};
      const int high = HexValue(encoded[i + 1]), low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return {};
      key.identity.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (KeptInName(encoded[i])) {
      key.identity.push_back(encoded[i]);
    } else {
      return {};
    }
  }
  return key;
}

std::size_t ExportRecords(EnrolmentStore& store, const fs::path& folder, ExportFormat format,
                          bool force) {
  const std::vector<Record> records = store.Records(std::nullopt);
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> files;
  files.reserve(records.size());
  for (const Record& record : records) {
    const fs::path path =
        folder / RecordFileName({record.identity, record.finger, record.impression}, format);
    if (!force && fs::exists(path)) FileError(path, "exists (use --force to replace it)");
    if (format == ExportFormat::kTemplate) {
      files.emplace_back(path, std::vector<uint8_t>(record.feature.begin(), record.feature.end()));
      continue;
    }
    interchange::ExportOptions options;
    options.finger_position = static_cast<uint8_t>(record.finger);
    const interchange::ExportedRecord exported = interchange::ToIso19794(
        std::span<const uint8_t, kTemplateBytes>(record.feature.data(), kTemplateBytes), options);
    if (!exported.ok()) {
      throw StoreError(ErrorCode::kBadInput, "record " + std::to_string(record.id) +
                                                 " cannot be an ISO record: " + exported.message);
    }
    files.emplace_back(path, exported.bytes);
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) FileError(folder, "cannot be created: " + error.message());
  for (const auto& [path, bytes] : files) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) FileError(path, "write failed");
  }
  return files.size();
}

std::size_t ImportRecords(EnrolmentStore& store, const fs::path& folder) {
  if (!fs::is_directory(folder)) FileError(folder, "is not a folder");
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() &&
        (extension == ".tpl" || extension == ".iso" || extension == ".ansi")) {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Impression> impressions;
  impressions.reserve(paths.size());
  for (const fs::path& path : paths) {
    const std::optional<RecordKey> key = ParseRecordFileName(path.stem().string());
    if (!key) FileError(path, "not named IDENTITY_FINGER_IMPRESSION");
    if (key->impression < 1) FileError(path, "impression numbers start at 1");
    Impression impression{
        key->identity, key->finger, key->impression, {}, path.filename().string()};
    const std::vector<uint8_t> bytes = ReadFile(path);
    if (path.extension() == ".tpl") {
      if (bytes.size() != 255 && bytes.size() != 256) {
        FileError(path,
                  "a template file holds 255 or 256 bytes, not " + std::to_string(bytes.size()));
      }
      std::copy(bytes.begin(), bytes.end(), impression.feature.begin());
    } else {
      const interchange::ImportedRecord record = interchange::FromFingerMinutiaeRecord(bytes);
      if (!record.ok()) FileError(path, record.message);
      impression.feature = record.feature;
    }
    try {
      CheckImpression(impression, impressions.size());
    } catch (const StoreError& error) {
      FileError(path, error.what());
    }
    impressions.push_back(std::move(impression));
  }
  store.Enrol(impressions);
  return impressions.size();
}

}  // namespace oru::store
