// Templates in the file formats the tool reads and writes: our template, its packet, the ISO and
// ANSI finger minutiae records and .xyt text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/minutia_list.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {

// The finger and minutia qualities a record carries (0: not reported).
struct RecordQuality {
  uint8_t finger = 0;
  std::array<uint8_t, kMaxMinutiae> minutiae{};
};

// The bytes of `feature` as our template file ("oru"), as an "iso" or "ansi" record with
// `quality`, or as "xyt" text; a record or list needs a template extracted at scale 100. Throws
// std::runtime_error with a one-line reason.
std::vector<uint8_t> TemplateBytesInFormat(const Template& feature, const std::string& format,
                                           int scale_percent, const RecordQuality& quality);

// Writes `feature` as our template file ("oru") or as an "iso" or "ansi" record with `quality`;
// a record needs a template extracted at scale 100. Throws std::runtime_error with a one-line
// reason.
void WriteTemplateInFormat(const std::filesystem::path& path, const Template& feature,
                           const std::string& format, int scale_percent, bool force,
                           const RecordQuality& quality);

}  // namespace oru::tool
