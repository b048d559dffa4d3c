#include "extract/fine_orientation.h"

#include <algorithm>
#include <array>

#include "base/cpu_dispatch.h"
#include "base/int_math.h"
#include "extract/moment_window.h"
#include "extract/packed_pixels.h"
#include "extract/ridge_gradient.h"

namespace oru::extract {
namespace {

constexpr int kMinimumEnergy = 1819;
constexpr int kCoherenceLevel = 3628;

}  // namespace

bool UnreliableFlow(int32_t sxx, int32_t syy, int32_t sxy) {
  const int64_t x = ShiftRightArith(sxx, 7);
  const int64_t y = ShiftRightArith(syy, 7);
  const int64_t z = ShiftRightArith(sxy, 6);
  const int32_t energy = Wrap32(x + y);
  const int32_t energy_squared =
      static_cast<int32_t>(ShiftRightArith(Wrap32(int64_t{energy} * energy), 16));
  if (energy < kMinimumEnergy || energy_squared == 0) return true;
  const uint32_t anisotropy = WrapU32(WrapU32(z * z) + WrapU32((y - x) * (y - x)));
  return anisotropy < WrapU32(int64_t{kCoherenceLevel} * energy_squared);
}

namespace {

// UnreliableFlow of whole rows, flagging `orientations` in place. In 32 bits, wrapping as
// UnreliableFlow does: the window moments stay below 2^22, so the shifted ones below 2^16.
ORU_KERNEL_INLINE void FlagUnreliable(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                                      uint8_t* orientations, int count) {
  for (int i = 0; i < count; ++i) {
    const auto x = static_cast<int32_t>(ShiftRightArith(sxx[i], 7));
    const auto y = static_cast<int32_t>(ShiftRightArith(syy[i], 7));
    const auto z = static_cast<int32_t>(ShiftRightArith(sxy[i], 6));
    const int32_t energy = x + y;
    const uint32_t energy_square =
        MulWrapU32(static_cast<uint32_t>(energy), static_cast<uint32_t>(energy));
    const auto energy_squared = static_cast<int32_t>(ShiftRightArith(Wrap32(energy_square), 16));
    const uint32_t anisotropy =
        MulWrapU32(static_cast<uint32_t>(z), static_cast<uint32_t>(z)) +
        MulWrapU32(static_cast<uint32_t>(y - x), static_cast<uint32_t>(y - x));
    const uint32_t level = MulWrapU32(kCoherenceLevel, static_cast<uint32_t>(energy_squared));
    const bool unreliable = energy < kMinimumEnergy || energy_squared == 0 || anisotropy < level;
    orientations[i] = unreliable ? orientations[i] | kBackgroundFlag : orientations[i];
  }
}

void FlagUnreliablePortable(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                            uint8_t* orientations, int count) {
  FlagUnreliable(sxx, syy, sxy, orientations, count);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void FlagUnreliableSse2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                                        uint8_t* orientations, int count) {
  FlagUnreliable(sxx, syy, sxy, orientations, count);
}

ORU_TARGET_AVX2 void FlagUnreliableAvx2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                                        uint8_t* orientations, int count) {
  FlagUnreliable(sxx, syy, sxy, orientations, count);
}
#endif

void FlagUnreliableRow(const MomentWindow& window, uint8_t* orientations, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) {
    return FlagUnreliableAvx2(window.xx.data(), window.yy.data(), window.xy.data(), orientations,
                              kHalfWidth);
  }
  if (isa == Isa::kSse2) {
    return FlagUnreliableSse2(window.xx.data(), window.yy.data(), window.xy.data(), orientations,
                              kHalfWidth);
  }
#endif
  (void)isa;
  FlagUnreliablePortable(window.xx.data(), window.yy.data(), window.xy.data(), orientations,
                         kHalfWidth);
}

void FineOrientationWith(std::span<const uint8_t, kImageBytes> image,
                         std::span<uint8_t, kHalfBytes> half_plane, const PackingMode& mode,
                         FineOrientationMode run, Isa isa) {
  MomentWindow window(image, mode, isa);
  std::array<uint8_t, kHalfWidth> orientations;
  for (int v = 0; v < kHalfHeight; ++v) {
    window.NextRow();
    RidgeOrientations(window.xx.data(), window.yy.data(), window.xy.data(), orientations.data(),
                      kHalfWidth, isa);
    uint8_t* out = half_plane.data() + v * kHalfWidth;
    if (run == FineOrientationMode::kDefining) {
      FlagUnreliableRow(window, orientations.data(), isa);
      std::copy(orientations.begin(), orientations.end(), out);
    } else {
      // Background bytes keep the flag alone, the others take the new orientation; on a local
      // copy and without branches, so that it vectorises.
      std::array<uint8_t, kHalfWidth> row;
      std::copy(out, out + kHalfWidth, row.begin());
      for (int u = 0; u < kHalfWidth; ++u) {
        const auto flagged = static_cast<uint8_t>(0 - (row[u] >> 7));
        row[u] = static_cast<uint8_t>((kBackgroundFlag & flagged) | (orientations[u] & ~flagged));
      }
      std::copy(row.begin(), row.end(), out);
    }
  }
}

}  // namespace

void FineOrientation(Packed6Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run) {
  FineOrientation(image, orientation, run, ActiveIsa());
}

void FineOrientation(Packed5Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run) {
  FineOrientation(image, orientation, run, ActiveIsa());
}

void FineOrientation(Packed6Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run, Isa isa) {
  FineOrientationWith(image.bytes(), orientation, PackingOf(image), run, isa);
}

void FineOrientation(Packed5Plane image, std::span<uint8_t, kHalfBytes> orientation,
                     FineOrientationMode run, Isa isa) {
  FineOrientationWith(image.bytes(), orientation, PackingOf(image), run, isa);
}

}  // namespace oru::extract
