// synth: synthetic impressions written as FINGER_IMPRESSION images, the layout `evaluate` reads.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "match/gallery.h"
#include "sim/synthetic_finger.h"
#include "tools/oru/commands.h"
#include "tools/oru/file_io.h"
#include "tools/oru/image_io.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

// Builds a reproducible set of synthetic finger images from the command line. The subcommand's
// callback passes the parsed options to one run, which goes over every target path before any
// image is made and then lets worker threads take whole fingers from a shared counter. While the
// workers run, options and format are only read; the counter and the progress bar are what they
// change together.
struct SynthOptions {
  std::string folder;
  int fingers = 10;
  int impressions = 8;
  uint64_t seed = 1;
  std::string extension = "png";
  bool force = false;
  bool quiet = false;
};

// Both numbers become one-based: finger 0, impression 2 with png gives 001_3.png. Three digits are
// a minimum, so finger index 999 gives 1000_ without being cut.
fs::path ImpressionPath(const SynthOptions& options, int finger, int impression) {
  char name[64];
  std::snprintf(name, sizeof(name), "%03d_%d.%s", finger + 1, impression + 1,
                options.extension.c_str());
  return fs::path(options.folder) / name;
}

void RunSynth(const SynthOptions& options) {
  CreateFolder(options.folder);
  for (int finger = 0; finger < options.fingers; ++finger) {
    for (int impression = 0; impression < options.impressions; ++impression) {
      RefuseToOverwrite(ImpressionPath(options, finger, impression), options.force);
    }
  }
  const ImageFormat format = FormatOfPath("x." + options.extension, false);
  {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    ProgressBar progress("writing", static_cast<std::size_t>(options.fingers) * options.impressions,
                         options.quiet);
    const int threads = static_cast<int>(match::AllowedCpuCount());
    for (int worker = 0; worker < threads; ++worker) {
      workers.emplace_back([&] {
        // The atomic increment hands each finger to exactly one worker; a worker that draws a
        // number past the end stops.
        for (int finger = next++; finger < options.fingers; finger = next++) {
          // The seed depends on the set's seed and the finger number, not on the thread, so the
          // thread count does not change the images. With seed 1, finger 4 gets 1000007.
          const sim::MasterFinger master =
              sim::MakeMasterFinger(options.seed * 1'000'003 + static_cast<uint64_t>(finger));
          for (int impression = 0; impression < options.impressions; ++impression) {
            const std::vector<uint8_t> pixels =
                sim::MakeImpression(master, static_cast<uint32_t>(impression));
            Frame frame;
            std::copy(pixels.begin(), pixels.end(), frame.begin());
            SaveFrame(ImpressionPath(options, finger, impression), frame, format, true);
            progress.Step();
          }
        }
      });
    }
    // The workers hold references to the locals of this block, so they must finish before it
    // closes; destroying a joinable thread would also end the program.
    for (std::thread& worker : workers) worker.join();
  }
  std::cout << options.fingers * options.impressions << " impressions of " << options.fingers
            << " fingers written to " << options.folder << '\n';
}

}  // namespace

void AddSynthCommand(CLI::App& app) {
  // CLI11 writes into these fields during parsing, after this function has returned. The copy held
  // by the callback keeps them alive.
  auto options = std::make_shared<SynthOptions>();
  CLI::App* synth = app.add_subcommand(
      "synth", "write synthetic impressions as FINGER_IMPRESSION images (deterministic per seed)");
  synth->add_option("folder", options->folder, "output folder")->required();
  synth->add_option("--fingers", options->fingers, "number of fingers")
      ->check(WholeNumber(1, 100'000))
      ->capture_default_str();
  synth->add_option("--impressions", options->impressions, "impressions per finger")
      ->check(WholeNumber(1, 100))
      ->capture_default_str();
  synth->add_option("--seed", options->seed, "seed of the set")->capture_default_str();
  synth->add_option("--format", options->extension, "image format")
      ->check(CLI::IsMember({"png", "pgm", "bmp"}))
      ->capture_default_str();
  synth->add_flag("--force", options->force, "replace existing images");
  AddQuietOption(*synth, options->quiet);
  synth->callback([options] { RunSynth(*options); });
}

}  // namespace oru::tool
