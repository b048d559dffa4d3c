// Images of another resolution brought to the library's 500 ppi before they are centred.
#pragma once

#include <filesystem>

#include "tools/oru/image_io.h"

namespace oru::tool {

// The resolution of the library's frames, in pixels per inch.
inline constexpr int kFrameResolution = 500;
// The resolutions --dpi takes: from a fifth to eight times the frames' own.
inline constexpr int kMinSourceResolution = 100;
inline constexpr int kMaxSourceResolution = 4000;

// `image`, scanned at `resolution` pixels per inch, at 500 ppi: each side scaled by
// 500 / resolution and rounded (at least 1 pixel). Shrinking averages the source area each pixel
// covers (partial pixels by their share); enlarging interpolates linearly between the centres of
// the nearest source pixels, edges repeated. Exact integer arithmetic, rounded to nearest; at
// 500 ppi the image comes back unchanged. Throws std::runtime_error naming `path` when the result
// would be larger than the readers' own limits (16384 a side, 64 Mi pixels).
GrayImage ResampleToFrameResolution(GrayImage image, int resolution,
                                    const std::filesystem::path& path);

}  // namespace oru::tool
