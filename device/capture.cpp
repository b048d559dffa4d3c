#include "device/capture.h"

#include "base/byte_order.h"
#include "device/command_protocol.h"
#include "device/presence_test.h"
#include "device/scsi_transport.h"

namespace oru::device {
namespace {

// The capture header's frame length (bytes 3 and 4) and darkness flag (byte 5) are read.
constexpr uint32_t kHeaderUsedBytes = 6;

}  // namespace

CaptureResult CaptureImage(DeviceContext& context, platform::Handle handle,
                           std::span<uint8_t, kImageBytes> image) {
  BuildCommandPacket(context, kCommandCaptureImage, 0, 1);
  if (!Exchange(context, handle, kPacketBytes, kHeaderBytes, kHeaderUsedBytes)) {
    return {false, false};
  }
  const uint8_t* header = context.response.data();
  const uint32_t length = LoadBe16(&header[3]);
  const bool check_darkness = header[5] == kDarknessCheckFlag;
  // A frame that does not fit the caller's image is refused before any of it is read.
  if (length > kMaxFrameLength) return {false, false};

  // One byte in front of the pixels, 2 * length pixels, two bytes behind them. Every pixel must
  // arrive: a missing one would be the previous frame's.
  uint8_t* receive = context.response.data() + kHeaderBytes;
  const uint32_t first_used = length == 0 ? 0 : length + 1;
  if (!ReadData(handle, length + 1, receive, first_used)) return {false, false};
  if (!ReadData(handle, length + 2, receive + length + 1, length)) return {false, false};

  // The device sends the frame last pixel first.
  const uint32_t pixel_count = 2 * length;
  for (uint32_t i = 0; i < pixel_count; ++i) image[i] = receive[pixel_count - i];

  const PresenceMeasures measures = MeasurePresence(image, check_darkness);
  return {true, DecidePresence(measures, context.presence_counter)};
}

}  // namespace oru::device
