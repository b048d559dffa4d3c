#include "fake_sysfs.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace oru::test {

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs() {
  std::random_device random;
  folder_ = fs::temp_directory_path() / ("oru-sysfs-" + std::to_string(random()));
  fs::create_directories(folder_ / "sys" / "class" / "scsi_generic");
  fs::create_directories(folder_ / "dev");
}

FakeSysfs::~FakeSysfs() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string FakeSysfs::NodePath(uint32_t node) const {
  return (folder_ / "dev" / ("sg" + std::to_string(node))).string();
}

fs::path FakeSysfs::DeviceFolder(uint32_t node) const {
  const std::string host = std::to_string(node);
  return folder_ / "sys" / "devices" / "pci0000:00" / "usb1" / ("host" + host) /
         ("target" + host + ":0:0") / (host + ":0:0:0");
}

void FakeSysfs::WriteFile(const std::string& relative, const std::string& text) {
  const fs::path path = folder_ / "sys" / relative;
  fs::create_directories(path.parent_path());
  std::ofstream file(path);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void FakeSysfs::AddDevice(uint32_t node, uint32_t scsi_type, std::optional<bool> removable) {
  const fs::path device = DeviceFolder(node);
  const std::string name = "sg" + std::to_string(node);
  const fs::path generic = device / "scsi_generic" / name;
  fs::create_directories(generic);
  const fs::path sys = folder_ / "sys";
  WriteFile(fs::relative(device / "type", sys).string(), std::to_string(scsi_type) + "\n");
  WriteFile(fs::relative(generic / "dev", sys).string(), "21:" + std::to_string(node) + "\n");
  if (removable) {
    const std::string block = (scsi_type == kCdrom ? "sr" : "sd") + std::to_string(node);
    WriteFile(fs::relative(device / "block" / block / "removable", sys).string(),
              *removable ? "1\n" : "0\n");
  }
  fs::create_directory_symlink(fs::relative(device, generic), generic / "device");
  const fs::path entry = sys / "class" / "scsi_generic" / name;
  fs::create_directory_symlink(fs::relative(generic, entry.parent_path()), entry);
}

void FakeSysfs::RemoveDevice(uint32_t node) { fs::remove_all(DeviceFolder(node)); }

void FakeSysfs::Clear() {
  const fs::path sys = folder_ / "sys";
  fs::remove_all(sys / "devices");
  fs::remove_all(sys / "class" / "scsi_generic");
  fs::create_directories(sys / "class" / "scsi_generic");
}

}  // namespace oru::test
