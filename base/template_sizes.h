// Sizes of a minutiae template, of the buffer the exports hand it in, and of the packet that
// carries two of them.
#pragma once

#include <cstddef>

namespace oru {

inline constexpr std::size_t kTemplateBytes = 255;
inline constexpr std::size_t kTemplateBufferBytes = 256;
inline constexpr std::size_t kMaxPacketBytes = 702;

}  // namespace oru
