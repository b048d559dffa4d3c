/*
 * Extracts a template from each image in a folder, using several threads, and writes the templates
 * as one batch. ListImages fixes the order and the output names; the workers then fill the
 * FolderImage entries in place, and the calling thread joins them before it reads any result. One
 * unreadable image stops the whole batch before anything is written, while a poor result is only
 * counted and its template still written.
 */
#include "tools/oru/folder_extract.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "extract/extract_driver.h"
#include "match/gallery.h"
#include "tools/oru/file_io.h"
#include "tools/oru/image_io.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {

namespace fs = std::filesystem;

namespace {

// One worker fills each entry. `feature` and `result` hold an extraction only while `failure` is
// empty.
struct FolderImage {
  fs::path image;
  fs::path output;
  Template feature{};
  int32_t result = 0;
  std::string failure;
};

// The images of `folder` in name order, each with its output path; two images of one name
// (a.png and a.bmp) would write one template, so they are refused.
std::vector<FolderImage> ListImages(const FolderExtractOptions& options) {
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(options.folder)) {
    if (entry.is_regular_file() && IsImagePath(entry.path())) images.push_back(entry.path());
  }
  if (images.empty()) {
    throw std::runtime_error(options.folder + ": no images (.bmp, .pgm, .png, .tif, .jpg)");
  }
  // Directory iteration has no set order; sorting makes the output list and the first reported
  // error the same from run to run.
  std::sort(images.begin(), images.end());
  std::vector<FolderImage> list;
  std::map<fs::path, fs::path> written_by;
  for (const fs::path& image : images) {
    fs::path output = fs::path(options.output) / image.filename().replace_extension(".tpl");
    // Keyed by output path, so the second image to claim a name finds the first: a.bmp and a.png
    // both lead to a.tpl, and the error names both.
    const auto [found, added] = written_by.emplace(output, image);
    if (!added) {
      throw std::runtime_error(found->second.string() + " and " + image.string() +
                               " would both write " + output.string());
    }
    // A folder still to be made holds no file to refuse.
    if (fs::is_directory(options.output)) RefuseToOverwrite(output, options.force);
    list.push_back({image, std::move(output), {}, 0, {}});
  }
  return list;
}

}  // namespace

void RunFolderExtract(const FolderExtractOptions& options) {
  if (options.output.empty()) {
    throw std::runtime_error("extract: a folder of images needs -o OUTDIR for the templates");
  }
  if (fs::exists(options.output) && !fs::is_directory(options.output)) {
    throw std::runtime_error(options.output + ": not a folder");
  }
  // Listing comes before the output folder is made, so a refused input leaves no new folder
  // behind.
  std::vector<FolderImage> images = ListImages(options);
  fs::create_directories(options.output);
  // Never more threads than images: 8 requested for 3 images starts 3. A thread option of 0 or
  // less uses the allowed CPU count instead.
  const unsigned threads = std::min<std::size_t>(
      options.threads > 0 ? static_cast<unsigned>(options.threads) : match::AllowedCpuCount(),
      images.size());
  {
    ProgressBar progress("extracting", images.size(), options.quiet);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned worker = 0; worker < threads; ++worker) {
      workers.emplace_back([&] {
        // Each worker has its own context and request, so extraction shares no working memory
        // between threads.
        auto context = std::make_unique<extract::ExtractionContext>();
        extract::ExtractionRequest request;
        request.scale_percent = static_cast<int16_t>(options.scale);
        // The atomic increment gives each index to one worker, and `images` is not resized
        // meanwhile, so the entries need no lock. A worker stops at its first index past the end.
        for (std::size_t i = next++; i < images.size(); i = next++) {
          FolderImage& item = images[i];
          try {
            const LoadedImage image = LoadFrame(item.image, options.resolution);
            item.result = extract::ExtractTemplate(
                *context, image.pixels,
                std::span<uint8_t, kTemplateBytes>(item.feature.data(), kTemplateBytes), request);
          } catch (const std::exception& error) {
            // An exception leaving a thread's function would end the program, so its text is kept
            // for the calling thread to report.
            item.failure = error.what();
          }
          progress.Step();
        }
      });
    }
    // Joining makes the workers' results visible here, and it must happen inside this block
    // because the threads refer to `next` and `progress`.
    for (std::thread& worker : workers) worker.join();
  }
  std::vector<OutputFile> files;
  std::size_t failed = 0;
  std::size_t poor = 0;
  for (const FolderImage& item : images) {
    if (!item.failure.empty()) {
      // Prints only the first failure in name order, whichever thread met one first; the rest are
      // just counted.
      if (failed++ == 0) std::cerr << "oru: " << item.failure << '\n';
      continue;
    }
    if (item.result != 0) ++poor;
    files.push_back({item.output, std::vector<uint8_t>(item.feature.begin(), item.feature.end())});
  }
  if (failed > 0) {
    throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(images.size()) +
                             " images could not be read; no templates written");
  }
  WriteFilesReplacing(files, options.force);
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const FolderImage& item : images) {
      list.push_back({{"image", item.image.string()},
                      {"template", item.output.string()},
                      {"result", item.result},
                      {"count", item.feature[0]}});
    }
    // The JSON form carries each image's own result, so it returns before the summary of poor
    // images.
    PrintJson({{"templates", list}});
    return;
  }
  if (poor > 0) {
    std::cerr << "oru: " << poor << " of " << images.size()
              << " images gave fewer than 6 minutiae (poor images)\n";
  }
  std::cout << images.size() << " templates written to " << options.output << '\n';
}

}  // namespace oru::tool
