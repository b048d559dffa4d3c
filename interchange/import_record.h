// A standard finger minutiae record (ISO or ANSI, told apart by the header) as our template.
//
// The format is recognised by the layout whose record-length field equals the number of bytes
// given: ISO (4-byte length), ANSI (2-byte length, or 0x0000 and then a 4-byte length). The record
// must fill the given bytes exactly; nothing past them is read. Errors, with the template left
// zero: a format identifier other than "FMR\0" or a version other than " 20\0"; data that end
// inside the header, the length field or before the length the record claims (kTruncated); a
// length field that disagrees with the data, or views that end before the record does
// (kLengthMismatch); zero views; a view header, minutia count or extended data block that runs
// past the record; a resolution of 0; a minutia of the reserved type 11; a view index beyond the
// record's views. The structure of every view is checked; only the chosen view's minutiae are
// read. Extended data are skipped by the block length, their areas are not examined. When no
// layout's length agrees, the error follows the layout whose length comes nearest the data (a
// length shorter than that layout's header is not taken): kTruncated when it claims more bytes
// than were given, else kLengthMismatch.
//
// The chosen view becomes a template:
// - A record of another image size or resolution is brought to 197 pixels per centimetre (each
//   axis by its own resolution, to the nearest pixel, halves up; angles are kept) and shifted so
//   that the centre of its minutiae's bounding box falls on the centre of the 256 x 296 frame
//   (the shift rounded down to whole pixels). A 256 x 296 record at 197 is taken as it is.
// - Minutiae then outside the frame are dropped. Of more than 42, those farthest from the
//   remaining minutiae's centre of mass are dropped (of equally far ones, the later in the
//   record); the rest keep their record order.
// - Type "other" becomes a ridge ending and is placed like one. Endings are moved back to the
//   detected position unless the options keep the record's position, then clamped into the frame.
// - The finger quality and each kept minutia's quality (in template order) are reported beside the
//   header and view fields. A view without minutiae gives a template of none.
#pragma once

#include <cstdint>
#include <span>

#include "interchange/record_format.h"

namespace oru::interchange {

[[nodiscard]] ImportedRecord FromFingerMinutiaeRecord(std::span<const uint8_t> record,
                                                      const ImportOptions& options = {});

// A minutia in the records' upright frame of the 256 x 296 image: pixels, a whole-degree standard
// angle (0..359), kRidgeEnding or kBifurcation, quality 0..100 (0: not reported).
struct UprightMinutia {
  int x = 0;
  int y = 0;
  int degrees = 0;
  int16_t kind = 0;
  uint8_t quality = 0;
};

// Minutiae listed in the records' frame (at most 255, as one view holds) as a template, the way a
// view of a 256 x 296 record at 197 pixels per centimetre becomes one: minutiae outside the frame
// dropped, of more than 42 the farthest dropped, endings placed as `placement` says. An angle
// outside 0..359, a kind other than the two, a quality above 100 or more than 255 minutiae give
// kInvalidMinutia with the template zero; the header fields stay zero.
[[nodiscard]] ImportedRecord FromUprightMinutiae(std::span<const UprightMinutia> minutiae,
                                                 EndingPlacement placement);

}  // namespace oru::interchange
