// Golden outputs that the native library and the Windows DLL must both reproduce.
#pragma once

#include <cstdint>

namespace oru::test {

// FNV-1a digest of the gray bitmap file of CountingFrame(); the native test checks that file
// field by field, the DLL test that the DLL writes the same bytes.
inline constexpr uint64_t kGrayCountingBitmapDigest = 0x8492AFA1EC9DAB89ull;

// The synthetic finger whose first impression's template both builds must give, and the FNV-1a
// digest of that template's bytes 0..254.
inline constexpr uint64_t kGoldenFingerSeed = 4242;
inline constexpr uint64_t kGoldenFingerTemplateDigest = 0x909F42E417A7ED4Full;

// FNV-1a digest of the quality (score, reasons, minutia qualities) of that finger's first four
// impressions.
inline constexpr uint64_t kGoldenFingerQualityDigest = 0x9366F589A7CEB6C6ull;

}  // namespace oru::test
