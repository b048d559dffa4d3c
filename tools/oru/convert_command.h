// Templates in the file formats the tool reads and writes: our template, its packet, and the
// ISO and ANSI finger minutiae records.
#pragma once

#include <filesystem>
#include <string>

#include "tools/oru/tool_support.h"

namespace oru::tool {

// Writes `feature` as our template file ("oru") or as an "iso" or "ansi" record; a record needs
// a template extracted at scale 100. Throws std::runtime_error with a one-line reason.
void WriteTemplateInFormat(const std::filesystem::path& path, const Template& feature,
                           const std::string& format, int scale_percent, bool force);

}  // namespace oru::tool
