// A throwaway PostgreSQL server for tests and benchmarks: initdb into a new temporary folder,
// started with pg_ctl, listening only on a Unix socket in that folder, with trust authentication
// for that socket alone. As root it runs as the unprivileged user `nobody` (PostgreSQL refuses
// root). Stopped and removed when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace oru::store::testing {

class PostgresServer {
 public:
  // Throws std::runtime_error (with the server's log) when the server cannot start.
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new, empty database; returns its URL.
  std::string CreateDatabase();
  // Ends every other session connected to the database of `url`, as a server restart would.
  void DropConnections(const std::string& url);
  // The URL of the server's maintenance database.
  std::string AdminUrl() const { return UrlOf("postgres"); }
  // Makes the one role that must log in with a password (stored as a SCRAM verifier); returns the
  // URL of the maintenance database as that role, without the password.
  std::string CreatePasswordRole(const std::string& password);

 private:
  std::string UrlOf(const std::string& database) const;
  std::string UrlOf(const std::string& database, const std::string& role) const;
  std::filesystem::path folder_;
  int databases_ = 0;
};

}  // namespace oru::store::testing
