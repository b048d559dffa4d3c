// Golden outputs that the native library and the Windows DLL must both reproduce.
#pragma once

#include <cstdint>

namespace oru::test {

// FNV-1a digest of the gray bitmap file of CountingFrame(); the native test checks that file
// field by field, the DLL test that the DLL writes the same bytes.
inline constexpr uint64_t kGrayCountingBitmapDigest = 0x8492AFA1EC9DAB89ull;

}  // namespace oru::test
