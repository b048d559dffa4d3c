// The operating-system calls the device and image code make. On Windows these are the real
// kernel and GDI calls; elsewhere a stand-in serves them from an installable drive backend and
// paints into memory surfaces.
#pragma once

#include <cstdint>

namespace oru::platform {

// A kernel object handle: a pointer-sized value, as on the platform itself.
using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdrom = 5;
inline constexpr uint32_t kDriveRamdisk = 6;

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1u;
inline constexpr uint32_t kFileShareWrite = 0x2u;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFileAttributeNormal = 0x80u;

inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014u;

inline constexpr uint32_t kDibRgbColors = 0;
inline constexpr uint32_t kSrcCopy = 0x00CC0020u;

// GetDriveTypeA: the type of the drive whose root name is given ("C: ").
uint32_t GetDriveTypeA(const char* root_name);

// CreateFileA without security attributes or template; kInvalidHandle on failure.
Handle CreateFileA(const char* path, uint32_t desired_access, uint32_t share_mode,
                   uint32_t creation_disposition, uint32_t flags_and_attributes);

// DeviceIoControl without overlapped structure; returns what the platform returned (1 = TRUE).
int32_t DeviceIoControl(Handle handle, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned);

// CloseHandle; non-zero on success.
int32_t CloseHandle(Handle handle);

void Sleep(uint32_t milliseconds);

// BITMAPINFOHEADER as the platform lays it out (40 bytes), followed by the colour table.
struct BitmapInfoHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bit_count;
  uint32_t compression;
  uint32_t size_image;
  int32_t x_pels_per_meter;
  int32_t y_pels_per_meter;
  uint32_t colours_used;
  uint32_t colours_important;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

struct BitmapInfo256 {
  BitmapInfoHeader header;
  RgbQuad colours[256];
};
static_assert(sizeof(BitmapInfo256) == 1064);

// StretchDIBits; `device_context` is the platform's device context (HDC on Windows, a
// MemorySurface elsewhere). Returns the number of scan lines copied, 0 on failure.
int32_t StretchDIBits(void* device_context, int32_t x_dest, int32_t y_dest, int32_t dest_width,
                      int32_t dest_height, int32_t x_src, int32_t y_src, int32_t src_width,
                      int32_t src_height, const void* bits, const BitmapInfo256* info,
                      uint32_t usage, uint32_t raster_operation);

}  // namespace oru::platform
