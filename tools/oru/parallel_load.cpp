/*
 * Turns a list of files into templates on a pool of threads that share one counter for the next
 * file to take. Results and exceptions go into slots numbered like the files, so the threads need
 * no lock for them and the output order does not depend on timing. Once every thread is joined,
 * the calling thread alone deals with the failures.
 */
#include "tools/oru/parallel_load.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "extract/extract_driver.h"
#include "match/gallery.h"
#include "tools/oru/image_io.h"
#include "tools/oru/progress_bar.h"

namespace oru::tool {

namespace fs = std::filesystem;

std::vector<Template> LoadTemplates(const std::vector<fs::path>& files, unsigned threads,
                                    const std::string& label, bool quiet, int resolution,
                                    std::vector<std::string>* failure_messages) {
  std::vector<Template> templates(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  // No more threads than files: 8 CPUs and 3 files start 3, and an empty list starts none and
  // returns an empty vector.
  const std::size_t workers =
      std::min<std::size_t>(threads > 0 ? threads : match::AllowedCpuCount(), files.size());
  ProgressBar progress(label, files.size(), quiet);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t worker = 0; worker < workers; ++worker) {
    pool.emplace_back([&] {
      // Each worker its own context: OruProcess's extraction at scale 100, byte for byte.
      auto context = std::make_unique<extract::ExtractionContext>();
      // The atomic increment hands each index to one thread only, so a slow image holds up just
      // its own thread.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        try {
          if (IsImagePath(files[i])) {
            const LoadedImage image = LoadFrame(files[i], resolution);
            extract::ExtractTemplate(
                *context, image.pixels,
                std::span<uint8_t, kTemplateBytes>(templates[i].data(), kTemplateBytes), {});
          } else {
            templates[i] = ReadTemplateFile(files[i]);
          }
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it is kept for the
          // calling thread.
          failures[i] = std::current_exception();
        }
        progress.Step();
      }
    });
  }
  for (std::thread& worker : pool) worker.join();
  if (failure_messages != nullptr) failure_messages->assign(files.size(), {});
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!failures[i]) continue;
    if (failure_messages == nullptr) std::rethrow_exception(failures[i]);
    try {
      std::rethrow_exception(failures[i]);
    } catch (const std::exception& error) {
      (*failure_messages)[i] = error.what();
    }
  }
  return templates;
}

}  // namespace oru::tool
