// Runs the extraction over a folder of frames and prints the SHA-256 of every buffer the stage
// observer reports, one line per frame, stage and buffer:
//
//   stage_hashes FRAMES [--templates FILE] [--rows FILE]
//
// FRAMES holds SET/FINGER_IMPRESSION.png (8-bit gray, 256 x 296) or .raw (75,776 bytes) files.
// --templates writes the result and template of every frame, --rows the first 16 hex digits of
// the SHA-256 of every stored row of every buffer.
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "extract/extract_driver.h"

namespace {

namespace fs = std::filesystem;
using oru::kImageBytes;
using oru::kImageHeight;
using oru::kImageWidth;

using Frame = std::array<uint8_t, kImageBytes>;

std::string Hex(const uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
  }
  std::string HexDigest() {
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, digest.data(), &length);
    return Hex(digest.data(), length);
  }

 private:
  EVP_MD_CTX* context_;
};

// Frames from PNG files are read row-major with no flip; only 8-bit gray files are taken.
std::optional<Frame> ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return std::nullopt;
  constexpr png_uint_32 kNotPlainGray =
      PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_LINEAR;
  if (image.width != kImageWidth || image.height != kImageHeight ||
      (image.format & kNotPlainGray) != 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_GRAY;
  Frame frame{};
  if (png_image_finish_read(&image, nullptr, frame.data(), kImageWidth, nullptr) == 0) {
    return std::nullopt;
  }
  return frame;
}

std::optional<Frame> ReadRaw(const fs::path& path) {
  if (fs::file_size(path) != kImageBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  Frame frame{};
  if (!file.read(reinterpret_cast<char*>(frame.data()), kImageBytes)) return std::nullopt;
  return frame;
}

struct FrameFile {
  std::string name;  // SET/FINGER_IMPRESSION
  fs::path path;
  std::string set;
  long finger;
  long impression;
};

std::vector<FrameFile> ListFrames(const fs::path& root) {
  std::vector<FrameFile> frames;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".png" && path.extension() != ".raw")) {
      continue;
    }
    const std::string stem = path.stem().string();
    const std::size_t underscore = stem.find('_');
    if (underscore == std::string::npos) continue;
    const std::string set = path.parent_path().filename().string();
    frames.push_back({set + "/" + stem, path, set, std::atol(stem.substr(0, underscore).c_str()),
                      std::atol(stem.substr(underscore + 1).c_str())});
  }
  std::sort(frames.begin(), frames.end(), [](const FrameFile& a, const FrameFile& b) {
    return std::tie(a.set, a.finger, a.impression, a.name) <
           std::tie(b.set, b.finger, b.impression, b.name);
  });
  return frames;
}

class HashingObserver : public oru::extract::StageObserver {
 public:
  HashingObserver(std::ostream& table, std::ostream* rows) : table_(table), rows_(rows) {}

  void SetFrame(const std::string& name) { frame_ = name; }

  void OnStage(std::string_view stage, std::span<const oru::extract::BufferView> buffers) override {
    for (const oru::extract::BufferView& buffer : buffers) {
      Sha256 whole;
      for (const auto& part : buffer.parts) whole.Update(part);
      table_ << frame_ << '\t' << stage << '\t' << buffer.name << '\t' << buffer.Size() << '\t'
             << whole.HexDigest() << '\n';
      if (rows_ != nullptr) WriteRows(stage, buffer);
    }
  }

 private:
  // A view with rows of row_bytes is written row by row; any other view is one row 0.
  void WriteRows(std::string_view stage, const oru::extract::BufferView& buffer) {
    std::vector<uint8_t> bytes;
    for (const auto& part : buffer.parts) bytes.insert(bytes.end(), part.begin(), part.end());
    const std::size_t row_bytes = buffer.row_bytes > 0 ? buffer.row_bytes : bytes.size();
    const std::size_t rows = row_bytes == 0 ? 1 : (bytes.size() + row_bytes - 1) / row_bytes;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t start = row * row_bytes;
      const std::size_t length = std::min(row_bytes, bytes.size() - start);
      Sha256 hash;
      hash.Update(std::span(bytes).subspan(start, length));
      *rows_ << frame_ << '\t' << stage << '\t' << buffer.name << '\t' << row << '\t' << length
             << '\t' << hash.HexDigest().substr(0, 16) << '\n';
    }
  }

  std::ostream& table_;
  std::ostream* rows_;
  std::string frame_;
};

int Usage() {
  std::cerr << "usage: stage_hashes FRAMES [--templates FILE] [--rows FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const fs::path root = argv[1];
  std::unique_ptr<std::ofstream> templates;
  std::unique_ptr<std::ofstream> rows;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    if (option == "--templates") {
      templates = std::make_unique<std::ofstream>(argv[++i]);
    } else if (option == "--rows") {
      rows = std::make_unique<std::ofstream>(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (!fs::is_directory(root)) {
    std::cerr << "stage_hashes: " << root << " is not a folder\n";
    return 2;
  }

  std::cout << "image\tstage\tbuffer\tlength\tsha256\n";
  if (templates) *templates << "image\tresult\ttemplate_hex\n";
  if (rows) *rows << "image\tstage\tbuffer\trow\tlength\thash16\n";

  HashingObserver observer(std::cout, rows.get());
  auto context = std::make_unique<oru::extract::ExtractionContext>();
  context->observer = &observer;
  int failures = 0;
  for (const FrameFile& frame_file : ListFrames(root)) {
    const std::optional<Frame> frame =
        frame_file.path.extension() == ".png" ? ReadPng(frame_file.path) : ReadRaw(frame_file.path);
    if (!frame) {
      std::cerr << "stage_hashes: cannot read " << frame_file.path << " as a 256 x 296 frame\n";
      ++failures;
      continue;
    }
    observer.SetFrame(frame_file.name);
    std::array<uint8_t, oru::kTemplateBytes> feature{};
    const int32_t result = oru::extract::ExtractTemplate(*context, *frame, feature, {});
    if (templates) {
      *templates << frame_file.name << '\t' << result << '\t' << Hex(feature.data(), feature.size())
                 << '\n';
    }
  }
  return failures == 0 ? 0 : 1;
}
