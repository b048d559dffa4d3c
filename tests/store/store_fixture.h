// Stores for the tests: a new SQLite file in a temporary folder, or a new database on the one
// PostgreSQL server the test program starts for itself; and generated templates.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_fingers.h"
#include "store/enrolment_store.h"
#include "tests/store/postgres_server.h"

namespace oru::store::testing {

enum class Backend { kSqlite, kPostgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

// Started on first use, for the whole test program; a server that cannot start fails the test.
PostgresServer& SharedServer();

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A URL of a new, empty store of either kind.
class StoreLocation {
 public:
  explicit StoreLocation(Backend backend)
      : url_(backend == Backend::kSqlite ? (folder_.path() / "store.sqlite").string()
                                         : SharedServer().CreateDatabase()) {}
  const std::string& url() const { return url_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TemporaryFolder folder_;
  std::string url_;
};

// A finger of 30..42 minutiae and jittered impressions of it.
class GeneratedFinger {
 public:
  explicit GeneratedFinger(uint32_t seed) : random_(seed) {
    points_ = bench::RandomFinger(random_, 30 + static_cast<int>(seed % 13));
  }
  Template Impression(int shift) const {
    std::vector<bench::Point> moved = points_;
    for (bench::Point& point : moved) {
      point.y += shift;
      point.x -= shift;
    }
    const bench::Template encoded = bench::Encode(moved);
    Template feature{};
    std::copy(encoded.begin(), encoded.end(), feature.begin());
    return feature;
  }

 private:
  std::mt19937 random_;
  std::vector<bench::Point> points_;
};

// An impression of generated finger `seed`, numbered by the store.
inline Impression ImpressionOf(const std::string& identity, uint32_t seed) {
  return {identity, 0, 0, GeneratedFinger(seed).Impression(0), "test"};
}

// Enrolling `impression` gives up, as busy, while another writer holds the store's lock.
inline void ExpectEnrolGivesUpOnTheLock(EnrolmentStore& store, const Impression& impression) {
  try {
    store.Enrol(std::vector<Impression>{impression});
    ADD_FAILURE() << "enrolled past the lock";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.code(), ErrorCode::kBusy);
    EXPECT_NE(std::string(error.what()).find("locked by another writer"), std::string::npos)
        << error.what();
  }
}

}  // namespace oru::store::testing
