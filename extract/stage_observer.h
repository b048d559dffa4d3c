// Optional observation of the extraction: after each stage the driver hands an observer the
// stage's name and read-only views of the buffers it produced, exactly as stored (packed rows
// stay packed, lists end at their counts). Without an observer the driver skips all of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/minutia_list.h"
#include "extract/working_store.h"

namespace oru::extract {

// One buffer as a stage leaves it: up to three byte ranges, taken in order, and the length of one
// stored row (0 when the whole view counts as one row).
struct BufferView {
  std::string_view name;
  std::array<std::span<const uint8_t>, 3> parts;
  int row_bytes;

  std::size_t Size() const { return parts[0].size() + parts[1].size() + parts[2].size(); }
};

class StageObserver {
 public:
  virtual ~StageObserver() = default;
  virtual void OnStage(std::string_view stage, std::span<const BufferView> buffers) = 0;
};

// Views of the working store, one per buffer name.
BufferView PackedWorkImageView(const WorkingStore& store, int stride);
BufferView WorkImageView(const WorkingStore& store);
BufferView HalfPlaneView(const WorkingStore& store);
BufferView ClassMapView(const WorkingStore& store);
BufferView BinaryPlaneView(const WorkingStore& store);
BufferView BlockOrientationView(const WorkingStore& store);
BufferView BlockStrengthView(const WorkingStore& store);
BufferView SingularPointsView(const WorkingStore& store);
BufferView CoreListView(const WorkingStore& store);
BufferView DeltaListView(const WorkingStore& store);
BufferView OtherPointListView(const WorkingStore& store);
BufferView RefinedPointsView(const WorkingStore& store);
BufferView MinutiaListView(const MinutiaList& list);

// Reports one stage when an observer is present: make_views returns a std::array of views and
// runs only then, so an absent observer costs one test per stage.
template <typename MakeViews>
inline void ReportStage(StageObserver* observer, std::string_view stage, MakeViews make_views) {
  if (observer == nullptr) return;
  const auto views = make_views();
  observer->OnStage(stage, views);
}

}  // namespace oru::extract
