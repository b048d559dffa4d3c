// Templates of many files at once: template files read, images extracted, on every allowed CPU.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/oru/tool_support.h"

namespace oru::tool {

// The templates of `files` in their order, as LoadTemplate gives each (images scanned at
// `resolution` pixels per inch), on `threads` threads (0:
// every allowed CPU), with a progress bar named `label` unless `quiet`. A file that cannot be
// read throws LoadTemplate's error; of several, the first in order. With `failures` given, it
// holds each file's error instead (empty for a file that was read), and nothing is thrown.
std::vector<Template> LoadTemplates(const std::vector<std::filesystem::path>& files,
                                    unsigned threads, const std::string& label, bool quiet,
                                    int resolution, std::vector<std::string>* failures = nullptr);

}  // namespace oru::tool
