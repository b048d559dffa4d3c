// Standard finger minutiae records to and from templates, for the Linux library.
#include "api/oru_records.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>

#include "api/export_support.h"
#include "api/extras_support.h"
#include "base/int_math.h"
#include "interchange/export_record.h"
#include "interchange/import_record.h"

namespace {

using oru::api::TemplateBytes;

using oru::interchange::InterchangeError;

// Negating the enum value keeps errors apart from the lengths and zero that mean success:
// kTruncated is 6 and is returned as -6. The asserts tie the enum to the public codes 1, 3, 6 and
// 14.
constexpr int32_t RecordError(InterchangeError error) { return -static_cast<int32_t>(error); }
static_assert(RecordError(InterchangeError::kUnsupportedScale) == -ORU_RECORD_UNSUPPORTED_SCALE);
static_assert(RecordError(InterchangeError::kInvalidOption) == -ORU_RECORD_INVALID_OPTION);
static_assert(RecordError(InterchangeError::kTruncated) == -ORU_RECORD_TRUNCATED);
static_assert(RecordError(InterchangeError::kNoSuchView) == -ORU_RECORD_NO_SUCH_VIEW);

// Writes the placement only for a known value. On false the caller's option keeps its default, and
// both callers then give up with a bad-argument error.
bool ParseEndings(int32_t endings, oru::interchange::EndingPlacement& placement) {
  if (endings == ORU_ENDINGS_VALLEY_FORK) {
    placement = oru::interchange::EndingPlacement::kValleyFork;
  } else if (endings == ORU_ENDINGS_DETECTED) {
    placement = oru::interchange::EndingPlacement::kDetected;
  } else {
    return false;
  }
  return true;
}

// Stores the reason and yields the code together, so a failed check can report and leave in a
// single return statement.
int32_t BadRecordArgument(const std::string& what, char* message, uint32_t size) {
  oru::api::CopyText(what, message, size);
  return -ORU_RECORD_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

// Every check and the conversion itself come before the copy into the record buffer, so an error
// leaves that buffer untouched. The function-level try turns a failed allocation, in the
// conversion or in building a message, into a return code, since C callers cannot handle a C++
// exception.
int32_t OruTemplateToRecord(const uint8_t* feature, int32_t format, int32_t endings,
                            int32_t scalePercent, int32_t fingerPosition,
                            uint32_t productIdentifier, uint8_t* record, uint32_t capacity,
                            char* message, uint32_t messageSize) try {
  using namespace oru::interchange;
  ExportOptions options;
  if (feature == nullptr || record == nullptr) {
    return BadRecordArgument("null template or record buffer", message, messageSize);
  }
  if (format != ORU_RECORD_ISO && format != ORU_RECORD_ANSI) {
    return BadRecordArgument("unknown record format", message, messageSize);
  }
  if (!ParseEndings(endings, options.ending_placement)) {
    return BadRecordArgument("unknown ending placement", message, messageSize);
  }
  // Has to run before the narrowing to uint8_t below, where 256 would turn into 0 and pass as a
  // valid position. It reports -3 rather than the general -100.
  if (fingerPosition < 0 || fingerPosition > kMaxFingerPosition) {
    oru::api::CopyText("finger position " + std::to_string(fingerPosition) + " outside 0..10",
                       message, messageSize);
    return RecordError(InterchangeError::kInvalidOption);
  }
  // The scale is passed on unchecked; the exporter judges it and its error comes back through the
  // ok() test.
  options.scale_percent = scalePercent;
  options.finger_position = static_cast<uint8_t>(fingerPosition);
  // The identifier 0x00120034 splits into owner 0x0012 and type 0x0034.
  options.product_owner = static_cast<uint16_t>(productIdentifier >> 16);
  options.product_type = oru::Low16(productIdentifier);
  // The format is known to be one of two values by now, so anything other than ISO means ANSI
  // here.
  const ExportedRecord exported = ToFingerMinutiaeRecord(
      TemplateBytes(feature),
      format == ORU_RECORD_ISO ? RecordFormat::kIso19794 : RecordFormat::kAnsi378, options);
  if (!exported.ok()) {
    oru::api::CopyText(exported.message, message, messageSize);
    return RecordError(exported.error);
  }
  // An ISO record of 30 minutiae takes 30 + 6 * 30 = 210 bytes, so a capacity of 200 ends here
  // with -100. The text names the size needed, which lets a caller retry with a larger buffer.
  if (exported.bytes.size() > capacity) {
    return BadRecordArgument("the record needs " + std::to_string(exported.bytes.size()) +
                                 " bytes, the buffer holds " + std::to_string(capacity),
                             message, messageSize);
  }
  std::copy(exported.bytes.begin(), exported.bytes.end(), record);
  // Clears the text, so a message buffer reused after a failed call does not still show the old
  // reason.
  oru::api::CopyText("", message, messageSize);
  return static_cast<int32_t>(exported.bytes.size());
} catch (const std::bad_alloc&) {
  oru::api::CopyText("out of memory", message, messageSize);
  return -ORU_RECORD_OUT_OF_MEMORY;
}

int32_t OruRecordToTemplate(const uint8_t* record, uint32_t length, int32_t viewIndex,
                            int32_t endings, uint8_t* feature, OruRecordInfo* info, char* message,
                            uint32_t messageSize) try {
  using namespace oru::interchange;
  ImportOptions options;
  // A null record is accepted when its length is 0. It goes to the parser as an empty span and is
  // judged there like other input.
  if ((record == nullptr && length != 0) || feature == nullptr) {
    return BadRecordArgument("null record or template buffer", message, messageSize);
  }
  if (!ParseEndings(endings, options.ending_placement)) {
    return BadRecordArgument("unknown ending placement", message, messageSize);
  }
  // Not range-checked here, because the number of views is known only once the record is parsed; a
  // missing view comes back as kNoSuchView, -14.
  options.view_index = viewIndex;
  const ImportedRecord imported =
      FromFingerMinutiaeRecord(std::span<const uint8_t>(record, length), options);
  // Returns before either output is written, so the caller's template and info keep their contents
  // on a parse error.
  if (!imported.ok()) {
    oru::api::CopyText(imported.message, message, messageSize);
    return RecordError(imported.error);
  }
  std::copy(imported.feature.begin(), imported.feature.end(), feature);
  // The struct is assigned whole, so no field keeps a value from an earlier call. The designated
  // initializers must stay in the order of the declaration in the header. The owner is widened to
  // unsigned before the shift, so that 0x8000 and above cannot run into a sign bit.
  if (info != nullptr) {
    *info = OruRecordInfo{
        .format = imported.format == RecordFormat::kIso19794 ? ORU_RECORD_ISO : ORU_RECORD_ANSI,
        .recordBytes = imported.record_bytes,
        .productIdentifier =
            (static_cast<uint32_t>(imported.product_owner) << 16) | imported.product_type,
        .captureEquipment = imported.capture_equipment,
        .imageWidth = imported.image_width,
        .imageHeight = imported.image_height,
        .xResolution = imported.x_resolution,
        .yResolution = imported.y_resolution,
        .viewCount = imported.view_count,
        .fingerPosition = imported.finger_position,
        .viewNumber = imported.view_number,
        .impressionType = imported.impression_type,
        .fingerQuality = imported.finger_quality,
        .recordMinutiae = imported.record_minutiae,
        .droppedOutsideFrame = imported.dropped_outside_frame,
        .droppedOverLimit = imported.dropped_over_limit,
        .rescaled = imported.rescaled ? 1 : 0,
    };
  }
  oru::api::CopyText("", message, messageSize);
  return 0;
} catch (const std::bad_alloc&) {
  oru::api::CopyText("out of memory", message, messageSize);
  return -ORU_RECORD_OUT_OF_MEMORY;
}

}  // extern "C"
