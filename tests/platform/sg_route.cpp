#include "sg_route.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace oru::test {
namespace {

constexpr unsigned int kTimeOutMs = 2'000'000;

// The simulator's letter of a node path "<device root>/sgN", or 0.
char LetterOfNode(const std::string& device_root, const char* path) {
  const std::string prefix = device_root + "/sg";
  const std::string text = path;
  if (text.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string number = text.substr(prefix.size());
  if (number.empty() || number.size() > 2 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int node = std::stoi(number);
  return node < 24 ? static_cast<char>('C' + node) : 0;
}

}  // namespace

SgRoute::SgRoute(sim::ScannerSimulator& simulator)
    : simulator_(simulator),
      calls_(*this),
      backend_(sysfs_.sysfs_root().c_str(), sysfs_.device_root().c_str(), &calls_) {}

std::unique_ptr<platform::DriveBackend> SgRoute::Make(sim::ScannerSimulator& simulator) {
  return std::make_unique<SgRoute>(simulator);
}

SgRoute& SgRoute::Of(sim::ScannerSimulator& simulator) {
  return dynamic_cast<SgRoute&>(*simulator.Front());
}

void SgRoute::MirrorDrives() {
  sysfs_.Clear();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const auto node = static_cast<uint32_t>(letter - 'C');
    switch (simulator_.DriveTypeOf(letter)) {
      case platform::kDriveNoRootDir:
        continue;
      case platform::kDriveRemovable:
        sysfs_.AddRemovableDisk(node);
        break;
      case platform::kDriveCdrom:
        sysfs_.AddCdrom(node);
        break;
      case platform::kDriveFixed:
        sysfs_.AddFixedDisk(node);
        break;
      default:
        sysfs_.AddDevice(node, FakeSysfs::kEnclosure);
    }
    if (vanished_.count(letter) != 0) sysfs_.RemoveDevice(node);
  }
}

uint32_t SgRoute::DriveType(const char* root_name) {
  if (root_name != nullptr && std::string(root_name) == "C: ") MirrorDrives();
  simulator_.DriveType(root_name);  // recorded only: the drives are the backend's
  return backend_.DriveType(root_name);
}

platform::Handle SgRoute::Open(const char* path, uint32_t desired_access, uint32_t share_mode,
                               uint32_t creation_disposition, uint32_t flags_and_attributes) {
  return backend_.Open(path, desired_access, share_mode, creation_disposition,
                       flags_and_attributes);
}

int32_t SgRoute::Control(platform::Handle handle, uint32_t control_code, void* in_buffer,
                         uint32_t in_size, void* out_buffer, uint32_t out_size,
                         uint32_t* bytes_returned) {
  return backend_.Control(handle, control_code, in_buffer, in_size, out_buffer, out_size,
                          bytes_returned);
}

int32_t SgRoute::Close(platform::Handle handle) { return backend_.Close(handle); }

int SgRoute::NodeCalls::Open(const char* path, int flags) {
  route_.open_flags_.push_back(flags);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR) << path;
  const char letter = LetterOfNode(route_.sysfs_.device_root(), path);
  if (letter == 0) {
    ADD_FAILURE() << "open of " << path << ", which is no node of the tree";
    errno = ENOENT;
    return -1;
  }
  if (route_.denied_.count(letter) != 0) {
    errno = EACCES;
    return -1;
  }
  if (route_.removed_.count(letter) != 0) {
    errno = ENOENT;
    return -1;
  }
  const std::string drive_path = std::string("\\\\.\\") + letter + ": ";
  const platform::Handle handle =
      route_.simulator_.Open(drive_path.c_str(), platform::kGenericRead | platform::kGenericWrite,
                             platform::kFileShareRead | platform::kFileShareWrite,
                             platform::kOpenExisting, platform::kFileAttributeNormal);
  if (handle == platform::kInvalidHandle) {
    errno = ENXIO;  // the device does not answer
    return -1;
  }
  return static_cast<int>(handle);
}

int SgRoute::NodeCalls::SgIo(int descriptor, sg_io_hdr_t* header) {
  EXPECT_EQ(header->interface_id, 'S');
  EXPECT_EQ(header->cmd_len, 10);
  EXPECT_EQ(header->timeout, kTimeOutMs);
  EXPECT_EQ(header->iovec_count, 0);
  EXPECT_EQ(header->flags, 0u);
  EXPECT_NE(header->sbp, nullptr);
  EXPECT_GE(header->mx_sb_len, 18) << "room for fixed-format sense data";
  EXPECT_NE(header->dxferp, nullptr);
  route_.requests_.push_back({header->interface_id, header->dxfer_direction,
                              std::vector<uint8_t>(header->cmdp, header->cmdp + header->cmd_len),
                              header->dxfer_len, header->timeout});
  uint8_t data_in = 2;  // neither direction: the simulator reports it
  if (header->dxfer_direction == SG_DXFER_FROM_DEV) data_in = sim::ScannerSimulator::kDataIn;
  if (header->dxfer_direction == SG_DXFER_TO_DEV) data_in = sim::ScannerSimulator::kDataOut;
  const sim::CommandOutcome outcome = route_.simulator_.Execute(
      static_cast<platform::Handle>(descriptor), header->cmdp, header->cmd_len, data_in,
      static_cast<uint8_t*>(header->dxferp), header->dxfer_len);
  // The driver reports the bytes that did not move as the residual count.
  header->resid =
      static_cast<int>(header->dxfer_len - std::min(outcome.transferred, header->dxfer_len));
  header->host_status = 0;
  if (outcome.completed) {
    header->status = 0;
    header->masked_status = 0;
    header->driver_status = 0;
    header->sb_len_wr = 0;
    header->info = SG_INFO_OK;
  } else {
    // A failed command comes back as CHECK CONDITION with hardware-error sense data.
    header->status = 0x02;
    header->masked_status = 0x01;
    header->driver_status = 0x08;
    const uint8_t sense[18] = {0x70, 0, 0x04, 0, 0, 0, 0, 10};
    const auto room = std::min<std::size_t>(header->mx_sb_len, sizeof(sense));
    std::copy_n(sense, room, header->sbp);
    header->sb_len_wr = static_cast<unsigned char>(room);
    header->info = SG_INFO_CHECK;
  }
  route_.requests_.back().resid = header->resid;
  route_.requests_.back().status = header->status;
  return 0;
}

int SgRoute::NodeCalls::Close(int descriptor) {
  if (route_.simulator_.Close(static_cast<platform::Handle>(descriptor)) == 1) return 0;
  errno = EBADF;
  return -1;
}

}  // namespace oru::test
