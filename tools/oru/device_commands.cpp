// devices and capture: the scanner through the library's exports, real or simulated.
#include <array>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "quality/image_quality.h"
#include "tools/oru/commands.h"
#include "tools/oru/image_io.h"
#include "tools/oru/quality_command.h"
#include "tools/oru/simulated_touch.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

// Two subcommands drive a scanner through the Oru exports: one lists the devices, the other polls
// a device until a frame is good enough and saves that frame. CLI11 parses into shared option
// structs, and each subcommand's callback hands its struct to a run function. Both run functions
// call StartSession before FindDevices and keep the returned session in a local until they return,
// so a simulated scanner exists for the whole run. A null session means real hardware, and
// RunCapture branches on that.
struct DeviceOptions {
  bool simulated = false;
  std::vector<std::string> frames;
  int resolution = kFrameResolution;
  bool json = false;
};

void AddDeviceOptions(CLI::App& command, DeviceOptions& options) {
  command.add_flag("--sim", options.simulated, "use the built-in simulated scanner");
  command
      .add_option("--sim-frames", options.frames,
                  "an image the simulated scanner serves; repeat for a sequence (default: "
                  "synthetic fingers)")
      ->allow_extra_args(false)
      ->check(CLI::ExistingFile);
  AddResolutionOption(command, options.resolution);
  command.add_flag("--json", options.json, "machine-readable output");
}

// Returns null when --sim is absent, so callers must test the pointer before they reach for the
// simulator. The scanner count matters only for a simulated session.
std::unique_ptr<SimulatedSession> StartSession(const DeviceOptions& options, int scanners) {
  if (!options.simulated) {
    if (!options.frames.empty()) throw std::runtime_error("--sim-frames needs --sim");
    return nullptr;
  }
  // An empty list is passed on as it is; RunCapture then supplies a synthetic touch in place of
  // the images.
  std::vector<Frame> frames;
  for (const std::string& path : options.frames)
    frames.push_back(LoadFrame(path, options.resolution).pixels);
  return std::make_unique<SimulatedSession>(scanners, frames);
}

// Name i starts at byte 128 * i and is read up to its terminating zero, so the third name starts
// at byte 256. The buffer has room for five such slots (640 / 128).
std::vector<std::string> FindDevices() {
  // Zero-filled, so a slot the call leaves untouched reads as an empty name.
  std::array<char, 640> names{};
  const uint16_t count = OruFindDevice(names.data());
  std::vector<std::string> found;
  for (int i = 0; i < count; ++i) found.emplace_back(names.data() + 128 * i);
  return found;
}

void RunDevices(const DeviceOptions& options) {
  const auto session = StartSession(options, 2);
  const std::vector<std::string> names = FindDevices();
  if (options.json) {
    // Made an array explicitly, so that finding no scanner prints an empty list and not null.
    nlohmann::json devices = nlohmann::json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
      nlohmann::json device = {{"index", i}, {"name", names[i]}};
      // A device that does not open stays in the list without a "card" key, so the indices still
      // agree with those capture takes in --device.
      if (OruOpenDevice(static_cast<uint32_t>(i), 0) == 0) {
        uint32_t card = 0;
        OruGetCard(static_cast<uint32_t>(i), &card);
        device["card"] = card;
        OruCloseDevice(static_cast<uint32_t>(i));
      }
      devices.push_back(device);
    }
    PrintJson({{"devices", devices}});
    return;
  }
  if (names.empty()) {
    std::cout << "no scanner found" << (options.simulated ? "" : " (try --sim)") << '\n';
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) std::cout << i << "  " << names[i] << '\n';
}

// Zero in finger and impression means "not given", which is why their options accept values from 1
// only.
struct CaptureOptions {
  DeviceOptions device;
  int index = 0;
  int polls = 200;
  int min_quality = 0;
  int finger = 0;
  int impression = 0;
  std::string output;
  bool force = false;
};

void RunCapture(const CaptureOptions& options) {
  // Tested before any polling, so a run does not end with a good frame it may not write. SaveFrame
  // gets the same force flag later.
  RefuseToOverwrite(options.output, options.force);
  const ImageFormat format = FormatOfPath(options.output, false);
  const auto session = StartSession(options.device, 1);
  const bool touched = options.finger != 0 || options.impression != 0;
  if (touched && (session == nullptr || !options.device.frames.empty())) {
    throw std::runtime_error("--finger and --impression need --sim without --sim-frames");
  }
  // Without --sim-frames every capture is a new impression of one synthetic finger.
  const int touching_finger = options.finger != 0 ? options.finger : 1;
  // Drawn once per run, before the first poll, and reported at the end so that the same touch can
  // be requested again.
  const int impression = options.impression != 0 ? options.impression : RandomImpression();
  if (session != nullptr && options.device.frames.empty()) {
    ServeSyntheticTouch(session->simulator(), 'E', touching_finger, impression);
  }
  const std::vector<std::string> names = FindDevices();
  // The negative test comes before the cast to unsigned below. With no scanner at all even the
  // default index 0 fails here, as "no scanner 0 (found 0)".
  if (options.index < 0 || options.index >= static_cast<int>(names.size())) {
    throw std::runtime_error("no scanner " + std::to_string(options.index) + " (found " +
                             std::to_string(names.size()) + ")");
  }
  const auto index = static_cast<uint32_t>(options.index);
  if (OruOpenDevice(index, 0) != 0) throw std::runtime_error("the scanner cannot be opened");
  Frame frame{};
  // Declared outside the loop because the failure message depends on what the last poll saw.
  uint16_t finger = 0;
  int polls = 0;
  // One extraction context serves every poll, so it is not allocated again per frame.
  auto context = std::make_unique<extract::ExtractionContext>();
  quality::ImageQuality measured;
  nlohmann::json hints = nlohmann::json::array();
  bool accepted = false;
  // Every frame the presence test rejects, or that stays below --min-quality, gets a hint.
  while (polls < options.polls && !accepted) {
    ++polls;
    OruGetImage(index, frame.data(), &finger);
    // The template is discarded; extraction runs here for the quality it measures along the way.
    Template feature{};
    quality::ExtractWithQuality(*context, frame,
                                std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes),
                                {}, measured);
    // Both conditions must hold. With --min-quality 60, a present finger scoring 59 gets a hint
    // and another poll, while 60 ends the loop.
    accepted = finger != 0 && measured.score >= options.min_quality;
    if (accepted) break;
    // Asking for a finger fits only when nothing was measured either. A frame without a detected
    // finger but with a score above 0 gets hints from its quality reasons.
    const std::string hint = finger == 0 && measured.score == 0
                                 ? std::string("place the finger on the sensor")
                                 : ReasonHints(measured.reasons);
    const std::string what = finger == 0 ? "no finger" : "weak";
    hints.push_back({{"capture", polls},
                     {"finger", finger != 0},
                     {"quality", measured.score},
                     {"reasons", ReasonNames(measured.reasons)},
                     {"hint", hint}});
    // In JSON mode the hints are only collected, so standard output carries a single document.
    if (!options.device.json) {
      std::cout << "capture " << polls << ": " << what << ", quality " << int{measured.score}
                << (hint.empty() ? "" : ": " + hint) << '\n';
    }
  }
  // Closed ahead of both outcomes, so the device is released whether the run reports failure or
  // goes on to save.
  OruCloseDevice(index);
  if (!accepted) {
    throw std::runtime_error(
        (finger == 0 ? "no finger after "
                     : "no frame of quality " + std::to_string(options.min_quality) + " after ") +
        std::to_string(polls) + " captures");
  }
  // The loop stops before fetching another image, so the frame still holds the accepted capture.
  SaveFrame(options.output, frame, format, options.force);
  const bool synthetic = session != nullptr && options.device.frames.empty();
  if (options.device.json) {
    nlohmann::json report = {{"image", options.output},
                             {"captures", polls},
                             {"quality", measured.score},
                             {"reasons", ReasonNames(measured.reasons)},
                             {"hints", hints}};
    if (synthetic) report["simulated"] = {{"finger", touching_finger}, {"impression", impression}};
    PrintJson(report);
  } else {
    if (synthetic) {
      std::cout << "simulated finger " << touching_finger << ", impression " << impression
                << " (--finger " << touching_finger << " --impression " << impression
                << " captures it again)\n";
    }
    std::cout << "finger present after " << polls << " captures, quality " << int{measured.score}
              << "; wrote " << options.output << '\n';
  }
}

}  // namespace

void AddDeviceCommands(CLI::App& app) {
  // The options live on the heap and the callback shares ownership, because CLI11 writes to the
  // bound fields and runs the callback after this function has returned.
  auto device_options = std::make_shared<DeviceOptions>();
  CLI::App* devices = app.add_subcommand("devices", "list the scanners found");
  AddDeviceOptions(*devices, *device_options);
  devices->callback([device_options] { RunDevices(*device_options); });

  auto capture_options = std::make_shared<CaptureOptions>();
  CLI::App* capture =
      app.add_subcommand("capture", "poll a scanner until a finger is present, save the image");
  AddDeviceOptions(*capture, capture_options->device);
  capture->add_option("output", capture_options->output, "image file (.bmp, .pgm, .png)")
      ->required();
  capture->add_option("--device", capture_options->index, "scanner index")->capture_default_str();
  capture->add_option("--polls", capture_options->polls, "captures before giving up")
      ->check(WholeNumber(1, std::numeric_limits<long long>::max()))
      ->capture_default_str();
  capture
      ->add_option("--min-quality", capture_options->min_quality,
                   "keep polling until a frame reaches this quality (0..100)")
      ->check(WholeNumber(0, 100))
      ->capture_default_str();
  capture
      ->add_option("--finger", capture_options->finger,
                   "with --sim: the synthetic finger touching the sensor (oru synth's numbers; "
                   "default 1)")
      ->check(WholeNumber(1, kSimulatedFingers));
  capture
      ->add_option("--impression", capture_options->impression,
                   "with --sim: its impression (default: a new one for every capture)")
      ->check(WholeNumber(1, kSimulatedImpressions));
  capture->add_flag("--force", capture_options->force, "replace an existing file");
  capture->callback([capture_options] { RunCapture(*capture_options); });
}

}  // namespace oru::tool
