// `oru extract --stages DIR`: every observed stage of one extraction written as pictures.
#pragma once

#include <string>

#include "tools/oru/image_io.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {

// Extracts `image` like OruProcess (labelled skeleton with marks into `marked`) and writes one
// PNG per stage and buffer into `folder`; returns the extraction's result.
int32_t ExtractWithStagePictures(const Frame& image, Template& feature, Frame& marked,
                                 int scale_percent, const std::string& folder, bool force);

}  // namespace oru::tool
