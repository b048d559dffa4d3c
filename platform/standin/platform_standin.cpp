#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/standin/drive_backend.h"
#include "platform/standin/memory_surface.h"

namespace oru::platform {
namespace {

DriveBackend* g_backend = nullptr;

}  // namespace

void DriveBackend::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DriveBackend* InstallDriveBackend(DriveBackend* backend) {
  DriveBackend* previous = g_backend;
  g_backend = backend;
  return previous;
}

DriveBackend* InstalledDriveBackend() { return g_backend; }

uint32_t GetDriveTypeA(const char* root_name) {
  return g_backend != nullptr ? g_backend->DriveType(root_name) : kDriveNoRootDir;
}

Handle CreateFileA(const char* path, uint32_t desired_access, uint32_t share_mode,
                   uint32_t creation_disposition, uint32_t flags_and_attributes) {
  if (g_backend == nullptr) return kInvalidHandle;
  return g_backend->Open(path, desired_access, share_mode, creation_disposition,
                         flags_and_attributes);
}

int32_t DeviceIoControl(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) {
  if (g_backend == nullptr) return 0;
  return g_backend->Control(handle, control_code, in_buffer, in_size, out_buffer, out_size,
                            bytes_returned);
}

int32_t CloseHandle(Handle handle) { return g_backend != nullptr ? g_backend->Close(handle) : 0; }

void Sleep(uint32_t milliseconds) {
  if (g_backend != nullptr) {
    g_backend->Sleep(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace oru::platform
