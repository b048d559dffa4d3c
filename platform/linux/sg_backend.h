// The drive backend of the Linux library: the SCSI generic devices that sysfs lists, presented as
// the drive letters the device layer scans, and every pass-through request sent to the device
// node as one SG_IO ioctl. It works over fixed tables and allocates nothing.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/standin/drive_backend.h"

namespace oru::platform {

// The calls the backend makes on device nodes; the defaults are the system's own, tests replace
// them. Sysfs is always read from the file system.
class SgSystemCalls {
 public:
  virtual ~SgSystemCalls() = default;
  // open(2): a descriptor, or -1.
  virtual int Open(const char* path, int flags);
  // ioctl(descriptor, SG_IO, header): 0 when the driver took and completed the request, else -1.
  virtual int SgIo(int descriptor, sg_io_hdr_t* header);
  // close(2): 0, or -1.
  virtual int Close(int descriptor);
};

class SgBackend : public DriveBackend {
 public:
  static constexpr int kMaxDrives = 24;  // the letters C to Z
  static constexpr int kMaxOpenNodes = 16;
  static constexpr std::size_t kMaxRootBytes = 192;
  static constexpr std::size_t kSenseBytes = 32;

  // Devices listed under `sysfs_root` (class/scsi_generic) and opened as `device_root`/sgN; a
  // root longer than kMaxRootBytes - 1 finds no devices. `calls` defaults to the system calls
  // and must outlive the backend.
  explicit SgBackend(const char* sysfs_root = "/sys", const char* device_root = "/dev",
                     SgSystemCalls* calls = nullptr);
  ~SgBackend() override;
  SgBackend(const SgBackend&) = delete;
  SgBackend& operator=(const SgBackend&) = delete;

  // "C: " .. "Z: ": the type of the n-th candidate device (a removable disk or a CD-ROM drive) in
  // the order of the sg numbers, kDriveNoRootDir past the last one. Asking for "C: " begins a
  // discovery scan and takes a fresh list, so a scan sees one consistent set of devices.
  uint32_t DriveType(const char* root_name) override;
  // "\\.\X: ": opens the node of drive X read-write (not exclusively); kInvalidHandle when there is
  // no such drive or the node cannot be opened (no permission, gone since the list was taken).
  Handle Open(const char* path, uint32_t desired_access, uint32_t share_mode,
              uint32_t creation_disposition, uint32_t flags_and_attributes) override;
  // The direct pass-through control: 1 when the ioctl succeeded and neither the host adapter,
  // the driver nor the device reported an error, else 0. Sense data are taken and ignored.
  int32_t Control(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                  void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) override;
  int32_t Close(Handle handle) override;

 private:
  struct Drive {
    uint32_t node;  // N of sgN
    uint32_t type;  // kDriveRemovable or kDriveCdrom
  };

  void TakeDriveList();
  void AddCandidate(uint32_t node, uint32_t type);
  int OpenSlot(Handle handle) const;

  std::array<char, kMaxRootBytes> sysfs_root_{};
  std::array<char, kMaxRootBytes> device_root_{};
  bool roots_fit_ = false;
  SgSystemCalls& calls_;
  std::array<Drive, kMaxDrives> drives_{};
  int drive_count_ = 0;
  bool listed_ = false;
  std::array<int, kMaxOpenNodes> descriptors_{};  // -1 for a free slot
};

}  // namespace oru::platform
