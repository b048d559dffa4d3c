// The enrolment store's C calls over oru::store; exceptions become codes and a per-thread message.
#include "api/oru_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "store/enrolment_store.h"
#include "store/folder_transfer.h"
#include "store/store_search.h"

struct OruStore {
  std::unique_ptr<oru::store::EnrolmentStore> store;
  std::mutex mutex;
};

struct OruStoreRecords {
  std::vector<oru::store::Record> records;
};

namespace {

using oru::store::ErrorCode;
using oru::store::StoreError;

thread_local std::string t_last_error;

int32_t CodeOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBadUrl:
      return ORU_STORE_BAD_URL;
    case ErrorCode::kCannotOpen:
      return ORU_STORE_CANNOT_OPEN;
    case ErrorCode::kNotAStore:
      return ORU_STORE_NOT_A_STORE;
    case ErrorCode::kNewerSchema:
      return ORU_STORE_NEWER_SCHEMA;
    case ErrorCode::kBusy:
      return ORU_STORE_BUSY;
    case ErrorCode::kConnectionLost:
      return ORU_STORE_CONNECTION_LOST;
    case ErrorCode::kBadInput:
      return ORU_STORE_BAD_INPUT;
    case ErrorCode::kDuplicate:
      return ORU_STORE_DUPLICATE;
    case ErrorCode::kNotFound:
      return ORU_STORE_NOT_FOUND;
    case ErrorCode::kDatabase:
      return ORU_STORE_DATABASE;
  }
  return ORU_STORE_DATABASE;
}

int32_t Failed(int32_t code, std::string message) {
  t_last_error = std::move(message);
  return code;
}

// Runs `work`, turning every exception into its code and message.
template <typename Work>
int32_t Guarded(Work&& work) {
  try {
    t_last_error.clear();
    return work();
  } catch (const StoreError& error) {
    return Failed(CodeOf(error.code()), error.what());
  } catch (const std::bad_alloc&) {
    return Failed(ORU_STORE_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& error) {
    return Failed(ORU_STORE_DATABASE, error.what());
  }
}

template <typename Work>
int32_t Locked(OruStore* store, Work&& work) {
  if (store == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no store");
  return Guarded([&] {
    const std::lock_guard lock(store->mutex);
    return work(*store->store);
  });
}

void Fill(OruStoreCandidate* out, const oru::store::Candidate& candidate) {
  if (out == nullptr) return;
  std::memset(out->identity, 0, sizeof(out->identity));
  candidate.key.identity.copy(out->identity, sizeof(out->identity) - 1);
  out->finger = candidate.key.finger;
  out->impression = candidate.key.impression;
  out->score = candidate.score;
}

std::span<const uint8_t, oru::kTemplateBytes> Probe(const uint8_t* probe) {
  return std::span<const uint8_t, oru::kTemplateBytes>(probe, oru::kTemplateBytes);
}

}  // namespace

extern "C" {

const char* ORU_CALL OruStoreLastError(void) { return t_last_error.c_str(); }

int32_t ORU_CALL OruStoreOpen(const char* url, uint32_t lockTimeoutMs, OruStore** store) {
  if (store == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no place for the store");
  *store = nullptr;
  return Guarded([&] {
    auto handle = std::make_unique<OruStore>();
    oru::store::StoreOptions options;
    options.lock_timeout = std::chrono::milliseconds(lockTimeoutMs);
    handle->store = oru::store::OpenStore(
        url == nullptr || *url == '\0' ? oru::store::DefaultStoreUrl() : std::string(url), options);
    *store = handle.release();
    return ORU_STORE_OK;
  });
}

void ORU_CALL OruStoreClose(OruStore* store) { delete store; }

int32_t ORU_CALL OruStoreEnrol(OruStore* store, const char* identity, int32_t finger,
                               const uint8_t* templates, uint32_t count, const int32_t* impressions,
                               const char* source, int32_t* numbersOut) {
  if (identity == nullptr || (templates == nullptr && count > 0)) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "no identity or templates");
  }
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    std::vector<oru::store::Impression> batch(count);
    for (uint32_t i = 0; i < count; ++i) {
      oru::store::Impression& impression = batch[i];
      impression.identity = identity;
      impression.finger = finger;
      impression.impression = impressions == nullptr ? 0 : impressions[i];
      std::copy_n(templates + std::size_t{i} * oru::kTemplateBufferBytes, oru::kTemplateBufferBytes,
                  impression.feature.begin());
      impression.source = source == nullptr ? "" : source;
    }
    const std::vector<int> numbers = backend.Enrol(batch);
    if (numbersOut != nullptr) std::copy(numbers.begin(), numbers.end(), numbersOut);
    return ORU_STORE_OK;
  });
}

int32_t ORU_CALL OruStoreCount(OruStore* store, int64_t* count) {
  if (count == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no place for the count");
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    *count = backend.Count();
    return ORU_STORE_OK;
  });
}

int32_t ORU_CALL OruStoreRemove(OruStore* store, const char* identity, int64_t* removed) {
  if (identity == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no identity");
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    const int64_t count = backend.Remove(identity);
    if (removed != nullptr) *removed = count;
    return ORU_STORE_OK;
  });
}

int32_t ORU_CALL OruStoreReadRecords(OruStore* store, const char* identity,
                                     OruStoreRecords** records) {
  if (records == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no place for the records");
  *records = nullptr;
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    auto snapshot = std::make_unique<OruStoreRecords>();
    snapshot->records = identity == nullptr ? backend.Records(std::nullopt)
                                            : backend.Records(std::string_view(identity));
    *records = snapshot.release();
    return ORU_STORE_OK;
  });
}

int32_t ORU_CALL OruStoreReadGallerySource(OruStore* store, OruStoreRecords** records) {
  if (records == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no place for the records");
  *records = nullptr;
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    auto snapshot = std::make_unique<OruStoreRecords>();
    backend.ScanTemplates(16 * 1024, [&](std::span<const oru::store::RecordKey> keys,
                                         std::span<const uint8_t> templates) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        oru::store::Record& record = snapshot->records.emplace_back();
        record.identity = keys[i].identity;
        record.finger = keys[i].finger;
        record.impression = keys[i].impression;
        std::copy_n(templates.begin() + static_cast<std::ptrdiff_t>(i * oru::kTemplateBufferBytes),
                    oru::kTemplateBufferBytes, record.feature.begin());
      }
    });
    *records = snapshot.release();
    return ORU_STORE_OK;
  });
}

uint64_t ORU_CALL OruStoreRecordsCount(const OruStoreRecords* records) {
  return records == nullptr ? 0 : records->records.size();
}

int32_t ORU_CALL OruStoreRecordsNumbers(const OruStoreRecords* records, int64_t* ids,
                                        int32_t* fingers, int32_t* impressions) {
  if (records == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no records");
  for (std::size_t i = 0; i < records->records.size(); ++i) {
    const oru::store::Record& record = records->records[i];
    if (ids != nullptr) ids[i] = record.id;
    if (fingers != nullptr) fingers[i] = record.finger;
    if (impressions != nullptr) impressions[i] = record.impression;
  }
  return ORU_STORE_OK;
}

int32_t ORU_CALL OruStoreRecordsTemplates(const OruStoreRecords* records, uint8_t* out,
                                          uint64_t capacity) {
  if (records == nullptr || out == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no records");
  if (capacity < records->records.size() * oru::kTemplateBufferBytes) {
    return Failed(ORU_STORE_TOO_SHORT, "the template buffer is too short");
  }
  for (const oru::store::Record& record : records->records) {
    out = std::copy(record.feature.begin(), record.feature.end(), out);
  }
  return ORU_STORE_OK;
}

int32_t ORU_CALL OruStoreRecordsText(const OruStoreRecords* records, int32_t field, char* out,
                                     uint64_t capacity, uint64_t* needed) {
  if (records == nullptr || field < 0 || field > 2) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "no records, or a field other than 0..2");
  }
  const auto text = [field](const oru::store::Record& record) -> const std::string& {
    return field == 0 ? record.identity : field == 1 ? record.enrolled_at : record.source;
  };
  uint64_t total = 0;
  for (const oru::store::Record& record : records->records) total += text(record).size() + 1;
  if (needed != nullptr) *needed = total;
  if (out == nullptr) return ORU_STORE_OK;
  if (capacity < total) return Failed(ORU_STORE_TOO_SHORT, "the text buffer is too short");
  for (const oru::store::Record& record : records->records) {
    const std::string& value = text(record);
    out = std::copy(value.begin(), value.end(), out);
    *out++ = '\0';
  }
  return ORU_STORE_OK;
}

void ORU_CALL OruStoreRecordsFree(OruStoreRecords* records) { delete records; }

int32_t ORU_CALL OruStoreIdentify(OruStore* store, const uint8_t* probe, int32_t level,
                                  int32_t maxRotation, uint32_t threads, OruStoreCandidate* match,
                                  int32_t* threshold, uint32_t k, OruStoreCandidate* top,
                                  uint32_t* written) {
  if (probe == nullptr || (k > 0 && top == nullptr)) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "no probe or no room for the best entries");
  }
  if (maxRotation < 0 || maxRotation > 180) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "the rotation is outside 0..180");
  }
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    const oru::store::StoreGallery gallery(backend, threads);
    const oru::store::IdentifyAnswer answer =
        gallery.Identify(Probe(probe), {.level = level,
                                        .max_rotation = static_cast<uint16_t>(maxRotation),
                                        .threads = threads,
                                        .top = k});
    for (std::size_t i = 0; i < answer.top.size(); ++i) Fill(&top[i], answer.top[i]);
    if (written != nullptr) *written = static_cast<uint32_t>(answer.top.size());
    if (threshold != nullptr) *threshold = answer.threshold;
    Fill(match, answer.match.value_or(oru::store::Candidate{{}, answer.best_score}));
    if (match != nullptr && !answer.match) match->finger = match->impression = -1;
    return answer.match ? 1 : 0;
  });
}

int32_t ORU_CALL OruStoreVerify(OruStore* store, const char* identity, const uint8_t* probe,
                                int32_t level, int32_t maxRotation, OruStoreCandidate* best,
                                int32_t* threshold) {
  if (identity == nullptr || probe == nullptr) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "no identity or probe");
  }
  if (maxRotation < 0 || maxRotation > 180) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "the rotation is outside 0..180");
  }
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    const oru::store::VerifyAnswer answer = oru::store::Verify(
        backend, identity, Probe(probe), level, static_cast<uint16_t>(maxRotation));
    if (threshold != nullptr) *threshold = answer.threshold;
    if (!answer.best) {
      return Failed(ORU_STORE_NOT_FOUND, std::string(identity) + ": not enrolled");
    }
    Fill(best, *answer.best);
    return answer.matched ? 1 : 0;
  });
}

int32_t ORU_CALL OruStoreExport(OruStore* store, const char* folder, int32_t format, int32_t force,
                                uint64_t* written) {
  if (folder == nullptr || format < 0 || format > 1) {
    return Failed(ORU_STORE_BAD_ARGUMENT, "no folder, or a format other than 0 and 1");
  }
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    const std::size_t count = oru::store::ExportRecords(
        backend, folder,
        format == 1 ? oru::store::ExportFormat::kIso : oru::store::ExportFormat::kTemplate,
        force != 0);
    if (written != nullptr) *written = count;
    return ORU_STORE_OK;
  });
}

int32_t ORU_CALL OruStoreImport(OruStore* store, const char* folder, uint64_t* read) {
  if (folder == nullptr) return Failed(ORU_STORE_BAD_ARGUMENT, "no folder");
  return Locked(store, [&](oru::store::EnrolmentStore& backend) {
    const std::size_t count = oru::store::ImportRecords(backend, folder);
    if (read != nullptr) *read = count;
    return ORU_STORE_OK;
  });
}

}  // extern "C"
