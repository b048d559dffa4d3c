/*
 * Runs a search in a child Python process and feeds it the probe through a pipe on its standard
 * input. RunClusterSearch builds the argument list, Spawn starts the child, WriteAll sends the
 * template and WaitFor turns the child's end into an exit status or an exception. The order of
 * closing matters: the parent gives up its reading end before it writes, and its writing end
 * before it waits.
 */
#include "tools/oru/cluster_search.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

// POSIX leaves this declaration to the program; Spawn passes it on so that the child inherits the
// environment.
extern char** environ;

namespace oru::tool {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Closes a descriptor once, however the search ends.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  // A copy would close the same number twice, the second time perhaps after it had been given to
  // another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return descriptor_; }
  void Close() {
    if (descriptor_ >= 0) close(descriptor_);
    // Marks the descriptor as closed, so the destructor does nothing after an explicit Close.
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

pid_t Spawn(const std::vector<std::string>& arguments, int input) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry the close-on-exec flag, so it survives into the child
  // while the pipe's own two descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  // The tool ignores broken pipes while it writes the probe; the child gets the usual default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (error != 0) throw std::runtime_error("cannot run " + arguments[0] + ": " + ErrorText(error));
  return child;
}

void WriteAll(int descriptor, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A child that stopped reading has already said why on its error output.
    if (written < 0) return;
    // A write may take only part of the data; the loop goes on from the first unsent byte.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the search process: " + ErrorText(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  throw std::runtime_error("the search process ended by signal " +
                           std::to_string(WTERMSIG(status)));
}

}  // namespace

int RunClusterSearch(const ClusterSearch& search, const Template& probe) {
  const char* python = std::getenv("ORU_PYTHON");
  std::vector<std::string> arguments = {
      python != nullptr && *python != '\0' ? python : "python3",
      "-m",
      "oruscanner.distributed",
      "--scheduler=" + search.scheduler,
      search.gallery.empty() ? "--store=" + search.store : "--gallery=" + search.gallery,
      "--level=" + std::to_string(search.level),
      "--rotation=" + std::to_string(search.rotation)};
  // A top of 0 leaves the option out, so the Python side applies its own default.
  if (search.top > 0) arguments.push_back("--top=" + std::to_string(search.top));
  if (search.json) arguments.push_back("--json");
  // Closed on exec, so that the child's only copy of the pipe is its input and it sees the end.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe for the search: " + ErrorText(errno));
  }
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  const pid_t child = Spawn(arguments, reading.get());
  // With no reader left in the parent, a child that exits early makes the write fail instead of
  // leaving it waiting on a full pipe.
  reading.Close();
  std::signal(SIGPIPE, SIG_IGN);
  WriteAll(writing.get(), probe.data(), probe.size());
  // The child sees the end of its input only now; waiting first could leave both processes waiting
  // for each other.
  writing.Close();
  return WaitFor(child);
}

}  // namespace oru::tool
