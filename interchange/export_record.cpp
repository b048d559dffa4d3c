#include "interchange/export_record.h"

#include <algorithm>
#include <string>

#include "base/byte_order.h"
#include "base/minutia_list.h"
#include "interchange/standard_frame.h"
#include "match/decode_template.h"

namespace oru::interchange {
namespace {

constexpr uint16_t kTypeEnding = 0x4000;
constexpr uint16_t kTypeBifurcation = 0x8000;

ExportedRecord Refuse(InterchangeError error, std::string message) {
  return ExportedRecord{.error = error, .message = std::move(message), .bytes = {}};
}

// Empty when every minutia fits the template's data model, else what is wrong.
std::string FindInvalidMinutia(const match::MatchList& list) {
  for (int k = 0; k < list.count; ++k) {
    const match::MatchMinutia& m = list.minutiae[k];
    std::string problem;
    if (m.y > kLastY) {
      problem = "row " + std::to_string(m.y) + " outside 0..295";
    } else if (m.x > kLastX) {
      problem = "column " + std::to_string(m.x) + " outside 0..255";
    } else if (m.direction < 1 || m.direction > 360) {
      problem = "direction " + std::to_string(m.direction) + " outside 1..360";
    } else if (m.kind != kRidgeEnding && m.kind != kBifurcation) {
      problem = "kind " + std::to_string(m.kind) + " is neither 1 nor 2";
    }
    if (!problem.empty()) return "minutia " + std::to_string(k) + ": " + problem;
  }
  return {};
}

void Append16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.resize(bytes.size() + 2);
  StoreBe16(bytes.data() + bytes.size() - 2, value);
}

void AppendMinutia(std::vector<uint8_t>& bytes, const match::MatchMinutia& minutia,
                   RecordFormat format, EndingPlacement placement, uint8_t quality) {
  const int degrees = StandardAngle(minutia.direction);
  int x = UprightX(minutia.x);
  int y = UprightY(minutia.y);
  const bool ending = minutia.kind == kRidgeEnding;
  if (ending && placement == EndingPlacement::kValleyFork) {
    const PixelOffset shift = EndingShift(degrees);
    x = ClampX(x - shift.x);
    y = ClampY(y + shift.y);
  }
  Append16(bytes, static_cast<uint16_t>((ending ? kTypeEnding : kTypeBifurcation) | x));
  Append16(bytes, static_cast<uint16_t>(y));
  bytes.push_back(format == RecordFormat::kIso19794 ? IsoAngleByte(degrees)
                                                    : AnsiAngleByte(degrees));
  bytes.push_back(quality);
}

}  // namespace

ExportedRecord ToFingerMinutiaeRecord(std::span<const uint8_t, kTemplateBytes> feature,
                                      RecordFormat format, const ExportOptions& options) {
  if (options.scale_percent != kTemplateScalePercent) {
    return Refuse(InterchangeError::kUnsupportedScale,
                  "the template was extracted at scale " + std::to_string(options.scale_percent) +
                      "; only scale 100 describes the 256 x 296 frame");
  }
  if (options.finger_position > kMaxFingerPosition) {
    return Refuse(InterchangeError::kInvalidOption,
                  "finger position " + std::to_string(options.finger_position) + " outside 0..10");
  }
  if (options.finger_quality > kMaxQuality) {
    return Refuse(InterchangeError::kInvalidOption,
                  "finger quality " + std::to_string(options.finger_quality) + " outside 0..100");
  }
  for (int k = 0; k < kMaxMinutiae; ++k) {
    if (options.minutia_quality[k] > kMaxQuality) {
      return Refuse(InterchangeError::kInvalidOption,
                    "minutia " + std::to_string(k) + " quality " +
                        std::to_string(options.minutia_quality[k]) + " outside 0..100");
    }
  }
  if (feature[0] > kMaxMinutiae) {
    return Refuse(InterchangeError::kInvalidTemplate,
                  "count " + std::to_string(feature[0]) + " above 42");
  }
  const match::MatchList list = match::DecodeTemplate(feature);
  if (std::string problem = FindInvalidMinutia(list); !problem.empty()) {
    return Refuse(InterchangeError::kInvalidTemplate, std::move(problem));
  }

  const bool iso = format == RecordFormat::kIso19794;
  const std::size_t length = (iso ? kIsoHeaderBytes : kAnsiHeaderBytes) + kViewHeaderBytes +
                             kRecordMinutiaBytes * list.count + kExtendedLengthBytes;
  ExportedRecord record;
  std::vector<uint8_t>& bytes = record.bytes;
  bytes.reserve(length);
  bytes.insert(bytes.end(), kFormatIdentifier.begin(), kFormatIdentifier.end());
  bytes.insert(bytes.end(), kFormatVersion.begin(), kFormatVersion.end());
  if (iso) {
    bytes.resize(bytes.size() + 4);
    StoreBe32(bytes.data() + bytes.size() - 4, static_cast<uint32_t>(length));
  } else {
    Append16(bytes, static_cast<uint16_t>(length));  // at most 284 bytes
    Append16(bytes, options.product_owner);
    Append16(bytes, options.product_type);
  }
  Append16(bytes, 0);  // capture equipment: no certification, no device type
  Append16(bytes, kRecordWidth);
  Append16(bytes, kRecordHeight);
  Append16(bytes, kPixelsPerCentimetre);
  Append16(bytes, kPixelsPerCentimetre);
  bytes.push_back(1);  // one finger view
  bytes.push_back(0);  // reserved
  bytes.push_back(options.finger_position);
  bytes.push_back(0);  // view 0, impression type 0 (live-scan plain)
  bytes.push_back(options.finger_quality);
  bytes.push_back(static_cast<uint8_t>(list.count));
  for (int k = 0; k < list.count; ++k) {
    AppendMinutia(bytes, list.minutiae[k], format, options.ending_placement,
                  options.minutia_quality[k]);
  }
  Append16(bytes, 0);  // no extended data
  return record;
}

ExportedRecord ToIso19794(std::span<const uint8_t, kTemplateBytes> feature,
                          const ExportOptions& options) {
  return ToFingerMinutiaeRecord(feature, RecordFormat::kIso19794, options);
}

ExportedRecord ToAnsi378(std::span<const uint8_t, kTemplateBytes> feature,
                         const ExportOptions& options) {
  return ToFingerMinutiaeRecord(feature, RecordFormat::kAnsi378, options);
}

}  // namespace oru::interchange
