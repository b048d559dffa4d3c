#include "extract/ridge_gradient.h"

#include <array>
#include <cstdlib>
#include <numbers>

#if ORU_X86_VARIANTS
#include <immintrin.h>
#endif

namespace oru::extract {
namespace {

constexpr double kPi = std::numbers::pi;

// atan(z) for z >= 0 by Euler's series, whose terms shrink by at least z^2 / (1 + z^2) each.
constexpr double Atan(double z) {
  if (z > 1.0) return kPi / 2 - Atan(1.0 / z);
  const double ratio = z * z / (1.0 + z * z);
  double term = z / (1.0 + z * z);
  double sum = term;
  for (int n = 1; n < 80; ++n) {
    term *= ratio * (2.0 * n) / (2.0 * n + 1.0);
    sum += term;
  }
  return sum;
}

constexpr std::array<uint8_t, kAtanSide * kAtanSide> MakeAtanTable() {
  std::array<uint8_t, kAtanSide * kAtanSide> table{};
  for (int w = 0; w < kAtanSide; ++w) {
    for (int u = 0; u < kAtanSide; ++u) {
      double angle = kPi / 2;
      if (u != 0) angle = Atan(static_cast<double>(w) / u);
      // Adding a half rounds to nearest here: the angles lie in 0..pi/2.
      // NOLINTNEXTLINE(bugprone-incorrect-roundings)
      table[u + kAtanSide * w] = static_cast<uint8_t>(angle * 64.0 / kPi + 0.5);
    }
  }
  table[0] = 32;
  return table;
}

// The orientation from the table entry t and the signs of the moments.
uint8_t OrientationFromTable(int t, int32_t d, int32_t c) {
  int gradient;
  if (d > 0) {
    gradient = c >= 0 ? t : 128 - t;
  } else {
    gradient = c > 0 ? 64 - t : 64 + t;
  }
  return static_cast<uint8_t>((gradient + 64) & 127);
}

}  // namespace

constexpr std::array<uint8_t, kAtanSide* kAtanSide> kAtanTable = MakeAtanTable();

uint8_t RidgeOrientation(int32_t d, int32_t c) {
  uint64_t u = static_cast<uint64_t>(std::llabs(int64_t{d}));
  uint64_t w = static_cast<uint64_t>(std::llabs(2 * int64_t{c}));
  // Rescaled so that the larger moment becomes (49 m + m / 2) / m = 49 exactly; only the smaller
  // one needs a division.
  if (u >= w && u >= kAtanSide) {
    w = (49 * w + u / 2) / u;
    u = 49;
  } else if (w > u && w >= kAtanSide) {
    u = (49 * u + w / 2) / w;
    w = 49;
  }
  return OrientationFromTable(kAtanTable[u + kAtanSide * w], d, c);
}

namespace {

// Table indices of RidgeOrientation's rescaled moments, without integer division or table reads.
ORU_KERNEL_INLINE void TableIndices(const int32_t* xx, const int32_t* yy, const int32_t* xy,
                                    int32_t* index, int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t d = xx[i] - yy[i];
    const int32_t c = xy[i];
    const int32_t u = d < 0 ? -d : d;
    const int32_t w = c < 0 ? -2 * c : 2 * c;
    const int32_t larger = u > w ? u : w;
    const int32_t smaller = u > w ? w : u;
    // (49 smaller + larger / 2) / larger, at most 49: a float quotient is within one of it (the
    // dividend stays below 2^29, the divisor below 2^23, each rounding costs at most 2^-24 of
    // the quotient), and one remainder test either way makes it exact; float division and
    // 32-bit products vectorise where a 32-bit integer division does not.
    const int32_t dividend = 49 * smaller + larger / 2;
    const int32_t divisor = larger > 0 ? larger : 1;
    const auto estimate =
        static_cast<int32_t>(static_cast<float>(dividend) / static_cast<float>(divisor));
    const int32_t remainder = dividend - estimate * divisor;
    const int32_t quotient = estimate - (remainder < 0 ? 1 : 0) + (remainder >= divisor ? 1 : 0);
    const int32_t rescaled = u >= w ? 49 + kAtanSide * quotient : quotient + kAtanSide * 49;
    index[i] = larger < kAtanSide ? u + kAtanSide * w : rescaled;
  }
}

// OrientationFromTable over whole rows.
ORU_KERNEL_INLINE void OrientationsFromTable(const int32_t* table_entries, const int32_t* xx,
                                             const int32_t* yy, const int32_t* xy, uint8_t* out,
                                             int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t t = table_entries[i];
    const int32_t d = xx[i] - yy[i];
    const int32_t c = xy[i];
    const int32_t along = c >= 0 ? t : 128 - t;
    const int32_t across = c > 0 ? 64 - t : 64 + t;
    out[i] = static_cast<uint8_t>(((d > 0 ? along : across) + 64) & 127);
  }
}

ORU_KERNEL_INLINE void ReadTable(int32_t* entries, int count) {
  for (int i = 0; i < count; ++i) entries[i] = kAtanTable[entries[i]];
}

// Three passes, the outer two vectorised: table indices, table reads, signs.
template <void (*kReadTable)(int32_t*, int)>
ORU_KERNEL_INLINE void RidgeOrientationsKernel(const int32_t* xx, const int32_t* yy,
                                               const int32_t* xy, uint8_t* out, int count) {
  std::array<int32_t, kHalfWidth> index;
  for (int first = 0; first < count; first += kHalfWidth) {
    const int chunk = count - first < kHalfWidth ? count - first : kHalfWidth;
    TableIndices(xx + first, yy + first, xy + first, index.data(), chunk);
    kReadTable(index.data(), chunk);
    OrientationsFromTable(index.data(), xx + first, yy + first, xy + first, out + first, chunk);
  }
}

void RidgeOrientationsPortable(const int32_t* xx, const int32_t* yy, const int32_t* xy,
                               uint8_t* out, int count) {
  RidgeOrientationsKernel<ReadTable>(xx, yy, xy, out, count);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void RidgeOrientationsSse2(const int32_t* xx, const int32_t* yy, const int32_t* xy,
                                           uint8_t* out, int count) {
  RidgeOrientationsKernel<ReadTable>(xx, yy, xy, out, count);
}

// The table with three trailing bytes, so that a 32-bit gather at its last entry stays inside.
constexpr std::array<uint8_t, kAtanSide* kAtanSide + 3> kGatherTable = [] {
  std::array<uint8_t, kAtanSide * kAtanSide + 3> table{};
  const auto entries = MakeAtanTable();
  for (std::size_t i = 0; i < entries.size(); ++i) table[i] = entries[i];
  return table;
}();

// The table reads eight at a time by gathering 32-bit words at byte offsets and keeping the low
// byte.
ORU_TARGET_AVX2 void GatherTable(int32_t* entries, int count) {
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i));
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(kGatherTable.data()), index, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + i), _mm256_and_si256(words, low_byte));
  }
  for (; i < count; ++i) entries[i] = kGatherTable[entries[i]];
}

ORU_TARGET_AVX2 void RidgeOrientationsAvx2(const int32_t* xx, const int32_t* yy, const int32_t* xy,
                                           uint8_t* out, int count) {
  RidgeOrientationsKernel<GatherTable>(xx, yy, xy, out, count);
}
#endif

}  // namespace

void RidgeOrientations(const int32_t* xx, const int32_t* yy, const int32_t* xy, uint8_t* out,
                       int count, Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return RidgeOrientationsAvx2(xx, yy, xy, out, count);
  if (isa == Isa::kSse2) return RidgeOrientationsSse2(xx, yy, xy, out, count);
#endif
  (void)isa;
  RidgeOrientationsPortable(xx, yy, xy, out, count);
}

}  // namespace oru::extract
