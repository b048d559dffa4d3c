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

// Pixels are averaged a chunk of 16 at a time: for each key found among the chunk's eight blocks
// the whole chunk is summed with that key's taps and the sums kept in the lanes of its blocks,
// then divided once, so the cost follows the keys a chunk holds rather than how the blocks' keys
// run along the row.
constexpr int kChunk = 16;
constexpr int kChunks = kImageWidth / kChunk;
constexpr int kChunkBlocks = kChunk / 2;
static_assert(kChunks * kChunk == kImageWidth);

// Key of a block that keeps its pixels.
constexpr uint8_t kKeepKey = 0xFF;

constexpr bool SameTaps(const TapRow& a, const TapRow& b) {
  if (a.count != b.count) return false;
  for (int k = 0; k < kMaxTaps; ++k) {
    if (a.taps[k].dy != b.taps[k].dy || a.taps[k].dx != b.taps[k].dx) return false;
  }
  return true;
}

// Orientations grouped by their taps, so that one key serves orientations whose means do not
// differ: the key of each orientation, and the first orientation of each key.
struct TapKeys {
  std::array<uint8_t, kOrientations> keys;
  std::array<uint8_t, kOrientations> orientations;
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
      ++table.count;
    }
    table.keys[d] = static_cast<uint8_t>(key);
  }
  return table;
}

constexpr TapKeys kTapKeys = BuildTapKeys();
static_assert(kTapKeys.count < kKeepKey);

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

// A mean divides by its weight (one more than the tap positions inside the image) as a 16-bit
// multiply-high, exact for every sum of `weight` pixels. Weight 1 (a corner pixel whose taps all
// fall outside) does not fit; its reciprocal is 0 and its mean is the pixel.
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

// A chunk's side: the first chunk of a row, one in the middle, or the last.
constexpr int kSides = 3;

constexpr int SideOf(int chunk) { return chunk == 0 ? 0 : chunk == kChunks - 1 ? 2 : 1; }

using Reciprocals = std::array<uint16_t, kChunk>;

// Reciprocals of each lane's weight per key, row place and chunk side.
using ReciprocalTable =
    std::array<std::array<std::array<Reciprocals, kSides>, kPlaces>, kTapKeys.count>;

constexpr ReciprocalTable BuildReciprocals() {
  ReciprocalTable table{};
  for (int key = 0; key < kTapKeys.count; ++key) {
    const TapRow& row = kOrientedTaps[kTapKeys.orientations[key]];
    for (int row_place = 0; row_place < kPlaces; ++row_place) {
      for (int side = 0; side < kSides; ++side) {
        for (int i = 0; i < kChunk; ++i) {
          const int y = Position(row_place, kImageHeight);
          const int x = side == 0 ? i : side == 2 ? kImageWidth - kChunk + i : kImageWidth / 2;
          int weight = 1;
          for (int k = 0; k < row.count; ++k) {
            weight += detail::Inside(y + row.taps[k].dy, x + row.taps[k].dx) ? 1 : 0;
            weight += detail::Inside(y - row.taps[k].dy, x - row.taps[k].dx) ? 1 : 0;
          }
          table[key][row_place][side][i] = Reciprocal(weight);
        }
      }
    }
  }
  return table;
}

constexpr ReciprocalTable kReciprocals = BuildReciprocals();

// Tap offsets in band pixels per key, ahead and behind the centre, and whether the key has five
// taps.
struct KeyTaps {
  std::array<std::ptrdiff_t, kMaxTaps> ahead;
  std::array<std::ptrdiff_t, kMaxTaps> behind;
  bool five_taps;
};

constexpr std::array<KeyTaps, kTapKeys.count> kKeyTaps = [] {
  std::array<KeyTaps, kTapKeys.count> table{};
  for (int key = 0; key < kTapKeys.count; ++key) {
    const detail::BandOffsets& row = detail::kBandOffsets[kTapKeys.orientations[key]];
    table[key].five_taps = row.count == kMaxTaps;
    for (int k = 0; k < kMaxTaps; ++k) {
      table[key].ahead[k] = row.offsets[k];
      table[key].behind[k] = -row.offsets[k];
    }
  }
  return table;
}();

// Keys of one block row: one byte per block and the same repeated for each of its two columns.
struct RowKeys {
  std::array<uint8_t, kHalfWidth> blocks;
  std::array<uint8_t, kImageWidth> columns;
};

using StripKeys = std::array<RowKeys, kStripRows / 2>;

// Keys of the strip from image row first_row for both passes: the blocks whose class exceeds 0
// into `first`, those whose class exceeds 1 into `second`.
ORU_KERNEL_INLINE void FillStripKeys(std::span<const uint8_t, kHalfBytes> half_plane,
                                     std::span<const uint8_t, kClassMapBytes> class_map,
                                     int first_row, StripKeys& first, StripKeys& second) {
  for (int row = 0; row < kStripRows / 2; ++row) {
    const int v = first_row / 2 + row;
    const uint8_t* blocks = half_plane.data() + v * kHalfWidth;
    const uint8_t* classes = class_map.data() + v * kClassMapRowBytes;
    std::array<uint8_t, kHalfWidth> taps;
    for (int u = 0; u < kHalfWidth; ++u) taps[u] = kTapKeys.keys[blocks[u] & kOrientationMask];
    // A key or'ed with kKeepKey is kKeepKey.
    for (int i = 0; i < kClassMapRowBytes; ++i) {
      for (int j = 0; j < 4; ++j) {
        const int u = 4 * i + j;
        const unsigned block_class = (classes[i] >> (2 * j)) & 3u;
        first[row].blocks[u] = static_cast<uint8_t>(taps[u] | ((block_class > 0) - 1u));
        second[row].blocks[u] = static_cast<uint8_t>(taps[u] | ((block_class > 1) - 1u));
      }
    }
    for (RowKeys* keys : {&first[row], &second[row]}) {
      for (int u = 0; u < kHalfWidth; ++u) {
        keys->columns[2 * u] = keys->blocks[u];
        keys->columns[2 * u + 1] = keys->blocks[u];
      }
    }
  }
}

constexpr uint64_t kLowBits = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

// Bit 7 of each byte of `word` that is not zero.
constexpr uint64_t NonZeroBytes(uint64_t word) {
  return (((word & ~kHighBits) + ~kHighBits) | word) & kHighBits;
}

// Bands hold pixels as 16-bit values, so that a mean's sums need no widening: rows from kReach
// above a strip to kReach below it, each with kMargin zero values on both sides.
constexpr int kMargin = 8;
constexpr int kStride = kImageWidth + 2 * kMargin;
static_assert(kStride == kBandStride, "tap offsets are counted in band rows");

template <int kRows>
struct Band {
  std::array<uint16_t, kRows * kStride> pixels{};
};

constexpr int kSourceRows = kStripRows + 2 * kReach;

// Vectors of kWidth 16-bit lanes: 16 where the instruction set has 256-bit registers, else 8, so
// that every operation maps to one instruction; a chunk is kChunk / kWidth of them.
template <int kWidth>
struct Vectors {
  typedef uint16_t Lanes __attribute__((vector_size(2 * kWidth)));
  typedef int16_t SignedLanes __attribute__((vector_size(2 * kWidth)));
  typedef uint8_t ByteLanes __attribute__((vector_size(kWidth)));
  typedef int8_t SignedByteLanes __attribute__((vector_size(kWidth)));
  static constexpr int kParts = kChunk / kWidth;
  // A plain array: a template argument would drop the vector attribute.
  struct Row {
    Lanes parts[kParts];
  };
};

template <typename Lanes>
ORU_KERNEL_INLINE void LoadLanes(const uint16_t* from, Lanes& lanes) {
  std::memcpy(&lanes, from, sizeof(lanes));
}

template <int kWidth>
ORU_KERNEL_INLINE void StoreLanes(const typename Vectors<kWidth>::Lanes& lanes, uint16_t* to) {
  std::memcpy(to, &lanes, sizeof(lanes));
}

template <int kWidth>
ORU_KERNEL_INLINE void StoreLanes(const typename Vectors<kWidth>::Lanes& lanes, uint8_t* to) {
  const auto bytes = __builtin_convertvector(lanes, typename Vectors<kWidth>::ByteLanes);
  std::memcpy(to, &bytes, sizeof(bytes));
}

// Sums of kWidth pixels from `centre` with one key's taps and their reciprocals, into the lanes
// of `sums` and `reciprocals` that `mask` selects; positions outside the image read the band's
// zeros.
template <int kTaps, typename Lanes, typename SignedLanes>
ORU_KERNEL_INLINE void BlendSums(const uint16_t* centre, const KeyTaps& taps,
                                 const uint16_t* reciprocal_table, const SignedLanes& mask,
                                 Lanes& sums, Lanes& reciprocals) {
  Lanes sum;
  LoadLanes(centre, sum);
  for (int k = 0; k < kTaps; ++k) {
    Lanes ahead;
    Lanes behind;
    LoadLanes(centre + taps.ahead[k], ahead);
    LoadLanes(centre + taps.behind[k], behind);
    sum += ahead + behind;
  }
  Lanes reciprocal;
  LoadLanes(reciprocal_table, reciprocal);
  // A select on a comparison's lanes: one blend instruction where the set has one.
  sums = mask ? sum : sums;
  reciprocals = mask ? reciprocal : reciprocals;
}

// The means of kWidth sums, cut to five bits. A lane with reciprocal 0 keeps its sum: a kept
// pixel, or a corner mean of weight 1, whose taps all read zeros. The multiply-high is a plain
// loop, which compilers turn into the instruction each set has.
template <int kWidth>
ORU_KERNEL_INLINE void Means(typename Vectors<kWidth>::Lanes& lanes,
                             const typename Vectors<kWidth>::Lanes& reciprocal_lanes) {
  using Lanes = typename Vectors<kWidth>::Lanes;
  using SignedLanes = typename Vectors<kWidth>::SignedLanes;
  std::array<uint16_t, kWidth> sums;
  std::array<uint16_t, kWidth> reciprocals;
  std::array<uint16_t, kWidth> quotients;
  std::memcpy(sums.data(), &lanes, sizeof(lanes));
  std::memcpy(reciprocals.data(), &reciprocal_lanes, sizeof(reciprocal_lanes));
  for (int i = 0; i < kWidth; ++i) {
    quotients[i] = static_cast<uint16_t>((uint32_t{sums[i]} * reciprocals[i]) >> 16);
  }
  Lanes quotient_lanes;
  std::memcpy(&quotient_lanes, quotients.data(), sizeof(quotient_lanes));
  const SignedLanes kept = reciprocal_lanes == 0;
  lanes = (quotient_lanes | (reinterpret_cast<const Lanes&>(kept) & lanes)) & 0xF8;
}

// One chunk of the two rows of a block row, from band row `centre` to rows `out` and
// `out + out_stride`.
template <int kWidth, typename Pixel>
ORU_KERNEL_INLINE void SmoothChunk(const uint16_t* centre, const RowKeys& keys, int chunk,
                                   const std::array<int, 2>& row_places, Pixel* out,
                                   int out_stride) {
  using V = Vectors<kWidth>;
  const int x = chunk * kChunk;
  uint64_t blocks;
  std::memcpy(&blocks, keys.blocks.data() + chunk * kChunkBlocks, sizeof(blocks));
  uint64_t pending = NonZeroBytes(~blocks);
  std::array<typename V::Row, 2> rows;
  for (int row = 0; row < 2; ++row) {
    for (int part = 0; part < V::kParts; ++part) {
      LoadLanes(centre + row * kStride + x + part * kWidth, rows[row].parts[part]);
    }
  }
  if (pending != 0) {
    const int side = SideOf(chunk);
    std::array<typename V::Row, 2> reciprocals{};
    do {
      const int lane = __builtin_ctzll(pending) / 8;
      const auto key = static_cast<uint8_t>(blocks >> (8 * lane));
      pending &= NonZeroBytes(blocks ^ (kLowBits * key));
      const KeyTaps& taps = kKeyTaps[key];
      for (int part = 0; part < V::kParts; ++part) {
        typename V::ByteLanes column_keys;
        std::memcpy(&column_keys, keys.columns.data() + x + part * kWidth, sizeof(column_keys));
        const typename V::SignedByteLanes matches = column_keys == key;
        const auto mask = __builtin_convertvector(matches, typename V::SignedLanes);
        for (int row = 0; row < 2; ++row) {
          const uint16_t* from = centre + row * kStride + x + part * kWidth;
          const uint16_t* table = kReciprocals[key][row_places[row]][side].data() + part * kWidth;
          if (taps.five_taps) {
            BlendSums<kMaxTaps>(from, taps, table, mask, rows[row].parts[part],
                                reciprocals[row].parts[part]);
          } else {
            BlendSums<kMaxTaps - 1>(from, taps, table, mask, rows[row].parts[part],
                                    reciprocals[row].parts[part]);
          }
        }
      }
    } while (pending != 0);
    for (int row = 0; row < 2; ++row) {
      for (int part = 0; part < V::kParts; ++part) {
        Means<kWidth>(rows[row].parts[part], reciprocals[row].parts[part]);
      }
    }
  }
  for (int row = 0; row < 2; ++row) {
    for (int part = 0; part < V::kParts; ++part) {
      StoreLanes<kWidth>(rows[row].parts[part], out + row * out_stride + x + part * kWidth);
    }
  }
}

// The strip of 8 rows from `centre` (pixel 0 of the strip's first row in a band whose rows
// outside the image are zero) into rows of `out` `out_stride` apart.
template <int kWidth, typename Pixel>
ORU_KERNEL_INLINE void SmoothStrip(const uint16_t* centre, int first_row, const StripKeys& keys,
                                   Pixel* out, int out_stride) {
  for (int row = 0; row < kStripRows; row += 2) {
    const int y = first_row + row;
    const std::array<int, 2> row_places = {Place(y, kImageHeight), Place(y + 1, kImageHeight)};
    for (int chunk = 0; chunk < kChunks; ++chunk) {
      SmoothChunk<kWidth>(centre + row * kStride, keys[row / 2], chunk, row_places,
                          out + row * out_stride, out_stride);
    }
  }
}

// Moves a band up by one strip.
template <int kRows>
ORU_KERNEL_INLINE void ShiftBand(Band<kRows>& band) {
  std::memmove(band.pixels.data(), band.pixels.data() + kStripRows * kStride,
               (kRows - kStripRows) * kStride * sizeof(uint16_t));
}

// Image rows first_row .. first_row + 7 into the last 8 rows of the band, zero outside the image.
template <int kRows>
ORU_KERNEL_INLINE void UnpackStrip(std::span<uint8_t, kImageBytes> work, const PackingMode& mode,
                                   int first_row, Band<kRows>& band) {
  std::array<uint8_t, kImageWidth> pixels;
  for (int row = 0; row < kStripRows; ++row) {
    uint16_t* destination = band.pixels.data() + (kRows - kStripRows + row) * kStride + kMargin;
    if (first_row + row >= 0 && first_row + row < kImageHeight) {
      mode.unpacker(work.data() + (first_row + row) * mode.stride, pixels.data(), kImageWidth);
      for (int x = 0; x < kImageWidth; ++x) destination[x] = pixels[x];
    } else {
      std::fill_n(destination, kImageWidth, 0);
    }
  }
}

using Strip = std::array<uint8_t, kStripRows * kImageWidth>;

void PackStrip(const Strip& strip, std::span<uint8_t, kImageBytes> work, int first_row) {
  PackPixels5(strip.data(), work.data() + first_row * kPackedStride5, kStripRows * kImageWidth);
}

// The passes one after the other, each reading the image the previous one left through the
// mode's unpacker, a strip packed back only after the rows below it have been read.
template <int kWidth>
ORU_KERNEL_INLINE void SmoothInTurn(std::span<uint8_t, kImageBytes> work,
                                    std::span<const uint8_t, kHalfBytes> half_plane,
                                    std::span<const uint8_t, kClassMapBytes> class_map,
                                    const PackingMode& mode) {
  for (int pass = 0; pass < kPasses; ++pass) {
    Band<kSourceRows> band;
    Strip strip;
    std::array<StripKeys, kPasses> keys;
    UnpackStrip(work, mode, kReach - kStripRows, band);
    for (int strip_index = 0; strip_index < kStrips; ++strip_index) {
      const int first_row = strip_index * kStripRows;
      ShiftBand(band);
      UnpackStrip(work, mode, first_row + kReach, band);
      FillStripKeys(half_plane, class_map, first_row, keys[0], keys[1]);
      SmoothStrip<kWidth>(band.pixels.data() + kReach * kStride + kMargin, first_row, keys[pass],
                          strip.data(), kImageWidth);
      PackStrip(strip, work, first_row);
    }
  }
}

// Both passes at once over five-bit rows, whose second pass reads exactly the first pass's means
// cut to five bits: the first pass writes them into a second band, and the second pass follows
// one strip behind, so each row is unpacked and packed once.
template <int kWidth>
ORU_KERNEL_INLINE void SmoothFiveBit(std::span<uint8_t, kImageBytes> work,
                                     std::span<const uint8_t, kHalfBytes> half_plane,
                                     std::span<const uint8_t, kClassMapBytes> class_map,
                                     const PackingMode& mode) {
  // The second pass's band reaches from kReach rows above its strip to the first pass's newest
  // strip, the one below.
  constexpr int kOnceRows = 2 * kStripRows + kReach;
  Band<kSourceRows> source;
  Band<kOnceRows> smoothed_once;
  Strip strip;
  StripKeys first_keys;
  std::array<StripKeys, 2> second_keys;
  UnpackStrip(work, mode, kReach - kStripRows, source);
  for (int strip_index = 0; strip_index <= kStrips; ++strip_index) {
    const int first_row = strip_index * kStripRows;
    ShiftBand(smoothed_once);
    uint16_t* newest = smoothed_once.pixels.data() + (kOnceRows - kStripRows) * kStride + kMargin;
    if (strip_index < kStrips) {
      ShiftBand(source);
      UnpackStrip(work, mode, first_row + kReach, source);
      FillStripKeys(half_plane, class_map, first_row, first_keys, second_keys[strip_index % 2]);
      SmoothStrip<kWidth>(source.pixels.data() + kReach * kStride + kMargin, first_row, first_keys,
                          newest, kStride);
    } else {
      for (int row = 0; row < kStripRows; ++row) {
        std::fill_n(newest + row * kStride, kImageWidth, uint16_t{0});
      }
    }
    if (strip_index > 0) {
      SmoothStrip<kWidth>(smoothed_once.pixels.data() + kReach * kStride + kMargin,
                          first_row - kStripRows, second_keys[(strip_index - 1) % 2], strip.data(),
                          kImageWidth);
      PackStrip(strip, work, first_row - kStripRows);
    }
  }
}

// Lowers every two-bit class field by one per pass, down to zero; a field never borrows from the
// next.
ORU_KERNEL_INLINE void LowerClasses(std::span<uint8_t, kClassMapBytes> class_map) {
  for (uint8_t& classes : class_map) {
    unsigned packed = classes;
    for (int pass = 0; pass < kPasses; ++pass) packed -= (packed | (packed >> 1)) & 0x55;
    classes = static_cast<uint8_t>(packed);
  }
}

template <int kWidth>
ORU_KERNEL_INLINE void Smooth(std::span<uint8_t, kImageBytes> work,
                              std::span<const uint8_t, kHalfBytes> half_plane,
                              std::span<uint8_t, kClassMapBytes> class_map,
                              const PackingMode& mode) {
  if (mode.unpacker == UnpackPixels5 && mode.stride == kPackedStride5) {
    SmoothFiveBit<kWidth>(work, half_plane, class_map, mode);
  } else {
    SmoothInTurn<kWidth>(work, half_plane, class_map, mode);
  }
  LowerClasses(class_map);
}

void SmoothPortable(std::span<uint8_t, kImageBytes> work,
                    std::span<const uint8_t, kHalfBytes> half_plane,
                    std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode) {
  Smooth<8>(work, half_plane, class_map, mode);
}

#if ORU_X86_VARIANTS
ORU_TARGET_SSE2 void SmoothSse2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane,
                                std::span<uint8_t, kClassMapBytes> class_map,
                                const PackingMode& mode) {
  Smooth<8>(work, half_plane, class_map, mode);
}

ORU_TARGET_AVX2 void SmoothAvx2(std::span<uint8_t, kImageBytes> work,
                                std::span<const uint8_t, kHalfBytes> half_plane,
                                std::span<uint8_t, kClassMapBytes> class_map,
                                const PackingMode& mode) {
  Smooth<16>(work, half_plane, class_map, mode);
}
#endif

void SmoothByClassWith(std::span<uint8_t, kImageBytes> work,
                       std::span<const uint8_t, kHalfBytes> half_plane,
                       std::span<uint8_t, kClassMapBytes> class_map, const PackingMode& mode,
                       [[maybe_unused]] Isa isa) {
#if ORU_X86_VARIANTS
  if (isa == Isa::kAvx2) return SmoothAvx2(work, half_plane, class_map, mode);
  if (isa == Isa::kSse2) return SmoothSse2(work, half_plane, class_map, mode);
#endif
  SmoothPortable(work, half_plane, class_map, mode);
}

template <typename Plane>
Packed5Plane SmoothPlane(Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                         std::span<uint8_t, kClassMapBytes> class_map, Isa isa) {
  SmoothByClassWith(work.bytes(), orientation, class_map, PackingOf(work), isa);
  return planes::After<Packed5Plane>(work);
}

}  // namespace

Packed5Plane SmoothByClass(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map) {
  return SmoothPlane(work, orientation, class_map, ActiveIsa());
}

Packed5Plane SmoothByClass(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map) {
  return SmoothPlane(work, orientation, class_map, ActiveIsa());
}

Packed5Plane SmoothByClass(Packed6Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map, Isa isa) {
  return SmoothPlane(work, orientation, class_map, isa);
}

Packed5Plane SmoothByClass(Packed5Plane work, std::span<const uint8_t, kHalfBytes> orientation,
                           std::span<uint8_t, kClassMapBytes> class_map, Isa isa) {
  return SmoothPlane(work, orientation, class_map, isa);
}

}  // namespace oru::extract
