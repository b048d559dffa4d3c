// One frame from an open scanner into the caller's image, and the finger-presence decision.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "device/device_context.h"

namespace oru::device {

// The largest frame length (in pixel pairs) that fits a 256 x 296 image.
inline constexpr uint32_t kMaxFrameLength = 37'888;
inline constexpr uint8_t kDarknessCheckFlag = 0x5F;

struct CaptureResult {
  bool frame_read;
  bool finger_present;
};

// Captures into `image` and tests it. When the capture fails, or the device announces a frame
// larger than the image, nothing of `image` or the presence counter changes.
CaptureResult CaptureImage(DeviceContext& context, platform::Handle handle,
                           std::span<uint8_t, kImageBytes> image);

}  // namespace oru::device
