// The shared back-end: a PostgreSQL server through libpq.
#pragma once

#include <memory>
#include <string>

#include "store/enrolment_store.h"

namespace oru::store {

// Connects with libpq's own conventions (the URL, service files, PGPASSFILE, sslmode) and creates
// or migrates the schema. A lost connection fails the operation under way; the next one
// reconnects.
std::unique_ptr<EnrolmentStore> OpenPostgresStore(const std::string& url,
                                                  const StoreOptions& options);

}  // namespace oru::store
