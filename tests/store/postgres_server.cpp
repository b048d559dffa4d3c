#include "tests/store/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace oru::store::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kBinaries = "/usr/lib/postgresql/15/bin";
constexpr const char* kUser = "nobody";
constexpr const char* kRole = "oru";
constexpr const char* kPasswordRole = "secured";

struct Account {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Account ServerAccount() {
  Account account;
  if (geteuid() != 0) return account;
  const passwd* entry = getpwnam(kUser);
  if (entry == nullptr) throw std::runtime_error("PostgreSQL test server: no user nobody");
  account = {true, entry->pw_uid, entry->pw_gid};
  return account;
}

// Runs a program with the given arguments (no shell), as the server's account; returns its
// exit status.
int Run(const Account& account, const fs::path& program, const std::vector<std::string>& arguments,
        const fs::path& folder, const fs::path& output) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("PostgreSQL test server: fork failed");
  if (child == 0) {
    if (account.switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
      _exit(126);
    }
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string PercentEncoded(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (std::isalnum(byte) || character == '-' || character == '_' || character == '.') {
      out.push_back(character);
    } else {
      out += {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
  }
  return out;
}

void Execute(const std::string& url, const char* sql, const char* value) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string reason = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("PostgreSQL test server: " + reason);
  }
  const char* values[] = {value};
  PGresult* result =
      PQexecParams(connection, sql, value == nullptr ? 0 : 1, nullptr, values, nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  const std::string reason = PQerrorMessage(connection);
  PQclear(result);
  PQfinish(connection);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("PostgreSQL test server: " + reason);
  }
}

}  // namespace

PostgresServer::PostgresServer() {
  const Account account = ServerAccount();
  std::string pattern = (fs::temp_directory_path() / "oru-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("PostgreSQL test server: no temporary folder");
  }
  folder_ = pattern;
  if (account.switch_user && chown(folder_.c_str(), account.uid, account.gid) != 0) {
    throw std::runtime_error("PostgreSQL test server: cannot hand the folder to nobody");
  }
  const fs::path data = folder_ / "data";
  const fs::path log = folder_ / "server.log";
  if (Run(account, kBinaries / "initdb",
          {"-D", data.string(), "-U", kRole, "--auth=trust", "-E", "UTF8", "--no-sync",
           "--no-instructions"},
          folder_, log) != 0) {
    const std::string output = ReadText(log);
    fs::remove_all(folder_);
    throw std::runtime_error("PostgreSQL test server: initdb failed: " + output);
  }
  {
    // Appended to the server's own files, which keep their owner.
    std::ofstream settings(data / "postgresql.conf", std::ios::app);
    settings << "listen_addresses = ''\nunix_socket_directories = '" << folder_.string()
             << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    // One role must give a password; the first matching line applies.
    const std::string access = ReadText(data / "pg_hba.conf");
    std::ofstream(data / "pg_hba.conf", std::ios::trunc)
        << "local all " << kPasswordRole << " scram-sha-256\n"
        << access;
  }
  if (Run(account, kBinaries / "pg_ctl",
          {"-D", data.string(), "-l", log.string(), "-w", "-t", "60", "start"}, folder_,
          log) != 0) {
    const std::string output = ReadText(log);
    fs::remove_all(folder_);
    throw std::runtime_error("PostgreSQL test server: pg_ctl start failed: " + output);
  }
}

PostgresServer::~PostgresServer() {
  const Account account = ServerAccount();
  Run(account, kBinaries / "pg_ctl",
      {"-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"}, folder_,
      folder_ / "server.log");
  std::error_code error;
  fs::remove_all(folder_, error);
}

std::string PostgresServer::UrlOf(const std::string& database, const std::string& role) const {
  return "postgresql:///" + database + "?host=" + PercentEncoded(folder_.string()) +
         "&user=" + role;
}

std::string PostgresServer::UrlOf(const std::string& database) const {
  return UrlOf(database, kRole);
}

std::string PostgresServer::CreatePasswordRole(const std::string& password) {
  PGconn* connection = PQconnectdb(AdminUrl().c_str());
  char* verifier =
      PQstatus(connection) == CONNECTION_OK
          ? PQencryptPasswordConn(connection, password.c_str(), kPasswordRole, "scram-sha-256")
          : nullptr;
  const std::string text = verifier == nullptr ? "" : verifier;
  PQfreemem(verifier);
  PQfinish(connection);
  if (text.empty()) throw std::runtime_error("PostgreSQL test server: no password verifier");
  // Roles and passwords are no statement's parameters; the verifier is base64 text of libpq's,
  // never the password itself.
  const std::string sql =
      std::string("CREATE ROLE ") + kPasswordRole + " LOGIN SUPERUSER PASSWORD '" + text + "'";
  Execute(AdminUrl(), sql.c_str(), nullptr);
  return UrlOf("postgres", kPasswordRole);
}

std::string PostgresServer::CreateDatabase() {
  const std::string name = "store_" + std::to_string(++databases_);
  // A database name is an identifier, which no statement takes as a parameter; the names are
  // this helper's own.
  const std::string sql = "CREATE DATABASE " + name;
  Execute(AdminUrl(), sql.c_str(), nullptr);
  return UrlOf(name);
}

void PostgresServer::DropConnections(const std::string& url) {
  const std::size_t start = url.find(":///") + 4;
  const std::string database = url.substr(start, url.find('?') - start);
  Execute(AdminUrl(),
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
          "pg_backend_pid()",
          database.c_str());
}

}  // namespace oru::store::testing
