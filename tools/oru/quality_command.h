// The image quality as the tool reports it, shared by quality, capture and evaluate.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quality/image_quality.h"

namespace oru::tool {

// The short names of the reasons set in `reasons`, in bit order.
std::vector<std::string> ReasonNames(uint32_t reasons);
// The hints for the reasons set in `reasons`, joined by "; " (empty for none).
std::string ReasonHints(uint32_t reasons);
// The measured features as a JSON object.
nlohmann::json QualityFeaturesJson(const quality::QualityFeatures& features);

}  // namespace oru::tool
