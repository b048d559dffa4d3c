#include "extract/smooth_by_class.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/cpu_dispatch.h"
#include "extract/oriented_mean.h"
#include "extract/packed_pixels.h"

namespace oru::extract {
namespace {

constexpr int kPasses = 2;

// Pixels are averaged a chunk at a time along a run of neighbouring blocks that share their taps;
// a run's last chunk spills past it into pixels the next run writes again, or into the room each
// strip row keeps past its end. The reads of a spilling chunk stay inside the band.
constexpr int kChunk = 16;
constexpr int kStripStride = kImageWidth + kChunk;

// Key of a block that keeps its pixels.
constexpr uint8_t kKeepKey = 0xFF;

constexpr bool SameTaps(const TapRow& a, const TapRow& b) {
  if (a.count != b.count) return false;
  for (int k = 0; k < kMaxTaps; ++k) {
    if (a.taps[k].dy != b.taps[k].dy || a.taps[k].dx != b.taps[k].dx) return false;
  }
  return true;
}

// Orientations grouped by their taps, so that runs span blocks whose orientations differ but
// whose means do not: the key of each orientation, and the first orientation of each key.
struct TapKeys {
  std::array<uint8_t, kOrientations> keys;
  std::array<uint8_t, kOrientations> orientations;
  std::array<bool, kOrientations> five_taps;
  int count;
};

constexpr TapKeys BuildTapKeys() {
  TapKeys table{};
  for (int d = 0; d < kOrientations; ++d) {
    int key = 0;
    while (key < table.count &&
           !SameTaps(kOrientedTaps[table.orientations[key]], kOrientedTaps[d])) {
      ++key;
    }
    if (key == table.count) {
      table.orientations[key] = static_cast<uint8_t>(d);
      table.five_taps[key] = kOrientedTaps[d].count == kMaxTaps;
      ++table.count;
    }
    table.keys[d] = static_cast<uint8_t>(key);
  }
  return table;
}

constexpr TapKeys kTapKeys = BuildTapKeys();

// Where a pixel lies along one axis: 0 .. reach - 1 from the low edge, reach in the middle,
// reach + 1 .. 2 * reach from the high edge. A mean's weight depends only on these and its taps.
constexpr int kReach = detail::kTapReach;
constexpr int kPlaces = 2 * kReach + 1;

constexpr int Place(int position, int size) {
  if (position < kReach) return position;
  if (position >= size - kReach) return position - (size - 2 * kReach - 1);
  return kReach;
}

constexpr int Position(int place, int size) {
  if (place < kReach) return place;
  if (place > kReach) return place + (size - 2 * kReach - 1);
  return size / 2;
}

// Weight of the mean (one more than the tap positions inside the image) per key and places.
using Weights = std::array<std::array<std::array<uint8_t, kPlaces>, kPlaces>, kTapKeys.count>;

constexpr Weights BuildWeights() {
  Weights weights{};
  for (int key = 0; key < kTapKeys.count; ++key) {
    const TapRow& row = kOrientedTaps[kTapKeys.orientations[key]];
    for (int row_place = 0; row_place < kPlaces; ++row_place) {
      for (int column_place = 0; column_place < kPlaces; ++column_place) {
        const int y = Position(row_place, kImageHeight);
        const int x = Position(column_place, kImageWidth);
        int weight = 1;
        for (int k = 0; k < row.count; ++k) {
          weight += detail::Inside(y + row.taps[k].dy, x + row.taps[k].dx) ? 1 : 0;
          weight += detail::Inside(y - row.taps[k].dy, x - row.taps[k].dx) ? 1 : 0;
        }
        weights[key][row_place][column_place] = static_cast<uint8_t>(weight);
      }
    }
  }
  return weights;
}

constexpr Weights kWeights = BuildWeights();

// A mean divides by its weight as a 16-bit multiply-high, exact for every sum of `weight` pixels.
// Weight 1 (a corner pixel whose taps all fall outside) does not fit; its mean is the pixel.
constexpr int kMaxWeight = 2 * kMaxTaps + 1;

constexpr uint16_t Reciprocal(uint32_t weight) {
  return weight < 2 ? 0 : static_cast<uint16_t>((65536 + weight - 1) / weight);
}

constexpr bool ReciprocalsAreExact() {
  for (uint32_t weight = 2; weight <= kMaxWeight; ++weight) {
    for (uint32_t sum = 0; sum <= weight * 255; ++sum) {
      if (((sum * Reciprocal(weight)) >> 16) != sum / weight) return false;
    }
  }
  return true;
}
static_assert(ReciprocalsAreExact());

constexpr std::array<uint16_t, kMaxWeight + 1> kReciprocals = [] {
  std::array<uint16_t, kMaxWeight + 1> table{};
  for (int weight = 0; weight <= kMaxWeight; ++weight) table[weight] = Reciprocal(weight);
  return table;
}();

// Place of every column, and of the columns a chunk spills to past the right edge.
constexpr std::array<uint8_t, kImageWidth + kChunk> kColumnPlaces = [] {
  std::array<uint8_t, kImageWidth + kChunk> places{};
  for (int x = 0; x < kImageWidth + kChunk; ++x) {
    places[x] = static_cast<uint8_t>(Place(std::min(x, kImageWidth - 1), kImageWidth));
  }
  return places;
}();

using Reciprocals = std::array<uint16_t, kChunk>;

// Oriented means of the chunk of pixels from `centre`, all with the same taps; positions outside
// the image read the band's zeros.
template <int kTaps>
ORU_KERNEL_INLINE void MeanChunk(const uint8_t* centre, const detail::BandOffsets& row,
                                 const Reciprocals& reciprocals, uint8_t* out) {
  std::array<int, kTaps> offsets;
  for (int k = 0; k < kTaps; ++k) offsets[k] = row.offsets[k];
  for (int i = 0; i < kChunk; ++i) {
    uint16_t sum = centre[i];
    for (int k = 0; k < kTaps; ++k) {
      sum = static_cast<uint16_t>(sum + centre[i + offsets[k]] + centre[i - offsets[k]]);
    }
    out[i] = static_cast<uint8_t>((uint32_t{sum} * reciprocals[i]) >> 16);
  }
}

constexpr Reciprocals Uniform(uint16_t reciprocal) {
  Reciprocals reciprocals{};
  reciprocals.fill(reciprocal);
  return reciprocals;
}

// Reciprocals away from the borders, for four and five taps.
constexpr std::array<Reciprocals, 2> kInteriorReciprocals = {Uniform(Reciprocal(kMaxWeight - 2)),
                                                             Uniform(Reciprocal(kMaxWeight))};

// Pixels x0 .. x1 - 1 of rows y and y + 1, whose blocks share `key`.
ORU_KERNEL_INLINE void SmoothRun(const uint8_t* centre, int y, uint8_t key, int x0, int x1,
                                 uint8_t* out) {
  if (key == kKeepKey) {
    for (int row = 0; row < 2; ++row) {
      std::memcpy(out + row * kStripStride + x0, centre + row * kBandStride + x0, x1 - x0);
    }
    return;
  }
  const bool five_taps = kTapKeys.five_taps[key];
  const detail::BandOffsets& offsets = detail::kBandOffsets[kTapKeys.orientations[key]];
  const Reciprocals& interior = kInteriorReciprocals[five_taps ? 1 : 0];
  for (int x = x0; x < x1; x += kChunk) {
    // Lanes before left_lanes and from right_start on lie within reach of a side border.
    const int left_lanes = std::max(kReach - x, 0);
    const int right_start = std::clamp(kImageWidth - kReach - x, 0, kChunk);
    for (int row = 0; row < 2; ++row) {
      const uint8_t* from = centre + row * kBandStride + x;
      uint8_t* to = out + row * kStripStride + x;
      const int row_place = Place(y + row, kImageHeight);
      const bool border_row = row_place != kReach;
      const bool at_border = border_row || left_lanes > 0 || right_start < kChunk;
      Reciprocals border;
      if (at_border) {
        border = interior;
        const auto& weights = kWeights[key][row_place];
        for (int i = 0; i < kChunk; ++i) {
          if (border_row || i < left_lanes || i >= right_start) {
            border[i] = kReciprocals[weights[kColumnPlaces[x + i]]];
          }
        }
      }
      const Reciprocals& reciprocals = at_border ? border : interior;
      if (five_taps) {
        MeanChunk<kMaxTaps>(from, offsets, reciprocals, to);
      } else {
        MeanChunk<kMaxTaps - 1>(from, offsets, reciprocals, to);
      }
      // Weight 1 happens only in the corners.
      if (border_row && (left_lanes > 0 || right_start < kChunk)) {
        for (int i = 0; i < kChunk; ++i) {
          if (border[i] == 0) to[i] = from[i];
        }
      }
    }
  }
}

// Code of a block that keeps its pixels; the others' codes are their orientations.
constexpr uint8_t kKeptCode = 0x80;

// The two rows of one block row, in runs of blocks with one key. Neighbouring blocks often hold
// the same code, which settles their key without a look-up.
ORU_KERNEL_INLINE void SmoothBlockRow(const BandView& band, int y, const uint8_t* blocks,
                                      const uint8_t* classes, uint8_t* out) {
  std::array<uint8_t, kHalfWidth> codes;
  for (int i = 0; i < kHalfWidth / 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const bool smoothed = ((classes[i] >> (2 * j)) & 3) != 0;
      codes[4 * i + j] =
          smoothed ? static_cast<uint8_t>(blocks[4 * i + j] & kOrientationMask) : kKeptCode;
    }
  }
  const auto key_of = [](uint8_t code) {
    return code == kKeptCode ? kKeepKey : kTapKeys.keys[code];
  };
  const uint8_t* centre = band.pixels + (y - band.first_row) * kBandStride + kBandMargin;
  int start = 0;
  uint8_t key = key_of(codes[0]);
  for (int u = 1; u < kHalfWidth; ++u) {
    if (codes[u] == codes[u - 1]) continue;
    const uint8_t next = key_of(codes[u]);
    if (next == key) continue;
    SmoothRun(centre, y, key, 2 * start, 2 * u, out);
    start = u;
    key = next;
  }
  SmoothRun(centre, y, key, 2 * start, kImageWidth, out);
}

// Lowers every non-zero two-bit class field by one; a field never borrows from the next.
ORU_KERNEL_INLINE void LowerClasses(uint8_t* classes, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned packed = classes[i];
    classes[i] = static_cast<uint8_t>(packed - ((packed | (packed >> 1)) & 0x55));
  }
}

// One pass in strips of 8 rows as RunBandPass runs it: the band holds the strip above, the strip
// and the strip below as they were before the pass, and a strip is packed back only after the
// strip below has been read.
ORU_KERNEL_INLINE void SmoothPass(std::span<uint8_t, kImageBytes> work,
                                  std::span<const uint8_t, kHalfBytes> half_plane,
                                  std::span<uint8_t, kClassMapBytes> class_map,
                                  const PackingMode& mode) {
  std::array<uint8_t, kBandRows * kBandStride> band{};
  std::array<uint8_t, kStripRows * kStripStride> strip;
  const auto unpack_into = [&](int image_row, int band_row) {
    uint8_t* destination = band.data() + band_row * kBandStride + kBandMargin;
    if (image_row < kImageHeight) {
      mode.unpacker(work.data() + image_row * mode.stride, destination, kImageWidth);
    } else {
      std::memset(destination, 0, kImageWidth);
    }
  };
  for (int band_row = kStripRows; band_row < kBandRows; ++band_row) {
    unpack_into(band_row - kStripRows, band_row);
  }
  for (int strip_index = 0; strip_index < kStrips; ++strip_index) {
    const int first_row = strip_index * kStripRows;
    if (strip_index > 0) {
      std::memmove(band.data(), band.data() + kStripRows * kBandStride,
                   2 * kStripRows * kBandStride);
      for (int row = 0; row < kStripRows; ++row) {
        unpack_into(first_row + kStripRows + row, 2 * kStripRows + row);
      }
    }
    const BandView view{band.data(), first_row - kStripRows};
    for (int row = 0; row < kStripRows; row += 2) {
      const int y = first_row + row;
      SmoothBlockRow(view, y, half_plane.data() + (y / 2) * kHalfWidth,
                     class_map.data() + (y / 2) * kClassMapRowBytes,
                     strip.data() + row * kStripStride);
    }
    LowerClasses(class_map.data() + (first_row / 2) * kClassMapRowBytes,
                 kStripRows / 2 * kClassMapRowBytes);
    for (int row = 0; row < kStripRows; ++row) {
      PackPixels5(strip.data() + row * kStripStride,
                  work.data() + (first_row + row) * kPackedStride5, kImageWidth);
    }
  }
}

ORU_KERNEL_INLINE void Smooth(std::span<uint8_t, kImageBytes> work,
                              std::span<const uint8_t, kHalfBytes> half_plane,
                              std::span<uint8_t, kClassMapBytes> class_map,
                              const PackingMode& mode) {
  for (int pass = 0; pass < kPasses; ++pass) SmoothPass(work, half_plane, class_map, mode);
}

void SmoothPortable(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane,
                    std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode) {
  Smooth(work, half_plane, class_map, mode);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void SmoothSse2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane,
                                std::span<uint8_t, kClassMapBytes> class_map,
                                const PackingMode& mode) {
  Smooth(work, half_plane, class_map, mode);
}

ORU_TARGET_AVX2 void SmoothAvx2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane,
                                std::span<uint8_t, kClassMapBytes> class_map,
                                const PackingMode& mode) {
  Smooth(work, half_plane, class_map, mode);
}
#endif

}  // namespace

void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode,
                   [[maybe_unused]] Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return SmoothAvx2(work, half_plane, class_map, mode);
  if (isa == Isa::kSse2) return SmoothSse2(work, half_plane, class_map, mode);
#endif
  SmoothPortable(work, half_plane, class_map, mode);
}

void SmoothByClass(std::span<uint8_t, kImageBytes> work,
                   std::span<const uint8_t, kHalfBytes> half_plane,
                   std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode) {
  SmoothByClass(work, half_plane, class_map, mode, ActiveIsa());
}

}  // namespace oru::extract
