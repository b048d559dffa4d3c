// Files the tool reads and writes, safe against hostile paths: inputs must be regular files and
// are read with a bound checked before any byte is read; outputs are written in full to a private
// temporary file in the target's folder and then moved into place, so a failure leaves nothing
// behind and a symbolic link is replaced (with --force), never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace oru::tool {

// An input opened for reading: a regular file (a link to one is followed), never a device, a
// pipe or a folder.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The size `stat` gives when the file was opened.
  std::uint64_t size() const { return size_; }
  int descriptor() const { return descriptor_; }
  // Fills `into` from `offset`; throws when the file ends first.
  void ReadAt(std::uint64_t offset, std::span<uint8_t> into) const;
  // The whole file; throws naming `what` when it is larger than `max_bytes`.
  std::vector<uint8_t> ReadAll(std::uint64_t max_bytes, const std::string& what) const;

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// A whole file of at most `max_bytes` (`what` names what such a file holds, for the error).
std::vector<uint8_t> ReadFileBounded(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     const std::string& what);

// Throws when `path` exists (a dangling symbolic link counts) and `force` is not set, or when the
// folder it would go into does not exist, so a command fails before any work or any output.
void RefuseToOverwrite(const std::filesystem::path& path, bool force);

// Creates the folder `path` and its parents unless it is one already; throws one line naming
// `path` when something else has the name or the folder cannot be made.
void CreateFolder(const std::filesystem::path& path);

// Throws when two outputs of one command name the same file, before any work is done.
void RefuseSameOutput(const std::filesystem::path& first, const std::filesystem::path& second);

// Writes `bytes` as the file `path`: into a new file in a private folder beside it, then moved
// into place. Without `force` an existing name (file or link) is refused, atomically; with it the
// name is replaced, a link itself rather than what it points to.
void WriteFileReplacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                        bool force);

struct OutputFile {
  std::filesystem::path path;
  std::vector<uint8_t> bytes;
};

// Writes several files as WriteFileReplacing does, every one complete before any is moved into
// place, so a failed write leaves none of them.
void WriteFilesReplacing(const std::vector<OutputFile>& files, bool force);

}  // namespace oru::tool
