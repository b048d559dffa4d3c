/*
 * Reads whole or partial regular files through a checked descriptor, and writes outputs so that a
 * target name appears only with its full content. A write passes through RefuseToOverwrite for an
 * early error, then a TemporaryOutput that makes a folder beside the target, fills a file there
 * and moves it to the target name. Failures are thrown as runtime errors that start with the path
 * concerned. The destructors of InputFile and TemporaryOutput release descriptors and temporary
 * names, also when an exception passes through.
 */
#include "tools/oru/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

std::runtime_error Error(const fs::path& path, const std::string& what) {
  return std::runtime_error(path.string() + ": " + what);
}

// Reads errno, so it must be called straight after the failed system call, before another call can
// change it.
std::runtime_error SystemError(const fs::path& path, const std::string& what) {
  return Error(path, what + " (" + std::strerror(errno) + ")");
}

// The folder a new file goes into, its temporary copy and the cleanup of both on every path.
class TemporaryOutput {
 public:
  // The folder sits beside the target because a rename or hard link works only within one file
  // system. mkdtemp replaces the X's in `pattern` in place and opens the folder to its owner
  // alone. If it fails, the constructor throws with nothing made, and the destructor does not run.
  explicit TemporaryOutput(const fs::path& target) {
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (parent / ".oru-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw SystemError(target, "cannot be created");
    folder_ = pattern;
    file_ = folder_ / "output";
  }
  // After a rename the unlink finds nothing to remove; after a hard link it drops the second name
  // and the target keeps the data. The file has to go first, since rmdir removes only an empty
  // folder.
  ~TemporaryOutput() {
    if (descriptor_ >= 0) close(descriptor_);
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  void Write(const fs::path& target, std::span<const uint8_t> bytes) {
    // The umask narrows 0666, so the target ends up with the permissions of an ordinarily created
    // file and not those of the private folder.
    descriptor_ = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor_ < 0) throw SystemError(target, "cannot be created");
    // write may take only part of the data: if 4 of 10 bytes go out, the next round starts at byte
    // 4 with 6 left. An interrupted call is repeated unchanged.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = write(descriptor_, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw SystemError(target, "write failed");
      done += static_cast<std::size_t>(written);
    }
    // close can be the first call to report a failed write, so its result counts. The descriptor
    // is reset before any throw to keep the destructor from closing it again.
    const int result = close(descriptor_);
    descriptor_ = -1;
    if (result != 0) throw SystemError(target, "write failed");
  }

  // Moves the finished file to `target`; without `replace` an existing name is never touched.
  void MoveInto(const fs::path& target, bool replace) {
    if (replace) {
      if (rename(file_.c_str(), target.c_str()) != 0) {
        throw SystemError(target, "cannot be replaced");
      }
      return;
    }
    int result = renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // File systems without the no-replace rename: a hard link also refuses an existing name.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = link(file_.c_str(), target.c_str());
    }
    if (result == 0) return;
    // errno comes from whichever call ran last, the rename or the link. EEXIST also covers a name
    // taken after RefuseToOverwrite looked.
    if (errno == EEXIST) throw Error(target, "exists (use --force to replace it)");
    throw SystemError(target, "cannot be created");
  }

 private:
  fs::path folder_;
  fs::path file_;
  int descriptor_ = -1;
};

// The file a path names for comparing two outputs: its folder resolved, its own name kept (a
// link there is replaced, not followed).
fs::path OutputIdentity(const fs::path& path) {
  // Made absolute first so that a bare name has a parent to resolve: in /data, both "a" and "./a"
  // become /data/a. The weak form accepts folders that do not exist yet.
  const fs::path absolute = fs::absolute(path);
  return fs::weakly_canonical(absolute.parent_path()) / absolute.filename();
}

}  // namespace

InputFile::InputFile(const fs::path& path) : path_(path) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) throw SystemError(path, "cannot be opened");
  // Checked before opening, so a device or pipe is never opened at all.
  if (!S_ISREG(before.st_mode)) throw Error(path, "not a regular file");
  // The name may point elsewhere since the stat above. O_NONBLOCK keeps the open from waiting on a
  // pipe, and fstat repeats the check on what was really opened.
  descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor_ < 0) throw SystemError(path, "cannot be opened");
  struct stat opened {};
  if (fstat(descriptor_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    close(descriptor_);
    throw Error(path, "not a regular file");
  }
  size_ = static_cast<std::uint64_t>(opened.st_size);
}

InputFile::~InputFile() { close(descriptor_); }

void InputFile::ReadAt(std::uint64_t offset, std::span<uint8_t> into) const {
  for (std::size_t done = 0; done < into.size();) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads do not
    // depend on their order.
    const ssize_t count = pread(descriptor_, into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw SystemError(path_, "read failed");
    if (count == 0) throw Error(path_, "ends early (the file shrank while being read)");
    done += static_cast<std::size_t>(count);
  }
}

std::vector<uint8_t> InputFile::ReadAll(std::uint64_t max_bytes, const std::string& what) const {
  // Compared before the buffer is allocated, so an oversized file costs no memory.
  if (size_ > max_bytes) {
    throw Error(path_, std::to_string(size_) + " bytes; " + what + " holds at most " +
                           std::to_string(max_bytes));
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size_));
  ReadAt(0, bytes);
  return bytes;
}

std::vector<uint8_t> ReadFileBounded(const fs::path& path, std::uint64_t max_bytes,
                                     const std::string& what) {
  return InputFile(path).ReadAll(max_bytes, what);
}

void RefuseToOverwrite(const fs::path& path, bool force) {
  std::error_code error;
  if (!force && fs::exists(fs::symlink_status(path, error))) {
    throw Error(path, "exists (use --force to replace it)");
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, error))
    throw Error(path, "the folder " + folder.string() + " does not exist");
}

void CreateFolder(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return;
  if (fs::exists(fs::symlink_status(path, error))) throw Error(path, "exists and is not a folder");
  // create_directories also returns false when the folder is already there, for example made by
  // another process in the meantime; that counts as success.
  if (!fs::create_directories(path, error) && !fs::is_directory(path)) {
    throw Error(path, "cannot be created (" + error.message() + ")");
  }
}

void RefuseSameOutput(const fs::path& first, const fs::path& second) {
  if (OutputIdentity(first) == OutputIdentity(second)) {
    throw Error(second, "named for two outputs");
  }
}

void WriteFileReplacing(const fs::path& path, std::span<const uint8_t> bytes, bool force) {
  RefuseToOverwrite(path, force);
  TemporaryOutput output(path);
  output.Write(path, bytes);
  output.MoveInto(path, force);
}

void WriteFilesReplacing(const std::vector<OutputFile>& files, bool force) {
  for (const OutputFile& file : files) RefuseToOverwrite(file.path, force);
  std::vector<std::unique_ptr<TemporaryOutput>> outputs;
  for (const OutputFile& file : files) {
    outputs.push_back(std::make_unique<TemporaryOutput>(file.path));
    outputs.back()->Write(file.path, file.bytes);
  }
  // Moves begin only when each file is complete. `outputs` keeps the temporary folders until the
  // function ends, and its destructors then clear them, also after a throw.
  for (std::size_t i = 0; i < files.size(); ++i) outputs[i]->MoveInto(files[i].path, force);
}

}  // namespace oru::tool
