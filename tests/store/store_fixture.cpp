/*
 * Starts the one shared PostgreSQL server on the first call, and makes temporary folders that are
 * removed with their contents.
 */
#include "tests/store/store_fixture.h"

#include <cstdlib>

namespace oru::store::testing {

PostgresServer& SharedServer() {
  static PostgresServer server;
  return server;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "oru-store-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
}

}  // namespace oru::store::testing
