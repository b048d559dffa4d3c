#include "quality/quality_observer.h"

#include <algorithm>

#include "base/byte_order.h"

namespace oru::quality {
namespace {

constexpr uint8_t kSeenStrength = 1;
constexpr uint8_t kSeenOrientation = 2;
constexpr uint8_t kSeenForeground = 4;
constexpr uint8_t kSeenMinutiae = 8;
constexpr uint8_t kSeenAll = 15;

const extract::BufferView* Find(std::span<const extract::BufferView> buffers,
                                std::string_view name) {
  for (const extract::BufferView& view : buffers) {
    if (view.name == name) return &view;
  }
  return nullptr;
}

// Copies a view's bytes, in order, into `target` (at most its size).
void CopyView(const extract::BufferView& view, std::span<uint8_t> target) {
  std::size_t offset = 0;
  for (const std::span<const uint8_t> part : view.parts) {
    const std::size_t length = std::min(part.size(), target.size() - offset);
    std::copy_n(part.begin(), length, target.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += length;
  }
}

void ReadForeground(const extract::BufferView& view, std::span<uint8_t, kForegroundBytes> bits) {
  std::fill(bits.begin(), bits.end(), 0);
  const std::span<const uint8_t> half = view.parts[0];
  for (std::size_t index = 0; index < std::min(half.size(), extract::kHalfBytes); ++index) {
    if ((half[index] & extract::kBackgroundFlag) == 0) {
      bits[index / 8] = static_cast<uint8_t>(bits[index / 8] | (1u << (index % 8)));
    }
  }
}

void ReadMinutiae(const extract::BufferView& view, MinutiaList& list) {
  std::array<uint8_t, sizeof(MinutiaList)> bytes{};
  CopyView(view, bytes);
  list.count = std::min<uint16_t>(LoadLe16(bytes.data()), kMaxMinutiae);
  for (int k = 0; k < list.count; ++k) {
    const uint8_t* entry = bytes.data() + 2 + sizeof(Minutia) * static_cast<std::size_t>(k);
    list.entries[k] = {
        static_cast<int16_t>(LoadLe16(entry)), static_cast<int16_t>(LoadLe16(entry + 2)),
        static_cast<int16_t>(LoadLe16(entry + 4)), static_cast<int16_t>(LoadLe16(entry + 6))};
  }
}

}  // namespace

bool ExtractionFeatures::Complete() const { return stages_seen == kSeenAll; }

void QualityObserver::OnStage(std::string_view stage,
                              std::span<const extract::BufferView> buffers) {
  if (stage == "block-strength") {
    if (const auto* view = Find(buffers, "BlockStrength")) {
      CopyView(*view, features_.block_strength);
      features_.stages_seen |= kSeenStrength;
    }
  } else if (stage == "block-orientation") {
    if (const auto* view = Find(buffers, "BlockOrientation")) {
      CopyView(*view, features_.block_orientation);
      features_.stages_seen |= kSeenOrientation;
    }
  } else if (stage == "foreground") {
    if (const auto* view = Find(buffers, "HalfPlane")) {
      ReadForeground(*view, features_.foreground);
      features_.stages_seen |= kSeenForeground;
    }
  } else if (stage == "minutiae") {
    if (const auto* view = Find(buffers, "MinutiaList")) {
      ReadMinutiae(*view, features_.minutiae);
      features_.stages_seen |= kSeenMinutiae;
    }
  }
  if (next_ != nullptr) next_->OnStage(stage, buffers);
}

}  // namespace oru::quality
