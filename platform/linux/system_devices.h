// The Linux library's own drive backend: the system's SCSI generic devices (sysfs at /sys, nodes
// under /dev). The object that defines it also installs it when the library is loaded, so that
// the library drives real scanners unless a caller installs the simulator.
#pragma once

#include "platform/standin/drive_backend.h"

namespace oru::platform {

DriveBackend& SystemDevices();

}  // namespace oru::platform
