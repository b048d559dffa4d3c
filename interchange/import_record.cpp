#include "interchange/import_record.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "base/byte_order.h"
#include "base/int_math.h"
#include "base/minutia_list.h"
#include "interchange/standard_frame.h"
#include "template/feature_template.h"

namespace oru::interchange {
namespace {

constexpr int kMaxRecordMinutiae = 255;
constexpr unsigned kTypeBifurcation = 2;
constexpr unsigned kTypeReserved = 3;
constexpr uint16_t kCoordinateMask = 0x3FFF;
// Where the 4-byte length of the ANSI layout ends: data shorter than this may hold every
// layout's length field only in part.
constexpr std::size_t kLongestLengthFieldEnd = 14;

ImportedRecord Fail(InterchangeError error, std::string message) {
  ImportedRecord result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

// One way of reading the record-length field.
struct LengthReading {
  RecordFormat format;
  std::size_t header_bytes;
  uint64_t claimed;
};

std::string Describe(const LengthReading& reading) {
  return std::string(FormatName(reading.format)) + " record of " + std::to_string(reading.claimed) +
         " bytes";
}

// True when the bytes at `offset` that are present equal the first bytes of `expected`.
bool PrefixMatches(std::span<const uint8_t> record, std::size_t offset,
                   const std::array<uint8_t, 4>& expected) {
  for (std::size_t k = 0; k < expected.size() && offset + k < record.size(); ++k) {
    if (record[offset + k] != expected[k]) return false;
  }
  return true;
}

// A minutia in the upright frame while it is being brought into the template.
struct Point {
  int64_t x;
  int64_t y;
  int degrees;
  int16_t kind;
  uint8_t quality;
};

struct Points {
  int count = 0;
  std::array<Point, kMaxRecordMinutiae> entries{};
};

int64_t NearestScaled(int64_t value, uint16_t resolution) {
  return (value * kPixelsPerCentimetre + resolution / 2) / resolution;
}

// Moves the points so that their bounding box is centred on the frame.
void CentreOnFrame(Points& points) {
  if (points.count == 0) return;
  int64_t min_x = std::numeric_limits<int64_t>::max();
  int64_t min_y = min_x;
  int64_t max_x = std::numeric_limits<int64_t>::min();
  int64_t max_y = max_x;
  for (int k = 0; k < points.count; ++k) {
    min_x = std::min(min_x, points.entries[k].x);
    max_x = std::max(max_x, points.entries[k].x);
    min_y = std::min(min_y, points.entries[k].y);
    max_y = std::max(max_y, points.entries[k].y);
  }
  const int64_t shift_x = FloorDiv(kLastX - (min_x + max_x), 2);
  const int64_t shift_y = FloorDiv(kLastY - (min_y + max_y), 2);
  for (int k = 0; k < points.count; ++k) {
    points.entries[k].x += shift_x;
    points.entries[k].y += shift_y;
  }
}

int DropOutsideFrame(Points& points) {
  int kept = 0;
  for (int k = 0; k < points.count; ++k) {
    const Point& point = points.entries[k];
    if (point.x >= 0 && point.x <= kLastX && point.y >= 0 && point.y <= kLastY) {
      points.entries[kept++] = point;
    }
  }
  const int dropped = points.count - kept;
  points.count = kept;
  return dropped;
}

// Keeps the 42 points nearest the centre of mass, in their order.
int DropFarthest(Points& points) {
  if (points.count <= kMaxMinutiae) return 0;
  const int64_t n = points.count;
  int64_t sum_x = 0;
  int64_t sum_y = 0;
  for (int k = 0; k < points.count; ++k) {
    sum_x += points.entries[k].x;
    sum_y += points.entries[k].y;
  }
  // Distances from the centre of mass, scaled by the count so they stay whole numbers.
  std::array<int64_t, kMaxRecordMinutiae> distance{};
  std::array<int, kMaxRecordMinutiae> order{};
  for (int k = 0; k < points.count; ++k) {
    const int64_t dx = n * points.entries[k].x - sum_x;
    const int64_t dy = n * points.entries[k].y - sum_y;
    distance[k] = dx * dx + dy * dy;
    order[k] = k;
  }
  std::sort(order.begin(), order.begin() + points.count, [&distance](int a, int b) {
    return distance[a] != distance[b] ? distance[a] < distance[b] : a < b;
  });
  std::array<bool, kMaxRecordMinutiae> keep{};
  for (int k = 0; k < kMaxMinutiae; ++k) keep[order[k]] = true;
  int kept = 0;
  for (int k = 0; k < points.count; ++k) {
    if (keep[k]) points.entries[kept++] = points.entries[k];
  }
  const int dropped = points.count - kept;
  points.count = kept;
  return dropped;
}

void AssembleFromPoints(const Points& points, EndingPlacement placement, TemplateBuffer& feature,
                        std::array<uint8_t, kMaxMinutiae>& minutia_quality) {
  MinutiaList list{};
  minutia_quality.fill(0);
  list.count = static_cast<uint16_t>(points.count);
  for (int k = 0; k < points.count; ++k) {
    const Point& point = points.entries[k];
    int x = static_cast<int>(point.x);
    int y = static_cast<int>(point.y);
    if (point.kind == kRidgeEnding && placement == EndingPlacement::kValleyFork) {
      const PixelOffset shift = EndingShift(point.degrees);
      x = ClampX(x + shift.x);
      y = ClampY(y - shift.y);
    }
    list.entries[k] = Minutia{.row = static_cast<int16_t>(TemplateRow(y)),
                              .column = static_cast<int16_t>(TemplateColumn(x)),
                              .kind = point.kind,
                              .direction = TemplateDirection(point.degrees)};
    minutia_quality[k] = point.quality;
  }
  feature.fill(0);
  templates::AssembleTemplate(list,
                              std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes));
}

// The first fault a step finds, with its reason; none while `error` is kNone.
struct Fault {
  InterchangeError error = InterchangeError::kNone;
  std::string message;
  explicit operator bool() const { return error != InterchangeError::kNone; }
};

Fault CheckIdentifiers(std::span<const uint8_t> record) {
  if (!PrefixMatches(record, 0, kFormatIdentifier)) {
    return {InterchangeError::kNotMinutiaeRecord, "the data do not start with \"FMR\\0\""};
  }
  if (!PrefixMatches(record, 4, kFormatVersion)) {
    return {InterchangeError::kUnsupportedVersion, "the version is not \" 20\\0\""};
  }
  return {};
}

// The layouts differ from the record-length field on; the one whose length agrees is read.
Fault FindLayout(std::span<const uint8_t> record, LengthReading& layout) {
  const std::size_t size = record.size();
  std::array<LengthReading, 3> readings{};
  int reading_count = 0;
  if (size >= 12) {
    readings[reading_count++] = {RecordFormat::kIso19794, kIsoHeaderBytes, LoadBe32(&record[8])};
  }
  if (size >= 10 && LoadBe16(&record[8]) != 0) {
    readings[reading_count++] = {RecordFormat::kAnsi378, kAnsiHeaderBytes, LoadBe16(&record[8])};
  }
  if (size >= 14 && LoadBe16(&record[8]) == 0) {
    readings[reading_count++] = {RecordFormat::kAnsi378, kAnsiLongHeaderBytes,
                                 LoadBe32(&record[10])};
  }
  // When no layout agrees, the error follows the one that comes nearest the data, ignoring
  // lengths shorter than that layout's header.
  const LengthReading* agreeing = nullptr;
  const LengthReading* nearest = nullptr;
  const auto gap = [size](const LengthReading& reading) {
    return reading.claimed > size ? reading.claimed - size : size - reading.claimed;
  };
  for (int k = 0; k < reading_count; ++k) {
    const LengthReading& reading = readings[k];
    if (reading.claimed == size) agreeing = &reading;
    if (reading.claimed >= reading.header_bytes &&
        (nearest == nullptr || gap(reading) < gap(*nearest))) {
      nearest = &reading;
    }
  }
  const std::string given = ", " + std::to_string(size) + " bytes given";
  if (agreeing == nullptr && nearest == nullptr) {
    return {size < kLongestLengthFieldEnd ? InterchangeError::kTruncated
                                          : InterchangeError::kLengthMismatch,
            "no record-length field agrees with the data" + given};
  }
  if (agreeing == nullptr && nearest->claimed > size) {
    return {InterchangeError::kTruncated, Describe(*nearest) + given};
  }
  if (agreeing == nullptr) {
    return {InterchangeError::kLengthMismatch,
            "the length field of the " + Describe(*nearest) + " disagrees with the data" + given};
  }
  if (size < agreeing->header_bytes) {
    return {InterchangeError::kTruncated, Describe(*agreeing) + " ends inside its " +
                                              std::to_string(agreeing->header_bytes) +
                                              "-byte header"};
  }
  layout = *agreeing;
  return {};
}

Fault ReadHeader(std::span<const uint8_t> record, const LengthReading& layout,
                 ImportedRecord& result) {
  result.format = layout.format;
  result.record_bytes = static_cast<uint32_t>(record.size());
  // The fields from capture equipment on are the same in every layout.
  const std::size_t fields = layout.header_bytes - 12;
  if (layout.format == RecordFormat::kAnsi378) {
    result.product_owner = LoadBe16(&record[fields - 4]);
    result.product_type = LoadBe16(&record[fields - 2]);
  }
  result.capture_equipment = LoadBe16(&record[fields]);
  result.image_width = LoadBe16(&record[fields + 2]);
  result.image_height = LoadBe16(&record[fields + 4]);
  result.x_resolution = LoadBe16(&record[fields + 6]);
  result.y_resolution = LoadBe16(&record[fields + 8]);
  result.view_count = record[fields + 10];
  result.rescaled = result.image_width != kRecordWidth || result.image_height != kRecordHeight ||
                    result.x_resolution != kPixelsPerCentimetre ||
                    result.y_resolution != kPixelsPerCentimetre;
  if (result.view_count == 0) {
    return {InterchangeError::kNoViews, "the record announces no finger views"};
  }
  if (result.x_resolution == 0 || result.y_resolution == 0) {
    return {InterchangeError::kInvalidResolution,
            "resolution " + std::to_string(result.x_resolution) + " x " +
                std::to_string(result.y_resolution) + " pixels per centimetre"};
  }
  return {};
}

// Checks every view's structure, so the record is known to end where its length says, and
// notes where the chosen view's minutiae start.
Fault ReadViews(std::span<const uint8_t> record, std::size_t offset, int view_index,
                ImportedRecord& result, std::size_t& chosen_minutiae) {
  const std::size_t size = record.size();
  for (int view = 0; view < result.view_count; ++view) {
    const std::string which =
        "view " + std::to_string(view + 1) + " of " + std::to_string(result.view_count);
    if (size - offset < kViewHeaderBytes) {
      return {InterchangeError::kViewsOverrun, which + " lies past the record's end"};
    }
    const int count = record[offset + 3];
    const std::size_t minutiae = offset + kViewHeaderBytes;
    if ((size - minutiae) / kRecordMinutiaBytes < static_cast<std::size_t>(count)) {
      return {InterchangeError::kMinutiaeOverrun,
              which + ": " + std::to_string(count) + " minutiae run past the record's end"};
    }
    const std::size_t extended = minutiae + kRecordMinutiaBytes * count;
    if (size - extended < kExtendedLengthBytes) {
      return {InterchangeError::kExtendedDataOverrun,
              which + ": the extended data length lies past the record's end"};
    }
    const std::size_t extended_bytes = LoadBe16(&record[extended]);
    if (size - extended - kExtendedLengthBytes < extended_bytes) {
      return {InterchangeError::kExtendedDataOverrun,
              which + ": " + std::to_string(extended_bytes) +
                  " bytes of extended data run past the record's end"};
    }
    if (view == view_index) {
      result.finger_position = record[offset];
      result.view_number = static_cast<uint8_t>(record[offset + 1] >> 4);
      result.impression_type = static_cast<uint8_t>(record[offset + 1] & 0x0F);
      result.finger_quality = record[offset + 2];
      result.record_minutiae = count;
      chosen_minutiae = minutiae;
    }
    offset = extended + kExtendedLengthBytes + extended_bytes;
  }
  if (offset != size) {
    return {InterchangeError::kLengthMismatch, "the views end after " + std::to_string(offset) +
                                                   " bytes, the record goes on to " +
                                                   std::to_string(size)};
  }
  if (view_index < 0 || view_index >= result.view_count) {
    return {InterchangeError::kNoSuchView, "view index " + std::to_string(view_index) +
                                               " requested, the record has " +
                                               std::to_string(result.view_count) + " views"};
  }
  return {};
}

// The chosen view's minutiae in the upright frame, rescaled to our resolution when needed.
Fault ReadPoints(std::span<const uint8_t> record, std::size_t first, const ImportedRecord& result,
                 Points& points) {
  const bool iso = result.format == RecordFormat::kIso19794;
  for (int k = 0; k < result.record_minutiae; ++k) {
    const uint8_t* bytes = &record[first + kRecordMinutiaBytes * k];
    const uint16_t type_and_x = LoadBe16(bytes);
    const unsigned type = type_and_x >> 14;
    if (type == kTypeReserved) {
      return {InterchangeError::kInvalidMinutia,
              "minutia " + std::to_string(k) + " has the reserved type 11"};
    }
    Point point{
        .x = type_and_x & kCoordinateMask,
        .y = LoadBe16(bytes + 2) & kCoordinateMask,
        .degrees = iso ? IsoAngleDegrees(bytes[4]) : AnsiAngleDegrees(bytes[4]),
        // Type 00 (other) is read as an ending, like 01.
        .kind = type == kTypeBifurcation ? kBifurcation : kRidgeEnding,
        .quality = bytes[5],
    };
    if (result.rescaled) {
      point.x = NearestScaled(point.x, result.x_resolution);
      point.y = NearestScaled(point.y, result.y_resolution);
    }
    points.entries[points.count++] = point;
  }
  return {};
}

}  // namespace

ImportedRecord FromFingerMinutiaeRecord(std::span<const uint8_t> record,
                                        const ImportOptions& options) {
  ImportedRecord result;
  LengthReading layout{};
  std::size_t chosen_minutiae = 0;
  Points points;
  Fault fault = CheckIdentifiers(record);
  if (!fault) fault = FindLayout(record, layout);
  if (!fault) fault = ReadHeader(record, layout, result);
  if (!fault) {
    fault = ReadViews(record, layout.header_bytes, options.view_index, result, chosen_minutiae);
  }
  if (!fault) fault = ReadPoints(record, chosen_minutiae, result, points);
  if (fault) return Fail(fault.error, std::move(fault.message));

  if (result.rescaled) CentreOnFrame(points);
  result.dropped_outside_frame = DropOutsideFrame(points);
  result.dropped_over_limit = DropFarthest(points);
  AssembleFromPoints(points, options.ending_placement, result.feature, result.minutia_quality);
  return result;
}

ImportedRecord FromUprightMinutiae(std::span<const UprightMinutia> minutiae,
                                   EndingPlacement placement) {
  if (minutiae.size() > static_cast<std::size_t>(kMaxRecordMinutiae)) {
    return Fail(InterchangeError::kInvalidMinutia,
                std::to_string(minutiae.size()) + " minutiae, more than the " +
                    std::to_string(kMaxRecordMinutiae) + " one view holds");
  }
  ImportedRecord result;
  Points points;
  for (const UprightMinutia& minutia : minutiae) {
    const std::string which = "minutia " + std::to_string(points.count + 1);
    if (minutia.degrees < 0 || minutia.degrees > 359) {
      return Fail(InterchangeError::kInvalidMinutia,
                  which + ": angle " + std::to_string(minutia.degrees) + " is outside 0..359");
    }
    if (minutia.kind != kRidgeEnding && minutia.kind != kBifurcation) {
      return Fail(InterchangeError::kInvalidMinutia, which + ": kind " +
                                                         std::to_string(minutia.kind) +
                                                         " is neither ending nor "
                                                         "bifurcation");
    }
    if (minutia.quality > 100) {
      return Fail(InterchangeError::kInvalidMinutia,
                  which + ": quality " + std::to_string(minutia.quality) + " is above 100");
    }
    points.entries[points.count++] = {minutia.x, minutia.y, minutia.degrees, minutia.kind,
                                      minutia.quality};
  }
  result.record_minutiae = points.count;
  result.dropped_outside_frame = DropOutsideFrame(points);
  result.dropped_over_limit = DropFarthest(points);
  AssembleFromPoints(points, placement, result.feature, result.minutia_quality);
  return result;
}

}  // namespace oru::interchange
