// Our template as a standard finger minutiae record.
//
// The record describes the 256 x 296 frame at 197 pixels per centimetre (500 dpi): capture
// equipment 0, one view (view 0, impression type 0: live-scan plain), the caller's finger position
// (0, unknown, by default), the caller's finger and minutia qualities (0, not reported, by
// default; the quality measure of quality/ gives them for an image), no extended data;
// endings are of type 01, bifurcations of type 10. The ANSI header carries the caller's product
// identifier (0/0 by default). One view of n minutiae takes 30 + 6n bytes (ISO) or 32 + 6n (ANSI).
//
// Refused, with nothing written: a scale other than 100, a finger position above 10, a quality
// above 100, a count byte
// above 42, and any minutia outside the template's data model (row above 295, column above 255,
// direction outside 1..360, kind other than 1 and 2), which no record could hold faithfully.
#pragma once

#include <cstdint>
#include <span>

#include "base/template_sizes.h"
#include "interchange/record_format.h"

namespace oru::interchange {

// Bytes 0..254 of a template (the count byte and the slots it covers are read) as an ISO record.
[[nodiscard]] ExportedRecord ToIso19794(std::span<const uint8_t, kTemplateBytes> feature,
                                        const ExportOptions& options = {});

// The same as an ANSI record.
[[nodiscard]] ExportedRecord ToAnsi378(std::span<const uint8_t, kTemplateBytes> feature,
                                       const ExportOptions& options = {});

// The record of either format.
[[nodiscard]] ExportedRecord ToFingerMinutiaeRecord(
    std::span<const uint8_t, kTemplateBytes> feature, RecordFormat format,
    const ExportOptions& options = {});

}  // namespace oru::interchange
