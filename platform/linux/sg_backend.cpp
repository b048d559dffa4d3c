#include "platform/linux/sg_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/scsi_pass_through.h"

namespace oru::platform {
namespace {

constexpr uint8_t kDataOut = 0;
constexpr uint8_t kDataIn = 1;

// SCSI peripheral device types as sysfs reports them.
constexpr uint32_t kScsiTypeDisk = 0;
constexpr uint32_t kScsiTypeCdrom = 5;

constexpr Handle kFirstHandle = 0x5C00;
constexpr std::size_t kPathBytes = 512;
constexpr const char kClassDirectory[] = "/class/scsi_generic";

template <std::size_t N>
bool FormatPath(char (&path)[N], const char* format, const char* root, const char* first,
                const char* second = "") {
  const int written = std::snprintf(path, N, format, root, first, second);
  return written > 0 && static_cast<std::size_t>(written) < N;
}

// A small sysfs attribute, read in one go and NUL-terminated.
bool ReadAttribute(const char* path, char* text, std::size_t size) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const ssize_t length = ::read(descriptor, text, size - 1);
  ::close(descriptor);
  if (length <= 0) return false;
  text[length] = '\0';
  return true;
}

// Decimal digits, optionally followed by a line end; values above `limit` are refused.
bool ParseNumber(const char* text, uint32_t limit, uint32_t& value) {
  if (*text < '0' || *text > '9') return false;
  uint64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + static_cast<uint64_t>(*text - '0');
    if (number > limit) return false;
  }
  if (*text == '\n') ++text;
  if (*text != '\0') return false;
  value = static_cast<uint32_t>(number);
  return true;
}

bool ReadNumber(const char* path, uint32_t limit, uint32_t& value) {
  char text[32];
  return ReadAttribute(path, text, sizeof(text)) && ParseNumber(text, limit, value);
}

// Calls `visit` with the name of every entry of `directory` except "." and "..", until it
// returns false. A directory that cannot be read has no entries.
template <typename Visit>
void ForEachEntry(const char* directory, Visit visit) {
  const int descriptor = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  alignas(dirent64) char buffer[4096];
  bool more = true;
  while (more) {
    const ssize_t length = ::getdents64(descriptor, buffer, sizeof(buffer));
    if (length <= 0) break;
    for (ssize_t offset = 0; more && offset < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      more = visit(name);
    }
  }
  ::close(descriptor);
}

// What the device layer's drive type query makes of a SCSI generic device: a removable disk, a
// CD-ROM drive, or nothing it would look at (0).
uint32_t DriveTypeOfNode(const char* class_directory, const char* name) {
  char path[kPathBytes];
  uint32_t scsi_type = 0;
  if (!FormatPath(path, "%s/%s/device/type", class_directory, name) ||
      !ReadNumber(path, 0x1F, scsi_type)) {
    return 0;  // gone, or not a SCSI device
  }
  if (scsi_type == kScsiTypeCdrom) return kDriveCdrom;
  if (scsi_type != kScsiTypeDisk) return 0;
  // A disk is removable when its block device says so; without one, nothing can tell.
  char block_directory[kPathBytes];
  if (!FormatPath(block_directory, "%s/%s/device/block", class_directory, name)) return 0;
  uint32_t removable = 0;
  bool known = false;
  ForEachEntry(block_directory, [&](const char* block) {
    char removable_path[kPathBytes];
    known = FormatPath(removable_path, "%s/%s/removable", block_directory, block) &&
            ReadNumber(removable_path, 1, removable);
    return false;
  });
  return known && removable == 1 ? kDriveRemovable : 0;
}

// The N of "sgN", or false for any other name.
bool NodeNumber(const char* name, uint32_t& node) {
  return std::strncmp(name, "sg", 2) == 0 && std::strchr(name, '\n') == nullptr &&
         ParseNumber(name + 2, 0xFFFFF, node);
}

// 'X' of "X: " or of "\\.\X: " for X in C..Z; 0 for anything else.
char LetterOfRoot(const char* root_name) {
  if (root_name == nullptr || std::strlen(root_name) != 3 || root_name[1] != ':' ||
      root_name[2] != ' ' || root_name[0] < 'C' || root_name[0] > 'Z') {
    return 0;
  }
  return root_name[0];
}

char LetterOfPath(const char* path) {
  if (path == nullptr || std::strncmp(path, "\\\\.\\", 4) != 0) return 0;
  return LetterOfRoot(path + 4);
}

int DirectionOf(const ScsiPassThroughDirect& record) {
  if (record.data_transfer_length == 0) return SG_DXFER_NONE;
  if (record.data_in == kDataIn) return SG_DXFER_FROM_DEV;
  if (record.data_in == kDataOut) return SG_DXFER_TO_DEV;
  return 0;  // unspecified: not sent
}

template <std::size_t N>
bool CopyRoot(std::array<char, N>& target, const char* root) {
  if (root == nullptr || std::strlen(root) >= N) return false;
  // The length is checked above.
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
  std::strcpy(target.data(), root);
  return true;
}

}  // namespace

int SgSystemCalls::Open(const char* path, int flags) { return ::open(path, flags); }

int SgSystemCalls::SgIo(int descriptor, sg_io_hdr_t* header) {
  return ::ioctl(descriptor, SG_IO, header);
}

int SgSystemCalls::Close(int descriptor) { return ::close(descriptor); }

namespace {

SgSystemCalls& SystemCalls() {
  static SgSystemCalls calls;
  return calls;
}

}  // namespace

SgBackend::SgBackend(const char* sysfs_root, const char* device_root, SgSystemCalls* calls)
    : calls_(calls != nullptr ? *calls : SystemCalls()) {
  roots_fit_ = CopyRoot(sysfs_root_, sysfs_root) && CopyRoot(device_root_, device_root);
  descriptors_.fill(-1);
}

SgBackend::~SgBackend() {
  for (const int descriptor : descriptors_) {
    if (descriptor >= 0) calls_.Close(descriptor);
  }
}

void SgBackend::AddCandidate(uint32_t node, uint32_t type) {
  // Keeps the lowest sg numbers, in order.
  int position = drive_count_;
  while (position > 0 && drives_[position - 1].node > node) --position;
  if (position == kMaxDrives) return;
  const int kept = std::min(drive_count_, kMaxDrives - 1);
  for (int i = kept; i > position; --i) drives_[i] = drives_[i - 1];
  drives_[position] = Drive{node, type};
  drive_count_ = kept + 1;
}

void SgBackend::TakeDriveList() {
  drive_count_ = 0;
  listed_ = true;
  char class_directory[kPathBytes];
  if (!roots_fit_ || !FormatPath(class_directory, "%s%s", sysfs_root_.data(), kClassDirectory)) {
    return;
  }
  ForEachEntry(class_directory, [&](const char* name) {
    uint32_t node = 0;
    if (!NodeNumber(name, node)) return true;
    const uint32_t type = DriveTypeOfNode(class_directory, name);
    if (type != 0) AddCandidate(node, type);
    return true;
  });
}

uint32_t SgBackend::DriveType(const char* root_name) {
  const char letter = LetterOfRoot(root_name);
  if (letter == 0) return kDriveNoRootDir;
  if (letter == 'C' || !listed_) TakeDriveList();
  const int index = letter - 'C';
  return index < drive_count_ ? drives_[index].type : kDriveNoRootDir;
}

Handle SgBackend::Open(const char* path, uint32_t, uint32_t, uint32_t, uint32_t) {
  const char letter = LetterOfPath(path);
  if (letter == 0) return kInvalidHandle;
  if (!listed_) TakeDriveList();
  const int index = letter - 'C';
  if (index >= drive_count_) return kInvalidHandle;
  const auto free_slot = std::find(descriptors_.begin(), descriptors_.end(), -1);
  if (free_slot == descriptors_.end()) return kInvalidHandle;
  char node_number[16];
  std::snprintf(node_number, sizeof(node_number), "%u", drives_[index].node);
  char node_path[kPathBytes];
  if (!FormatPath(node_path, "%s/sg%s", device_root_.data(), node_number)) return kInvalidHandle;
  const int descriptor = calls_.Open(node_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return kInvalidHandle;
  *free_slot = descriptor;
  return kFirstHandle + static_cast<Handle>(free_slot - descriptors_.begin());
}

int SgBackend::OpenSlot(Handle handle) const {
  if (handle < kFirstHandle || handle >= kFirstHandle + kMaxOpenNodes) return -1;
  const int slot = static_cast<int>(handle - kFirstHandle);
  return descriptors_[slot] >= 0 ? slot : -1;
}

int32_t SgBackend::Control(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                           void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) {
  const int slot = OpenSlot(handle);
  if (slot < 0 || control_code != kIoctlScsiPassThroughDirect || in_buffer == nullptr ||
      in_size < sizeof(ScsiPassThroughDirect)) {
    return 0;
  }
  ScsiPassThroughDirect record;
  std::memcpy(&record, in_buffer, sizeof(record));
  const int direction = DirectionOf(record);
  if (direction == 0 || record.cdb_length == 0 || record.cdb_length > sizeof(record.cdb) ||
      (record.data_transfer_length != 0 && record.data_buffer == nullptr)) {
    return 0;
  }
  std::array<uint8_t, kSenseBytes> sense{};
  sg_io_hdr_t header;
  std::memset(&header, 0, sizeof(header));
  header.interface_id = 'S';
  header.dxfer_direction = direction;
  header.cmd_len = record.cdb_length;
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.dxfer_len = record.data_transfer_length;
  header.dxferp = record.data_buffer;
  header.cmdp = record.cdb;
  header.sbp = sense.data();
  header.timeout = static_cast<unsigned int>(
      std::min<uint64_t>(uint64_t{record.time_out_value} * 1000, UINT32_MAX));
  if (calls_.SgIo(descriptors_[slot], &header) != 0) return 0;
  const bool completed = header.status == 0 && header.host_status == 0 && header.driver_status == 0;
  // The record reports what happened, as the platform's own control does.
  record.scsi_status = header.status;
  if (header.resid >= 0 && static_cast<uint32_t>(header.resid) <= record.data_transfer_length) {
    record.data_transfer_length -= static_cast<uint32_t>(header.resid);
  }
  if (out_buffer != nullptr && out_size >= sizeof(record)) {
    std::memcpy(out_buffer, &record, sizeof(record));
    if (bytes_returned != nullptr) *bytes_returned = sizeof(record);
  }
  return completed ? 1 : 0;
}

int32_t SgBackend::Close(Handle handle) {
  const int slot = OpenSlot(handle);
  if (slot < 0) return 0;
  const int descriptor = descriptors_[slot];
  descriptors_[slot] = -1;  // the descriptor is released even when close reports an error
  return calls_.Close(descriptor) == 0 ? 1 : 0;
}

}  // namespace oru::platform
