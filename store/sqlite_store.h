// The embedded back-end: one SQLite file in WAL mode.
#pragma once

#include <memory>
#include <string>

#include "store/enrolment_store.h"

namespace oru::store {

// Opens the store in the file at `path`, creating it when the file is missing or empty. A file
// that is not a database, or a database that is not an enrolment store, is refused unchanged.
std::unique_ptr<EnrolmentStore> OpenSqliteStore(const std::string& path,
                                                const StoreOptions& options);

}  // namespace oru::store
