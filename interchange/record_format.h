// The two standard finger minutiae records (the ISO/IEC 19794-2:2005 and the ANSI INCITS
// 378-2004 layouts) beside our own template: options, results and errors shared by export and
// import. Every multi-byte field of both records is big-endian.
//
// Record: "FMR\0", " 20\0", the record length (ISO: 4 bytes; ANSI: 2 bytes, or 0x0000 and then 4
// bytes for a record over 65,535 bytes), ANSI only: the product identifier (owner, type: 2 + 2
// bytes), capture equipment (2), image width and height (2 + 2, pixels), x and y resolution
// (2 + 2, pixels per centimetre), number of finger views (1), reserved (1). Per view: finger
// position (1), view number (high 4 bits) and impression type (low 4 bits), finger quality (1),
// minutia count (1), 6 bytes per minutia (type in the top 2 bits and x in 14 bits; 2 reserved bits
// and y in 14 bits; angle; quality), then the extended data length (2) and that many bytes.
//
// Conventions (the same for both directions):
// - The record is in the upright image frame: a template minutia at (row, column) with direction
//   d sits at x = 255 - column, y = 295 - row with the standard angle (360 - d) mod 360 degrees,
//   counter-clockwise from +x on the image as displayed (y downwards).
// - ISO angle byte = (degrees * 256 + 180) div 360; ANSI byte = ((degrees + 1) div 2) mod 180.
//   Read back: ISO (byte * 360 + 128) div 256 degrees, ANSI 2 * byte degrees (bytes 180..255,
//   which a writer that forgot the wrap produces, are taken modulo 360 degrees). Degree 0 comes
//   back as direction 360, as templates never hold direction 0.
// - Ridge endings: both records place an ending at the valley fork in front of the ridge end,
//   about 3 pixels from the skeleton end our detector reports. By default export moves every
//   ending 3 pixels against its standard direction (x - 3 cos, y + 3 sin, each offset rounded to
//   the nearest pixel with halves away from zero, then clamped into the frame) and import moves
//   it back (clamped the same way); EndingPlacement::kDetected keeps the detected position.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "base/template_sizes.h"

namespace oru::interchange {

enum class RecordFormat : uint8_t {
  kIso19794,  // ISO/IEC 19794-2:2005
  kAnsi378,   // ANSI INCITS 378-2004
};

std::string_view FormatName(RecordFormat format);

enum class EndingPlacement : uint8_t {
  kValleyFork,  // the records' placement: 3 pixels in front of the detected ridge end
  kDetected,    // the skeleton end as our detector reports it
};

enum class InterchangeError : uint8_t {
  kNone = 0,
  // Export.
  kUnsupportedScale,  // only templates extracted at scale 100 describe the 256 x 296 frame
  kInvalidTemplate,   // a count above 42, or a minutia outside the frame or the data model
  kInvalidOption,     // a finger position outside 0..10 or a quality above 100
  // Import.
  kNotMinutiaeRecord,    // the format identifier is not "FMR\0"
  kUnsupportedVersion,   // the version is not " 20\0"
  kTruncated,            // the data end before the record (or its header) does
  kLengthMismatch,       // the record-length field disagrees with the data
  kNoViews,              // the header announces zero finger views
  kViewsOverrun,         // a view header lies past the end of the record
  kMinutiaeOverrun,      // a view's minutia count runs past the end of the record
  kExtendedDataOverrun,  // a view's extended data block runs past the end of the record
  kInvalidResolution,    // a resolution of 0 pixels per centimetre
  kInvalidMinutia,       // a minutia of the reserved type 11
  kNoSuchView,           // the requested view is not in the record
};

std::string_view ErrorName(InterchangeError error);

// Header values the export writes and the frame import brings records into.
inline constexpr uint16_t kRecordWidth = kImageWidth;
inline constexpr uint16_t kRecordHeight = kImageHeight;
inline constexpr uint16_t kPixelsPerCentimetre = 197;  // 500 pixels per inch
inline constexpr int kTemplateScalePercent = 100;
inline constexpr uint8_t kMaxFingerPosition = 10;
inline constexpr int kEndingShiftPixels = 3;
inline constexpr uint8_t kMaxQuality = 100;

// The first eight bytes of both layouts.
inline constexpr std::array<uint8_t, 4> kFormatIdentifier{'F', 'M', 'R', 0};
inline constexpr std::array<uint8_t, 4> kFormatVersion{' ', '2', '0', 0};

// Fixed sizes of both layouts.
inline constexpr std::size_t kIsoHeaderBytes = 24;
inline constexpr std::size_t kAnsiHeaderBytes = 26;
inline constexpr std::size_t kAnsiLongHeaderBytes = 30;  // with the 4-byte record length
inline constexpr std::size_t kViewHeaderBytes = 4;
inline constexpr std::size_t kRecordMinutiaBytes = 6;
inline constexpr std::size_t kExtendedLengthBytes = 2;

using TemplateBuffer = std::array<uint8_t, kTemplateBufferBytes>;

struct ExportOptions {
  // The scale the template was extracted at; the export refuses any other than 100.
  int scale_percent = kTemplateScalePercent;
  EndingPlacement ending_placement = EndingPlacement::kValleyFork;
  uint8_t finger_position = 0;  // 0 unknown, 1..10 the fingers
  // The view's finger quality (0..100) and each template minutia's quality, in template order
  // (1..100; 0 where the quality is not reported, as for a template without its image).
  uint8_t finger_quality = 0;
  std::array<uint8_t, kMaxMinutiae> minutia_quality{};
  // The CBEFF product identifier of the ANSI header (the ISO header has none).
  uint16_t product_owner = 0;
  uint16_t product_type = 0;
};

struct ExportedRecord {
  InterchangeError error = InterchangeError::kNone;
  std::string message;         // empty on success
  std::vector<uint8_t> bytes;  // the whole record on success, else empty
  bool ok() const { return error == InterchangeError::kNone; }
};

struct ImportOptions {
  int view_index = 0;  // position of the view to read among the record's views, from 0
  EndingPlacement ending_placement = EndingPlacement::kValleyFork;
};

struct ImportedRecord {
  InterchangeError error = InterchangeError::kNone;
  std::string message;  // empty on success
  // The template (256-byte buffer, bytes 1 + 4n .. 255 zero); all zero on error.
  TemplateBuffer feature{};
  // What was read; valid on success.
  RecordFormat format = RecordFormat::kIso19794;
  uint32_t record_bytes = 0;
  uint16_t product_owner = 0;  // ANSI only
  uint16_t product_type = 0;   // ANSI only
  uint16_t capture_equipment = 0;
  uint16_t image_width = 0;
  uint16_t image_height = 0;
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;
  int view_count = 0;
  uint8_t finger_position = 0;
  uint8_t view_number = 0;
  uint8_t impression_type = 0;
  uint8_t finger_quality = 0;
  // The quality byte of each template minutia, in template order; 0 after the last.
  std::array<uint8_t, kMaxMinutiae> minutia_quality{};
  int record_minutiae = 0;        // minutiae of the chosen view in the record
  int dropped_outside_frame = 0;  // outside 256 x 296 after rescaling and centring
  int dropped_over_limit = 0;     // beyond 42, the farthest from the centre of mass
  bool rescaled = false;          // another size or resolution: rescaled and centred
  bool ok() const { return error == InterchangeError::kNone; }
};

}  // namespace oru::interchange
