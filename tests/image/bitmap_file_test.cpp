#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "api/OruScanner.h"
#include "base/byte_order.h"
#include "support/digest.h"
#include "support/frames.h"
#include "support/golden.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

class BitmapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("oru-bitmap-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  static std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  fs::path directory_;
};

TEST_F(BitmapFiles, GrayBitmapLayout) {
  const std::vector<uint8_t> image = test::CountingFrame();
  const fs::path path = directory_ / "gray.bmp";
  ASSERT_EQ(OruSaveHueBMPFile(path.string().c_str(), image.data()), 0);
  const std::vector<uint8_t> bytes = Read(path);
  ASSERT_EQ(bytes.size(), 76'854u);
  const uint8_t* b = bytes.data();
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  struct Field {
    std::size_t offset;
    uint32_t value;
    int width;
  };
  const Field fields[] = {{2, 76'854, 4},  {6, 0, 2},    {8, 0, 2},  {10, 1078, 4}, {14, 40, 4},
                          {18, 256, 4},    {22, 296, 4}, {26, 1, 2}, {28, 8, 2},    {30, 0, 4},
                          {34, 75'776, 4}, {38, 0, 4},   {42, 0, 4}, {46, 0, 4},    {50, 0, 4}};
  for (const Field& field : fields) {
    const uint32_t actual =
        field.width == 4 ? LoadLe32(b + field.offset) : LoadLe16(b + field.offset);
    EXPECT_EQ(actual, field.value) << "offset " << field.offset;
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t* entry = b + 54 + 4 * i;
    EXPECT_EQ(entry[0], i);
    EXPECT_EQ(entry[1], i);
    EXPECT_EQ(entry[2], i);
    EXPECT_EQ(entry[3], 0);
  }
  // Rows in buffer order: row 0 first.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 1078));
  EXPECT_EQ(test::Fnv1a64(bytes), test::kGrayCountingBitmapDigest);
}

TEST_F(BitmapFiles, MarkedPaletteDiffersOnlyInEntriesOneAndTwo) {
  const std::vector<uint8_t> image = test::CountingFrame();
  const fs::path gray = directory_ / "gray.bmp";
  const fs::path marked = directory_ / "marked.bmp";
  ASSERT_EQ(OruSaveHueBMPFile(gray.string().c_str(), image.data()), 0);
  ASSERT_EQ(OruSaveClrBMPFile(marked.string().c_str(), image.data()), 0);
  const std::vector<uint8_t> a = Read(gray);
  const std::vector<uint8_t> b = Read(marked);
  ASSERT_EQ(b.size(), 76'854u);
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) differing.push_back(i);
  }
  const std::vector<std::size_t> expected = {58, 59, 60, 62, 63, 64};
  EXPECT_EQ(differing, expected) << "bytes 61 and 65 are zero in both";
  const std::vector<uint8_t> blue_then_red = {255, 0, 0, 0, 0, 0, 255, 0};
  EXPECT_TRUE(std::equal(blue_then_red.begin(), blue_then_red.end(), b.begin() + 58));
}

TEST_F(BitmapFiles, ExistingFileIsReplaced) {
  const fs::path path = directory_ / "old.bmp";
  std::ofstream(path, std::ios::binary) << std::string(100'000, 'x');
  const std::vector<uint8_t> image = test::UniformFrame(9);
  ASSERT_EQ(OruSaveHueBMPFile(path.string().c_str(), image.data()), 0);
  EXPECT_EQ(fs::file_size(path), 76'854u);
}

TEST_F(BitmapFiles, MissingDirectoryGivesMinusOneAndCreatesNothing) {
  const std::vector<uint8_t> image = test::UniformFrame(9);
  const fs::path path = directory_ / "missing" / "image.bmp";
  EXPECT_EQ(OruSaveHueBMPFile(path.string().c_str(), image.data()), -1);
  EXPECT_EQ(OruSaveClrBMPFile(path.string().c_str(), image.data()), -1);
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
}

// A disk that fills up during the write is reported, not taken for a saved file.
TEST_F(BitmapFiles, FullDiskGivesMinusOne) {
  const fs::path full_device = "/dev/full";
  if (!fs::exists(full_device)) GTEST_SKIP() << "no device that is always full";
  const std::vector<uint8_t> image = test::UniformFrame(9);
  EXPECT_EQ(OruSaveHueBMPFile(full_device.string().c_str(), image.data()), -1);
  EXPECT_EQ(OruSaveClrBMPFile(full_device.string().c_str(), image.data()), -1);
}

}  // namespace
}  // namespace oru
