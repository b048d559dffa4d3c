// Where the stand-in platform gets its drives: an installable backend (the scanner simulator, or
// on Linux the SCSI generic backend). Without one, every letter is a drive with no root directory.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace oru::platform {

class DriveBackend {
 public:
  virtual ~DriveBackend() = default;

  // The drive type of a root name exactly as the caller formatted it ("C: ").
  virtual uint32_t DriveType(const char* root_name) = 0;
  // Opens a device path exactly as the caller formatted it ("\\.\C: "); kInvalidHandle on failure.
  virtual Handle Open(const char* path, uint32_t desired_access, uint32_t share_mode,
                      uint32_t creation_disposition, uint32_t flags_and_attributes) = 0;
  virtual int32_t Control(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                          void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) = 0;
  virtual int32_t Close(Handle handle) = 0;
  // Backends that model time may record sleeps instead of waiting.
  virtual void Sleep(uint32_t milliseconds);
};

// Installs `backend` (not owned; nullptr removes it) and returns the one it replaced.
DriveBackend* InstallDriveBackend(DriveBackend* backend);
DriveBackend* InstalledDriveBackend();

}  // namespace oru::platform
