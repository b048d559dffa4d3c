/*
 * Gives the subcommands their common parts: bounded file input and output, option definitions with
 * range checks, template loading and JSON output, and a simulated scanner setup. A template comes
 * either straight from a file or from an image that is framed and then processed, and both ways
 * yield the same 256-byte buffer. Option ranges are attached as named validators, which
 * ShowRangesAsValueNames later finds by that name to rewrite the help, so it has to run after the
 * options are added.
 */
#include "tools/oru/tool_support.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "api/OruScanner.h"
#include "base/minutia_list.h"
#include "interchange/standard_frame.h"
#include "match/decode_template.h"
#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"
#include "template/feature_packet.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::vector<uint8_t> ReadBytes(const fs::path& path, std::uint64_t max_bytes,
                               const std::string& what) {
  return ReadFileBounded(path, max_bytes, what);
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes, bool force) {
  WriteFileReplacing(path, bytes, force);
}

// The name WholeNumber gives its validators and the key ShowRangesAsValueNames looks them up by;
// the two must agree.
constexpr const char* kWholeNumber = "whole number";

CLI::Validator WholeNumber(long long low, long long high) {
  const bool unbounded = high == std::numeric_limits<long long>::max();
  const std::string range = unbounded
                                ? std::to_string(low) + " or more"
                                : "from " + std::to_string(low) + " to " + std::to_string(high);
  CLI::Validator whole_number(
      [low, high, range](std::string& text) -> std::string {
        long long value = 0;
        // std::from_chars takes no leading space or plus sign and reports overflow as an error.
        // Requiring `end` at the end of the text also refuses "12x", which would otherwise read as
        // 12.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value >= low &&
            value <= high) {
          // To CLI11 an empty string means the value is accepted; any other text is the error
          // message.
          return {};
        }
        return "must be a whole number " + range + ", not " + text;
      },
      unbounded ? "N>=" + std::to_string(low) : std::to_string(low) + ".." + std::to_string(high),
      kWholeNumber);
  return whole_number;
}

void ShowRangesAsValueNames(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    try {
      // Throws OptionNotFound when the option has no validator of this name, which the catch below
      // treats as the normal case.
      CLI::Validator* range = option->get_validator(kWholeNumber);
      option->type_name(range->get_description());
      // Cleared after it has been copied into the type name, or the help would show the range
      // twice.
      range->description("");
    } catch (const CLI::OptionNotFound&) {
      // Options without a range keep CLI11's value names.
    }
  }
  // The empty filter makes CLI11 return all subcommands; the overload without arguments returns
  // just those parsed on the command line.
  for (CLI::App* command : app.get_subcommands({})) ShowRangesAsValueNames(*command);
}

void RequireMinutiae(const Template& feature, const std::string& name) {
  // Byte 0 of a template is its minutia count.
  if (feature[0] == 0) {
    throw StatusError(kExitNoMinutiae, name + ": no minutiae (nothing to match)");
  }
}

// The options write through these references during parsing, so the variables must outlive it.
// capture_default_str takes the values they hold now as the defaults shown in the help, so set
// them before the call.
void AddMatchOptions(CLI::App& command, int& level, int& rotation, bool& json) {
  command.add_option("--level", level, "security level")
      ->check(WholeNumber(0, 9))
      ->capture_default_str();
  command.add_option("--rotation", rotation, "largest rotation in degrees (180: unlimited)")
      ->check(WholeNumber(0, 180))
      ->capture_default_str();
  command.add_flag("--json", json, "machine-readable output");
}

void AddThreadsOption(CLI::App& command, int& threads, const std::string& description) {
  command.add_option("--threads", threads, description + " (0: every CPU the process may use)")
      ->check(WholeNumber(0, std::numeric_limits<long long>::max()))
      ->capture_default_str();
}

void AddResolutionOption(CLI::App& command, int& resolution) {
  command
      .add_option("--dpi", resolution,
                  "resolution of the images in pixels per inch; other than 500, they are "
                  "resampled to 500 before centring")
      ->check(WholeNumber(kMinSourceResolution, kMaxSourceResolution))
      ->capture_default_str();
}

Template ReadTemplateFile(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path, kTemplateBufferBytes, "a template file");
  if (bytes.size() != 255 && bytes.size() != 256) {
    throw std::runtime_error(path.string() + ": a template file holds 255 or 256 bytes, not " +
                             std::to_string(bytes.size()));
  }
  // Zeroed first, so a 255-byte file leaves the last byte 0.
  Template feature{};
  std::copy(bytes.begin(), bytes.end(), feature.begin());
  if (feature[0] > 42) {
    throw std::runtime_error(path.string() + ": not a template (count " +
                             std::to_string(feature[0]) + " above 42)");
  }
  return feature;
}

void WriteTemplateFile(const fs::path& path, const Template& feature, bool force) {
  WriteBytes(path, std::vector<uint8_t>(feature.begin(), feature.end()), force);
}

std::array<Template, 2> UnpackTemplates(std::vector<uint8_t> packet, const fs::path& path) {
  // Checked before the resize below, which would silently cut a longer packet down to size.
  if (packet.size() > kMaxPacketBytes) {
    throw std::runtime_error(path.string() + ": not a valid packet");
  }
  // The reader never looks past the largest packet; a shorter one is padded so it cannot read
  // past the data either, and a frame cut short fails its checks.
  packet.resize(kMaxPacketBytes, 0);
  std::array<Template, 2> unpacked{};
  if (OruUnpackFeature(packet.data(), unpacked[0].data(), unpacked[1].data()) != 0) {
    throw std::runtime_error(path.string() + ": not a valid packet");
  }
  for (Template& feature : unpacked) {
    // Bytes from kPackedTemplateBytes on are not template data after unpacking, so they are zeroed
    // to keep them out of comparisons and written files.
    std::fill(feature.begin() + templates::kPackedTemplateBytes, feature.end(), uint8_t{0});
  }
  return unpacked;
}

Template LoadTemplate(const fs::path& path, int resolution) {
  // For a template file `resolution` plays no part.
  if (!IsImagePath(path)) return ReadTemplateFile(path);
  const LoadedImage image = LoadFrame(path, resolution);
  Template feature{};
  OruProcess(image.pixels.data(), feature.data(), nullptr, 1, 0, 100);
  return feature;
}

nlohmann::json MinutiaeJson(const Template& feature) {
  const match::MatchList decoded = match::DecodeTemplate(
      std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes));
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < decoded.count; ++i) {
    const match::MatchMinutia& m = decoded.minutiae[i];
    list.push_back({{"row", m.y},
                    {"column", m.x},
                    {"direction", m.direction},
                    {"kind", m.kind == kBifurcation ? "bifurcation" : "ending"},
                    {"x", interchange::DisplayedX(m.x)},
                    {"y", interchange::DisplayedY(m.y)},
                    {"angle", interchange::DisplayedAngle(m.direction)}});
  }
  return list;
}

void PrintJson(const nlohmann::json& value) { std::cout << value.dump(2) << '\n'; }

// Each scanner gets a letter counted up from E and a card number of its own: the second is F with
// 0x00C0FFEF. Without frames it gets a finger of its own too, made from 900, 901 and so on.
SimulatedSession::SimulatedSession(int scanners, const std::vector<Frame>& frames)
    : simulator_(std::make_unique<sim::ScannerSimulator>()) {
  simulator_->AttachFixedDisk('C');
  for (int i = 0; i < scanners; ++i) {
    sim::SimulatedScanner& scanner = simulator_->AttachScanner(static_cast<char>('E' + i));
    scanner.card_number = 0x00C0FFEEu + static_cast<uint32_t>(i);
    if (!frames.empty()) {
      std::vector<std::vector<uint8_t>> list;
      // Copied afresh for each scanner, because the list is moved into SetFrames.
      for (const Frame& frame : frames) list.emplace_back(frame.begin(), frame.end());
      scanner.SetFrames(std::move(list));
      continue;
    }
    // One synthetic finger per scanner, touched again and again with new impressions.
    auto finger = std::make_shared<const sim::MasterFinger>(
        sim::MakeMasterFinger(900 + static_cast<uint64_t>(i)));
    std::vector<sim::Touch> touches;
    for (uint32_t impression = 0; impression < 64; ++impression) {
      // The 64 touches share one finger through the shared_ptr; the impression number is what
      // differs.
      touches.push_back({finger, impression});
    }
    scanner.SetFrameSource(sim::TouchSequence(std::move(touches)));
  }
}

// Defined here, where ScannerSimulator is a complete type; the header merely declares it, and
// unique_ptr needs the full type to delete it.
SimulatedSession::~SimulatedSession() = default;

}  // namespace oru::tool
