// Sizes of the gray frame shared by every subsystem.
#pragma once

#include <cstddef>

namespace oru {

inline constexpr int kImageWidth = 256;
inline constexpr int kImageHeight = 296;
inline constexpr std::size_t kImageBytes = 75'776;
static_assert(kImageBytes == static_cast<std::size_t>(kImageWidth) * kImageHeight);

// The condensed background map: one flag per 2 x 2 pixel block, four flags a byte, 32 bytes a row.
inline constexpr std::size_t kBinaryPlaneBytes = 4'736;
inline constexpr int kBinaryPlaneRowBytes = 32;
static_assert(kBinaryPlaneBytes ==
              static_cast<std::size_t>(kBinaryPlaneRowBytes) * (kImageHeight / 2));

inline constexpr std::size_t kTemplateBytes = 255;
inline constexpr std::size_t kTemplateBufferBytes = 256;
inline constexpr std::size_t kMaxPacketBytes = 702;

}  // namespace oru
