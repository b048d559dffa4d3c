#include "minutiae/arctan512.h"

#include <cstdlib>

namespace oru::minutiae {

int NearestTanIndex(uint32_t ratio) {
  int low = 0;
  int high = 128;
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    if (kTanTable[middle] == ratio) return middle;
    if (kTanTable[middle] < ratio) {
      low = middle;
    } else {
      high = middle;
    }
  }
  if (kTanTable[low] == ratio) return low;
  if (kTanTable[high] == ratio) return high;
  // Both distances are taken as signed: above the last entry the upper index is always nearer.
  const int64_t below = static_cast<int64_t>(ratio) - kTanTable[low];
  const int64_t above = static_cast<int64_t>(kTanTable[high]) - ratio;
  return below < above ? low : high;
}

int Arctan512(int32_t a, int32_t b) {
  if (a == 0) return b < 0 ? 128 : 384;
  if (b == 0) return a < 0 ? 0 : 256;
  uint64_t c = static_cast<uint64_t>(std::llabs(b));
  uint64_t d = static_cast<uint64_t>(std::llabs(a));
  uint32_t ratio;
  if (c < d) {
    while (c > 65535) {
      c >>= 1;
      d >>= 1;
    }
    ratio = static_cast<uint32_t>(c * 32768 / d);
  } else {
    while (d > 65535) {
      c >>= 1;
      d >>= 1;
    }
    ratio = static_cast<uint32_t>(d * 32768 / c);
  }
  const int k = NearestTanIndex(ratio);
  const int f = d < c ? 256 - k : k;
  const int g = (f + 1) >> 1;
  if (a <= 0) return b <= 0 ? g : 512 - g;
  return b <= 0 ? 256 - g : 256 + g;
}

}  // namespace oru::minutiae
