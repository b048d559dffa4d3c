// A sysfs tree of SCSI generic devices in a temporary folder, laid out as the kernel lays it out:
// class/scsi_generic/sgN links to the device's sg folder, whose `device` link leads to the SCSI
// device with its `type` and, for disks, a block device with its `removable` flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace oru::test {

class FakeSysfs {
 public:
  static constexpr uint32_t kDisk = 0;
  static constexpr uint32_t kCdrom = 5;
  static constexpr uint32_t kEnclosure = 13;

  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string sysfs_root() const { return (folder_ / "sys").string(); }
  // Where the backend looks for nodes; the folder exists, nodes are made only on request.
  std::string device_root() const { return (folder_ / "dev").string(); }
  std::string NodePath(uint32_t node) const;

  // Device sgN of SCSI type `scsi_type`; a disk gets a block device when `removable` is given.
  void AddDevice(uint32_t node, uint32_t scsi_type, std::optional<bool> removable = std::nullopt);
  void AddRemovableDisk(uint32_t node) { AddDevice(node, kDisk, true); }
  void AddFixedDisk(uint32_t node) { AddDevice(node, kDisk, false); }
  void AddCdrom(uint32_t node) { AddDevice(node, kCdrom); }
  // The device of sgN goes away; its class entry stays behind as a dangling link.
  void RemoveDevice(uint32_t node);
  // Writes `text` to the file at `relative` below the sysfs root, making folders on the way.
  void WriteFile(const std::string& relative, const std::string& text);
  // Every device goes.
  void Clear();

 private:
  std::filesystem::path DeviceFolder(uint32_t node) const;

  std::filesystem::path folder_;
};

}  // namespace oru::test
