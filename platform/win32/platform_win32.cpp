// The real Windows calls behind the platform interface.
#include <windows.h>

#include "platform/platform.h"

namespace oru::platform {
namespace {

// Handles cross the platform interface as integers; this is the one way back.
HANDLE WindowsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

uint32_t GetDriveTypeA(const char* root_name) { return ::GetDriveTypeA(root_name); }

Handle CreateFileA(const char* path, uint32_t desired_access, uint32_t share_mode,
                   uint32_t creation_disposition, uint32_t flags_and_attributes) {
  HANDLE handle = ::CreateFileA(path, desired_access, share_mode, nullptr, creation_disposition,
                                flags_and_attributes, nullptr);
  return reinterpret_cast<Handle>(handle);
}

int32_t DeviceIoControl(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned) {
  DWORD returned = 0;
  const BOOL result = ::DeviceIoControl(WindowsHandle(handle), control_code, in_buffer, in_size,
                                        out_buffer, out_size, &returned, nullptr);
  if (bytes_returned != nullptr) *bytes_returned = returned;
  return result;
}

int32_t CloseHandle(Handle handle) { return ::CloseHandle(WindowsHandle(handle)); }

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

int32_t StretchDIBits(void* device_context, int32_t x_dest, int32_t y_dest, int32_t dest_width,
                      int32_t dest_height, int32_t x_src, int32_t y_src, int32_t src_width,
                      int32_t src_height, const void* bits, const BitmapInfo256* info,
                      uint32_t usage, uint32_t raster_operation) {
  static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
  return ::StretchDIBits(static_cast<HDC>(device_context), x_dest, y_dest, dest_width, dest_height,
                         x_src, y_src, src_width, src_height, bits,
                         reinterpret_cast<const BITMAPINFO*>(info), usage, raster_operation);
}

}  // namespace oru::platform
