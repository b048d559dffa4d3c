// Arbitrary skeleton planes into minutia detection. The input is read as one bit per pixel
// (thinning leaves only 0 and 1), then as the background map; missing bytes are zero. An input
// whose first byte is odd is instead taken byte for byte, so labels and other values appear too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/image_geometry.h"
#include "base/minutia_list.h"
#include "base/work_planes.h"
#include "minutiae/detect_minutiae.h"
#include "minutiae/mark_minutiae.h"
#include "minutiae/turn_minutiae.h"

namespace {

std::array<uint8_t, oru::kImageBytes> skeleton;
std::array<uint8_t, oru::kBinaryPlaneBytes> background;
std::array<uint8_t, oru::kImageBytes> marked;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  skeleton.fill(0);
  background.fill(0);
  std::size_t used = 0;
  if (size > 0 && (data[0] & 1) != 0) {
    used = size < skeleton.size() ? size : skeleton.size();
    std::memcpy(skeleton.data(), data, used);
  } else {
    const std::size_t packed = size < skeleton.size() / 8 ? size : skeleton.size() / 8;
    for (std::size_t i = 0; i < packed; ++i) {
      for (int bit = 0; bit < 8; ++bit) skeleton[8 * i + bit] = (data[i] >> bit) & 1;
    }
    used = packed;
  }
  const std::size_t rest = size - used < background.size() ? size - used : background.size();
  if (rest > 0) std::memcpy(background.data(), data + used, rest);

  oru::MinutiaList list{};
  oru::minutiae::DetectMinutiae(oru::planes::Over<oru::Skeleton>(skeleton), background, list);
  if (list.count > oru::kMaxMinutiae) std::abort();
  for (int i = 0; i < list.count; ++i) {
    const oru::Minutia& m = list.entries[i];
    if (m.row < 3 || m.row > 292 || m.column < 3 || m.column > 252) std::abort();
    if (m.kind != oru::kRidgeEnding && m.kind != oru::kBifurcation) std::abort();
    if (m.direction < 0 || m.direction > 360) std::abort();
  }
  oru::minutiae::TurnMinutiae(list);
  marked = skeleton;
  oru::minutiae::MarkMinutiae(marked, list);
  return 0;
}
