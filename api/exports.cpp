// The 19 exports: narrow the arguments, apply the index rules and call the engine over the
// process-wide contexts.
#include <span>

#include "api/OruScanner.h"
#include "api/export_support.h"
#include "base/image_geometry.h"
#include "base/int_math.h"
#include "device/capture.h"
#include "device/command_protocol.h"
#include "device/device_context.h"
#include "device/discovery.h"
#include "extract/extract_driver.h"
#include "image/bitmap_file.h"
#include "image/show_image.h"
#include "template/feature_packet.h"

namespace {

using oru::api::MaxRotation;
using oru::api::TemplateBytes;

oru::device::DeviceContext g_devices;
oru::image::DisplayBuffer g_display;
oru::extract::ExtractionContext g_extraction;
oru::match::MatcherContext g_matcher;

std::span<const uint8_t, oru::kImageBytes> ImageIn(const uint8_t* image) {
  return std::span<const uint8_t, oru::kImageBytes>(image, oru::kImageBytes);
}

// The handle of an open slot, or 0 for a bad index or an empty slot.
oru::platform::Handle OpenHandle(uint32_t index) {
  const auto slot = oru::device::SlotOfIndex(index);
  return slot ? g_devices.table.handles[*slot] : 0;
}

int32_t SaveBitmap(const char* file_name, const uint8_t* image, oru::image::Palette palette) {
  return oru::image::WriteBitmapFile(file_name, ImageIn(image), palette) ==
                 oru::image::WriteResult::kWritten
             ? 0
             : -1;
}

}  // namespace

oru::match::MatcherContext& oru::api::ProcessMatcher() { return g_matcher; }

extern "C" {

uint16_t ORU_CALL OruFindDevice(char* names) {
  return oru::device::FindDevices(
      g_devices, std::span<char, oru::device::kNameAreaBytes>(names, oru::device::kNameAreaBytes));
}

int32_t ORU_CALL OruOpenDevice(uint32_t index, uint32_t) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  return oru::device::OpenDevice(g_devices, *slot) == oru::device::OpenResult::kOpened ? 0 : -1;
}

int32_t ORU_CALL OruCloseDevice(uint32_t index) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  return oru::device::CloseDevice(g_devices, *slot) ? 0 : -1;
}

// The identity and LED commands do not look at the slot: on an empty slot the exchange fails in
// the transport and the call reports -1.
int32_t ORU_CALL OruGetID(uint32_t index, uint8_t* buffer) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  const bool read = oru::device::ReadIdentity(
      g_devices, g_devices.table.handles[*slot],
      std::span<uint8_t, oru::device::kIdentityBytes>(buffer, oru::device::kIdentityBytes));
  return read ? 0 : -1;
}

int32_t ORU_CALL OruSetID(uint32_t index, const uint8_t* block) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  const bool replied = oru::device::WriteIdentity(
      g_devices, g_devices.table.handles[*slot],
      std::span<const uint8_t, oru::device::kIdentityBytes>(block, oru::device::kIdentityBytes));
  return replied ? 0 : -1;
}

int32_t ORU_CALL OruOpenLED(uint32_t index) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  return oru::device::SetLed(g_devices, g_devices.table.handles[*slot], true) ? 0 : -1;
}

int32_t ORU_CALL OruCloseLED(uint32_t index) {
  const auto slot = oru::device::SlotOfIndex(index);
  if (!slot) return -1;
  return oru::device::SetLed(g_devices, g_devices.table.handles[*slot], false) ? 0 : -1;
}

int32_t ORU_CALL OruShowImage(void* dc, const uint8_t* image, int32_t xDest, int32_t yDest,
                              int32_t destWidth, int32_t destHeight, int32_t xSrc, int32_t ySrc,
                              int32_t srcWidth, int32_t srcHeight) {
  return oru::image::ShowImage(g_display, dc, ImageIn(image), {xDest, yDest, destWidth, destHeight},
                               {xSrc, ySrc, srcWidth, srcHeight});
}

int32_t ORU_CALL OruGetImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag) {
  const oru::platform::Handle handle = OpenHandle(index);
  if (handle == 0) return 0;
  const oru::device::CaptureResult result = oru::device::CaptureImage(
      g_devices, handle, std::span<uint8_t, oru::kImageBytes>(image, oru::kImageBytes));
  if (!result.frame_read) return 0;
  *fingerFlag = result.finger_present ? 1 : 0;
  return result.finger_present ? 1 : 0;
}

int32_t ORU_CALL OruGetRawImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag) {
  return OruGetImage(index, image, fingerFlag);
}

int32_t ORU_CALL OruSaveHueBMPFile(const char* fileName, const uint8_t* image) {
  return SaveBitmap(fileName, image, oru::image::Palette::kGray);
}

int32_t ORU_CALL OruSaveClrBMPFile(const char* fileName, const uint8_t* image) {
  return SaveBitmap(fileName, image, oru::image::Palette::kMarked);
}

uint16_t ORU_CALL OruPackFeature(const uint8_t* first, const uint8_t* second, uint8_t* packet) {
  using oru::templates::kPackedTemplateBytes;
  return oru::templates::PackFeaturePacket(
      std::span<const uint8_t, kPackedTemplateBytes>(first, kPackedTemplateBytes),
      std::span<const uint8_t, kPackedTemplateBytes>(second, kPackedTemplateBytes),
      std::span<uint8_t, oru::kMaxPacketBytes>(packet, oru::kMaxPacketBytes));
}

int32_t ORU_CALL OruUnpackFeature(const uint8_t* packet, uint8_t* first, uint8_t* second) {
  const oru::templates::UnpackResult result = oru::templates::UnpackFeaturePacket(
      std::span<const uint8_t, oru::kMaxPacketBytes>(packet, oru::kMaxPacketBytes),
      std::span<uint8_t, oru::kTemplateBufferBytes>(first, oru::kTemplateBufferBytes),
      std::span<uint8_t, oru::kTemplateBufferBytes>(second, oru::kTemplateBufferBytes));
  return result == oru::templates::UnpackResult::kValid ? 0 : -1;
}

// outImage is written through the request.
// NOLINTNEXTLINE(readability-non-const-parameter)
int32_t ORU_CALL OruProcess(const uint8_t* image, uint8_t* feature, uint8_t* outImage,
                            uint32_t copyMode, uint32_t markFlag, int32_t scalePercent) {
  const oru::extract::ExtractionRequest request =
      oru::api::ExtractionRequestOf(outImage, copyMode, markFlag, scalePercent);
  return oru::extract::ExtractTemplate(
      g_extraction, ImageIn(image),
      std::span<uint8_t, oru::kTemplateBytes>(feature, oru::kTemplateBytes), request);
}

int32_t ORU_CALL OruMatch(const uint8_t* reference, const uint8_t* candidate, int32_t level,
                          int32_t maxRotation) {
  if (reference == nullptr || candidate == nullptr) return 2;
  const oru::match::Decision decision =
      oru::match::VerifyTemplates(g_matcher, TemplateBytes(reference), TemplateBytes(candidate),
                                  oru::Wrap16(level), MaxRotation(maxRotation));
  return decision == oru::match::Decision::kMatch ? 0 : 1;
}

int32_t ORU_CALL OruMatchN(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                           int32_t level, int32_t maxRotation) {
  return OruMatchNEx(probe, gallery, count & 0xFFFFu, level, maxRotation);
}

int32_t ORU_CALL OruMatchNEx(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                             int32_t level, int32_t maxRotation) {
  if (probe == nullptr || gallery == nullptr) return -2;
  return static_cast<int32_t>(oru::match::SearchGallery(g_matcher, TemplateBytes(probe), gallery,
                                                        count, oru::Wrap16(level),
                                                        MaxRotation(maxRotation)));
}

void ORU_CALL OruGetCard(uint32_t index, uint32_t* cardNumber) {
  const oru::platform::Handle handle = OpenHandle(index);
  if (handle == 0) return;
  oru::device::ReadCard(g_devices, handle, *cardNumber);
}

}  // extern "C"
