// The Windows DLL as an application loads it: its export table, resolution by name and by
// ordinal, and outputs that must equal the native build's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sim/synthetic_finger.h"
#include "support/digest.h"
#include "support/frames.h"
#include "support/golden.h"

namespace oru {
namespace {

const std::vector<std::pair<int, std::string>> kExpectedExports = {
    {1, "OruFindDevice"},   {2, "OruOpenDevice"},      {3, "OruCloseDevice"},
    {4, "OruGetID"},        {5, "OruSetID"},           {6, "OruOpenLED"},
    {7, "OruCloseLED"},     {8, "OruShowImage"},       {9, "OruGetImage"},
    {10, "OruGetRawImage"}, {11, "OruSaveHueBMPFile"}, {12, "OruSaveClrBMPFile"},
    {13, "OruPackFeature"}, {14, "OruUnpackFeature"},  {15, "OruProcess"},
    {16, "OruMatch"},       {17, "OruMatchN"},         {18, "OruMatchNEx"},
    {19, "OruGetCard"},
};

class Dll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = LoadLibraryA("OruScanner.dll"); }
  static void TearDownTestSuite() { FreeLibrary(module_); }

  template <typename Function>
  static Function Get(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  static HMODULE module_;
};

HMODULE Dll::module_ = nullptr;

// Reads the export directory of the loaded module: (ordinal, name) pairs sorted by ordinal.
std::vector<std::pair<int, std::string>> ExportTable(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* directory =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + directory->AddressOfNameOrdinals);
  std::vector<std::pair<int, std::string>> table;
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    table.emplace_back(static_cast<int>(directory->Base + ordinals[i]),
                       reinterpret_cast<const char*>(base + names[i]));
  }
  std::sort(table.begin(), table.end());
  EXPECT_EQ(directory->NumberOfFunctions, 19u);
  return table;
}

TEST_F(Dll, ExportTableHasTheNamesAndOrdinals) {
  ASSERT_NE(module_, nullptr);
  const auto table = ExportTable(module_);
  for (const auto& [ordinal, name] : table) std::printf("  @%-2d %s\n", ordinal, name.c_str());
  EXPECT_EQ(table, kExpectedExports);
}

TEST_F(Dll, NamesAndOrdinalsResolveToTheSameFunctions) {
  ASSERT_NE(module_, nullptr);
  for (const auto& [ordinal, name] : kExpectedExports) {
    const FARPROC by_name = GetProcAddress(module_, name.c_str());
    const FARPROC by_ordinal =
        GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    EXPECT_NE(by_name, nullptr) << name;
    EXPECT_EQ(by_name, by_ordinal) << name;
  }
}

TEST_F(Dll, FindDeviceWithoutScanners) {
  using FindDevice = uint16_t(__stdcall*)(char*);
  const auto find_device = Get<FindDevice>("OruFindDevice");
  ASSERT_NE(find_device, nullptr);
  std::vector<char> names(640, '#');
  EXPECT_EQ(find_device(names.data()), 0);
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(names[128 * slot], '\0');
}

TEST_F(Dll, BitmapWriterGivesTheNativeBytes) {
  using Save = int32_t(__stdcall*)(const char*, const uint8_t*);
  const auto save = Get<Save>("OruSaveHueBMPFile");
  ASSERT_NE(save, nullptr);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "oru-dll.bmp";
  const std::vector<uint8_t> image = test::CountingFrame();
  ASSERT_EQ(save(path.string().c_str(), image.data()), 0);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
  file.close();
  std::filesystem::remove(path);
  EXPECT_EQ(bytes.size(), 76'854u);
  EXPECT_EQ(test::Fnv1a64(bytes), test::kGrayCountingBitmapDigest);
}

TEST_F(Dll, ExtractionGivesTheNativeTemplate) {
  using Process =
      int32_t(__stdcall*)(const uint8_t*, uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t);
  const auto process = Get<Process>("OruProcess");
  ASSERT_NE(process, nullptr);
  const std::vector<uint8_t> image =
      sim::MakeImpression(sim::MakeMasterFinger(test::kGoldenFingerSeed), 0);
  std::vector<uint8_t> feature(256, 0);
  EXPECT_EQ(process(image.data(), feature.data(), nullptr, 1, 0, 100), 0);
  EXPECT_EQ(test::Fnv1a64(std::span<const uint8_t>(feature.data(), 255)),
            test::kGoldenFingerTemplateDigest);
}

}  // namespace
}  // namespace oru
