#include "platform/linux/system_devices.h"

#include "platform/linux/sg_backend.h"

namespace oru::platform {

DriveBackend& SystemDevices() {
  static SgBackend backend;
  return backend;
}

namespace {

struct InstallAtLoad {
  InstallAtLoad() { InstallDriveBackend(&SystemDevices()); }
};

const InstallAtLoad g_install_at_load;

}  // namespace

}  // namespace oru::platform
