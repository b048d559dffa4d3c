#include "tools/oru/resample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace oru::tool {
namespace {

// The source pixels one output pixel is made of, with integer weights and their sum.
struct Taps {
  int first = 0;
  std::vector<int64_t> weights;
  int64_t total = 0;
};

// The readers' own limits, which an enlarged image keeps to as well.
constexpr int64_t kMaxResampledSide = 16384;
constexpr int64_t kMaxResampledPixels = int64_t{64} << 20;

// Linear interpolation works in thousandths of a source pixel.
constexpr int64_t kInterpolationUnits = 1000;

// For every output pixel along one side of `source_length` pixels at `resolution`.
std::vector<Taps> TapsAlong(int source_length, int output_length, int resolution) {
  std::vector<Taps> taps(static_cast<std::size_t>(output_length));
  for (int index = 0; index < output_length; ++index) {
    Taps& tap = taps[static_cast<std::size_t>(index)];
    if (resolution > kFrameResolution) {
      // Output pixel `index` covers [index * resolution, (index + 1) * resolution) and source
      // pixel i covers [i * 500, (i + 1) * 500), both in units of 1/500 source pixel; the last
      // output pixel may reach past the image, where nothing is counted.
      const int64_t begin = int64_t{index} * resolution;
      const int64_t end = std::min(begin + resolution, int64_t{source_length} * kFrameResolution);
      tap.first = static_cast<int>(begin / kFrameResolution);
      for (int64_t source = tap.first; source * kFrameResolution < end; ++source) {
        const int64_t overlap = std::min(end, (source + 1) * kFrameResolution) -
                                std::max(begin, source * kFrameResolution);
        tap.weights.push_back(overlap);
        tap.total += overlap;
      }
    } else {
      // The centre of output pixel `index` in source pixels, (index + 0.5) * resolution / 500 -
      // 0.5, in thousandths and held to the centres of the first and last source pixels.
      const int64_t centre =
          std::clamp<int64_t>((2 * int64_t{index} + 1) * resolution - kFrameResolution, 0,
                              int64_t{source_length - 1} * kInterpolationUnits);
      tap.first = static_cast<int>(centre / kInterpolationUnits);
      const int64_t fraction = centre % kInterpolationUnits;
      tap.weights.push_back(kInterpolationUnits - fraction);
      if (fraction != 0) tap.weights.push_back(fraction);
      tap.total = kInterpolationUnits;
    }
  }
  return taps;
}

int OutputLength(int source_length, int resolution) {
  const int64_t scaled = (int64_t{source_length} * kFrameResolution + resolution / 2) / resolution;
  return static_cast<int>(std::max<int64_t>(scaled, 1));
}

}  // namespace

GrayImage ResampleToFrameResolution(GrayImage image, int resolution,
                                    const std::filesystem::path& path) {
  if (resolution < kMinSourceResolution || resolution > kMaxSourceResolution) {
    throw std::invalid_argument("resolution " + std::to_string(resolution) + " ppi outside " +
                                std::to_string(kMinSourceResolution) + ".." +
                                std::to_string(kMaxSourceResolution));
  }
  if (resolution == kFrameResolution) return image;
  const int width = OutputLength(image.width, resolution);
  const int height = OutputLength(image.height, resolution);
  if (width > kMaxResampledSide || height > kMaxResampledSide ||
      int64_t{width} * height > kMaxResampledPixels) {
    throw std::runtime_error(path.string() + ": at 500 ppi the image would be " +
                             std::to_string(width) + " x " + std::to_string(height) +
                             ", larger than the tool reads (" + std::to_string(kMaxResampledSide) +
                             " a side, " + std::to_string(kMaxResampledPixels) + " pixels)");
  }
  const std::vector<Taps> columns = TapsAlong(image.width, width, resolution);
  const std::vector<Taps> rows = TapsAlong(image.height, height, resolution);
  GrayImage resampled{width, height,
                      std::vector<uint8_t>(static_cast<std::size_t>(width) * height)};
  // One output row at a time from its source rows, so memory stays one row of sums.
  std::vector<int64_t> sums(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    const Taps& row_tap = rows[static_cast<std::size_t>(y)];
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t k = 0; k < row_tap.weights.size(); ++k) {
      const uint8_t* source =
          image.pixels.data() + (static_cast<std::size_t>(row_tap.first) + k) * image.width;
      for (int x = 0; x < width; ++x) {
        const Taps& column_tap = columns[static_cast<std::size_t>(x)];
        int64_t across = 0;
        for (std::size_t j = 0; j < column_tap.weights.size(); ++j) {
          across += column_tap.weights[j] * source[static_cast<std::size_t>(column_tap.first) + j];
        }
        sums[static_cast<std::size_t>(x)] += row_tap.weights[k] * across;
      }
    }
    for (int x = 0; x < width; ++x) {
      const int64_t total = row_tap.total * columns[static_cast<std::size_t>(x)].total;
      resampled.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<uint8_t>((sums[static_cast<std::size_t>(x)] + total / 2) / total);
    }
  }
  return resampled;
}

}  // namespace oru::tool
