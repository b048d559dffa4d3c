#include "extract/stage_observer.h"

#include <algorithm>
#include <bit>

namespace oru::extract {
namespace {

// Lists are viewed straight from memory: their 16-bit fields must already be little-endian.
static_assert(std::endian::native == std::endian::little);

std::span<const uint8_t> Bytes(const void* start, std::size_t length) {
  return {static_cast<const uint8_t*>(start), length};
}

BufferView Whole(std::string_view name, std::span<const uint8_t> bytes, int row_bytes) {
  return BufferView{name, {bytes, {}, {}}, row_bytes};
}

template <typename List>
BufferView CountedList(std::string_view name, const List& list) {
  const std::size_t count = std::min<std::size_t>(list.count, list.entries.size());
  const std::size_t length = sizeof(list.count) + count * sizeof(list.entries[0]);
  return Whole(name, Bytes(&list, length), 0);
}

}  // namespace

BufferView PackedWorkImageView(const WorkingStore& store, int stride) {
  return Whole("WorkImage",
               std::span(store.work_image).first(static_cast<std::size_t>(stride) * kImageHeight),
               stride);
}

BufferView WorkImageView(const WorkingStore& store) {
  return Whole("WorkImage", store.work_image, kImageWidth);
}

BufferView HalfPlaneView(const WorkingStore& store) {
  return Whole("HalfPlane", store.half_plane, kHalfWidth);
}

BufferView ClassMapView(const WorkingStore& store) {
  return Whole("AuxImage", std::span(store.aux_image).first(kClassMapBytes), kClassMapRowBytes);
}

BufferView BinaryPlaneView(const WorkingStore& store) {
  return Whole("BinaryPlane", store.binary_plane, kBinaryPlaneRowBytes);
}

BufferView BlockOrientationView(const WorkingStore& store) {
  return Whole("BlockOrientation", store.block_orientation, kBlockColumns);
}

BufferView BlockStrengthView(const WorkingStore& store) {
  return Whole("BlockStrength", store.block_strength, kBlockColumns);
}

BufferView SingularPointsView(const WorkingStore& store) {
  return CountedList("SingularPoints", store.singular_points);
}

BufferView CoreListView(const WorkingStore& store) {
  return CountedList("CoreList", store.core_list);
}

BufferView DeltaListView(const WorkingStore& store) {
  return CountedList("DeltaList", store.delta_list);
}

BufferView OtherPointListView(const WorkingStore& store) {
  return CountedList("OtherPointList", store.other_point_list);
}

BufferView RefinedPointsView(const WorkingStore& store) {
  const RefinedPointList& points = store.refined_points;
  const std::size_t count = std::min<std::size_t>(points.count, points.columns.size());
  const std::size_t length = count * sizeof(uint16_t);
  return BufferView{"RefinedPoints",
                    {Bytes(&points.count, sizeof(points.count)),
                     Bytes(points.columns.data(), length), Bytes(points.rows.data(), length)},
                    0};
}

BufferView MinutiaListView(const MinutiaList& list) { return CountedList("MinutiaList", list); }

}  // namespace oru::extract
