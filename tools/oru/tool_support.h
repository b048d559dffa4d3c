// Shared pieces of the oru subcommands: template files, JSON output and the simulated scanner.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/oru/image_io.h"
#include "tools/oru/resample.h"

namespace oru::sim {
class ScannerSimulator;
}

namespace oru::tool {

using Template = std::array<uint8_t, 256>;

// The tool's exit statuses, listed in `oru --help`.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoMinutiae = 3;

// A failure with an exit status of its own; its message is printed as any other error's.
class StatusError : public std::runtime_error {
 public:
  StatusError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Throws (exit status kExitNoMinutiae) when `feature` holds no minutia: every score against it
// would be 0, which reads as a genuine "no match".
void RequireMinutiae(const Template& feature, const std::string& name);

// Whole numbers from `low` to `high` (the largest long long: no upper bound), anything else
// refused in one plain line that names the range.
CLI::Validator WholeNumber(long long low, long long high);

// Shows the range of every option checked by WholeNumber as its value's name in the help, in
// place of a type and a validator's description.
void ShowRangesAsValueNames(CLI::App& app);

// A template file holds the 256-byte template buffer as the library writes it.
Template ReadTemplateFile(const std::filesystem::path& path);
void WriteTemplateFile(const std::filesystem::path& path, const Template& feature, bool force);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool force);
// A whole input file of at most `max_bytes`; `what` names what such a file holds, for the error.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path, std::uint64_t max_bytes,
                               const std::string& what);

// The two templates of a packet of at most 702 bytes (a shorter one is read as zero-padded), as
// clean templates: nothing after the packed part, where OruUnpackFeature leaves the frame's
// checksum for its callers. Throws naming `path` when the packet is not valid.
std::array<Template, 2> UnpackTemplates(std::vector<uint8_t> packet,
                                        const std::filesystem::path& path);

// A template from a template file, or extracted from an image file scanned at `resolution`
// pixels per inch.
Template LoadTemplate(const std::filesystem::path& path, int resolution);

// The minutiae of a template as JSON objects: row, column, direction and kind in the template's
// frame, and x, y, angle where the minutia shows in the picture (interchange/standard_frame.h).
nlohmann::json MinutiaeJson(const Template& feature);

void PrintJson(const nlohmann::json& value);

// --level, --rotation and --json of the commands that score.
void AddMatchOptions(CLI::App& command, int& level, int& rotation, bool& json);

// --threads N on `command`: 0 (the default) for every CPU the process may use; below 0 refused.
void AddThreadsOption(CLI::App& command, int& threads, const std::string& description);

// --dpi N on a command that reads images: the resolution they were scanned at, 100..4000 pixels
// per inch (500, the frames' own, by default); others are resampled to 500 ppi before centring.
void AddResolutionOption(CLI::App& command, int& resolution);

// Simulated scanners behind the platform layer for as long as the session lives.
class SimulatedSession {
 public:
  // `scanners` simulated scanners on the letters E, F, ...; `frames`, when given, are served by
  // each scanner in order (the last repeats), otherwise synthetic fingers.
  SimulatedSession(int scanners, const std::vector<Frame>& frames);
  ~SimulatedSession();
  sim::ScannerSimulator& simulator() { return *simulator_; }

 private:
  std::unique_ptr<sim::ScannerSimulator> simulator_;
};

}  // namespace oru::tool
