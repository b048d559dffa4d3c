// Collects, during one extraction, the intermediate results the quality measure reads: the block
// flow strengths and mask, the smoothed foreground mask and the minutiae.
// Fixed buffers only; another observer may be chained behind it and sees every stage unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/minutia_list.h"
#include "extract/stage_observer.h"
#include "extract/working_store.h"

namespace oru::quality {

// The foreground of the half plane, one bit per 2 x 2 pixel block, rows of 16 bytes.
inline constexpr int kForegroundRowBytes = extract::kHalfWidth / 8;
inline constexpr std::size_t kForegroundBytes = extract::kHalfBytes / 8;
static_assert(kForegroundBytes ==
              static_cast<std::size_t>(kForegroundRowBytes) * extract::kHalfHeight);

struct ExtractionFeatures {
  std::array<uint8_t, extract::kBlockBytes> block_strength{};
  std::array<uint8_t, extract::kBlockBytes> block_orientation{};
  std::array<uint8_t, kForegroundBytes> foreground{};
  MinutiaList minutiae{};
  // Bit per stage below, set once the stage was seen.
  uint8_t stages_seen = 0;

  // Outside the half plane counts as background.
  bool Foreground(int half_column, int half_row) const {
    if (half_column < 0 || half_column >= extract::kHalfWidth || half_row < 0 ||
        half_row >= extract::kHalfHeight) {
      return false;
    }
    const int index = half_row * extract::kHalfWidth + half_column;
    return ((foreground[index / 8] >> (index % 8)) & 1) != 0;
  }
  bool Complete() const;
};

class QualityObserver final : public extract::StageObserver {
 public:
  explicit QualityObserver(ExtractionFeatures& features, StageObserver* next = nullptr)
      : features_(features), next_(next) {}
  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override;

 private:
  ExtractionFeatures& features_;
  StageObserver* next_;
};

}  // namespace oru::quality
