// A store's records as a folder of files and back: IDENTITY_FINGER_IMPRESSION.tpl (our
// 256-byte templates) or .iso (ISO finger minutiae records, the finger position in the header).
// In file names the identity keeps letters, digits and '-'; every other byte is written as %XX,
// so that no identity can name a path outside the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/enrolment_store.h"

namespace oru::store {

enum class ExportFormat { kTemplate, kIso };

std::string RecordFileName(const RecordKey& key, ExportFormat format);
// The key a file name stands for; nothing when it is not such a name (extension aside).
std::optional<RecordKey> ParseRecordFileName(std::string_view stem);

// Writes every record into `folder` (created when missing); refuses to replace a file unless
// `force`, before anything is written. Returns how many files were written.
std::size_t ExportRecords(EnrolmentStore& store, const std::filesystem::path& folder,
                          ExportFormat format, bool force);

// Enrols every .tpl, .iso and .ansi file of `folder` named as the export names them, in one
// transaction: a file that cannot be read leaves nothing written. Returns how many were enrolled.
std::size_t ImportRecords(EnrolmentStore& store, const std::filesystem::path& folder);

}  // namespace oru::store
