#include "extract/stage_observer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oru::extract {
namespace {

std::vector<uint8_t> BytesOf(const BufferView& view) {
  std::vector<uint8_t> bytes;
  for (const auto& part : view.parts) bytes.insert(bytes.end(), part.begin(), part.end());
  EXPECT_EQ(bytes.size(), view.Size());
  return bytes;
}

TEST(StageObserver, ListsEndAtTheirCountsLittleEndian) {
  auto store = std::make_unique<WorkingStore>();
  store->singular_points.count = 1;
  store->singular_points.entries[0] = {5, 0x106, 1};
  store->singular_points.entries[1] = {9, 9, 9};
  EXPECT_EQ(BytesOf(SingularPointsView(*store)), (std::vector<uint8_t>{1, 0, 5, 0, 6, 1, 1, 0}));

  store->delta_list.count = 2;
  store->delta_list.entries[0] = {300, 40};
  store->delta_list.entries[1] = {1, 2};
  EXPECT_EQ(BytesOf(DeltaListView(*store)), (std::vector<uint8_t>{2, 0, 44, 1, 40, 0, 1, 0, 2, 0}));
  store->core_list.count = 0;
  EXPECT_EQ(BytesOf(CoreListView(*store)), (std::vector<uint8_t>{0, 0}));

  // Count, then the first n columns, then the first n rows of the 34-byte buffer.
  store->refined_points.count = 2;
  store->refined_points.columns = {1, 2, 77, 77, 77, 77, 77, 77};
  store->refined_points.rows = {3, 260, 88, 88, 88, 88, 88, 88};
  const BufferView refined = RefinedPointsView(*store);
  EXPECT_EQ(refined.name, "RefinedPoints");
  EXPECT_EQ(refined.row_bytes, 0);
  EXPECT_EQ(BytesOf(refined), (std::vector<uint8_t>{2, 0, 1, 0, 2, 0, 3, 0, 4, 1}));

  MinutiaList minutiae{};
  minutiae.count = 1;
  minutiae.entries[0] = {-2, 3, 1, 360};
  EXPECT_EQ(BytesOf(MinutiaListView(minutiae)),
            (std::vector<uint8_t>{1, 0, 0xFE, 0xFF, 3, 0, 1, 0, 0x68, 1}));
}

TEST(StageObserver, PlanesAsStoredWithTheirRowLengths) {
  auto store = std::make_unique<WorkingStore>();
  struct Case {
    BufferView view;
    const char* name;
    std::size_t size;
    int row_bytes;
  };
  const Case cases[] = {
      {PackedWorkImageView(*store, kPackedStride6), "WorkImage", 56'832, 192},
      {PackedWorkImageView(*store, kPackedStride5), "WorkImage", 47'360, 160},
      {WorkImageView(*store), "WorkImage", 75'776, 256},
      {HalfPlaneView(*store), "HalfPlane", 18'944, 128},
      {ClassMapView(*store), "AuxImage", 4'736, 32},
      {BinaryPlaneView(*store), "BinaryPlane", 4'736, 32},
      {BlockOrientationView(*store), "BlockOrientation", 288, 16},
      {BlockStrengthView(*store), "BlockStrength", 288, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.name, c.name);
    EXPECT_EQ(c.view.Size(), c.size) << c.name;
    EXPECT_EQ(c.view.row_bytes, c.row_bytes) << c.name;
  }
  EXPECT_EQ(WorkImageView(*store).parts[0].data(), store->work_image.data());
  EXPECT_EQ(ClassMapView(*store).parts[0].data(), store->aux_image.data());
}

TEST(StageObserver, AbsentObserverBuildsNoViews) {
  bool built = false;
  ReportStage(nullptr, "smooth1", [&] {
    built = true;
    return std::array<BufferView, 0>{};
  });
  EXPECT_FALSE(built);

  struct Counting : StageObserver {
    void OnStage(std::string_view stage, std::span<const BufferView> buffers) override {
      last_stage = stage;
      buffer_count = buffers.size();
    }
    std::string_view last_stage;
    std::size_t buffer_count = 0;
  } observer;
  auto store = std::make_unique<WorkingStore>();
  ReportStage(&observer, "oriented2", [&] {
    return std::array{HalfPlaneView(*store), PackedWorkImageView(*store, kPackedStride5)};
  });
  EXPECT_EQ(observer.last_stage, "oriented2");
  EXPECT_EQ(observer.buffer_count, 2u);
}

}  // namespace
}  // namespace oru::extract
