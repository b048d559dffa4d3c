// match and identify: scores as well as the library's decisions.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "match/matcher_context.h"
#include "tools/oru/commands.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t, kTemplateBytes> View(const Template& feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes);
}

struct MatchOptions {
  std::string reference;
  std::string candidate;
  int level = 5;
  int rotation = 180;
  bool json = false;
};

void RunMatch(const MatchOptions& options) {
  const Template reference = LoadTemplate(options.reference);
  const Template candidate = LoadTemplate(options.candidate);
  auto context = std::make_unique<match::MatcherContext>();
  const bool usable = match::PrepareReference(*context, View(reference));
  const auto rotation = static_cast<uint16_t>(options.rotation);
  const uint16_t score =
      usable ? match::ScoreCandidate(*context, View(candidate), rotation, match::ScoreMode::kFull)
             : 0;
  const int threshold = match::LevelThreshold(static_cast<int16_t>(options.level));
  // OruMatch's decision, from the score already at hand.
  const bool matched = score >= threshold;
  if (options.json) {
    PrintJson(
        {{"score", score}, {"threshold", threshold}, {"level", options.level}, {"match", matched}});
    return;
  }
  std::cout << "score " << score << ", threshold " << threshold << " at level " << options.level
            << ": " << (matched ? "match" : "no match") << '\n';
}

struct Gallery {
  std::vector<std::string> names;
  std::vector<uint8_t> templates;  // 256 bytes each
};

Gallery LoadGallery(const fs::path& path) {
  Gallery gallery;
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string extension = file.extension().string();
      if (extension != ".tpl" && !IsImagePath(file)) continue;
      const Template feature = LoadTemplate(file);
      gallery.names.push_back(file.filename().string());
      gallery.templates.insert(gallery.templates.end(), feature.begin(), feature.end());
    }
  } else {
    gallery.templates = ReadBytes(path);
    if (gallery.templates.empty() || gallery.templates.size() % 256 != 0) {
      throw std::runtime_error(path.string() +
                               ": a gallery file holds templates of 256 bytes one after another");
    }
    for (std::size_t i = 0; i < gallery.templates.size() / 256; ++i) {
      gallery.names.push_back(path.filename().string() + "#" + std::to_string(i));
    }
  }
  if (gallery.names.empty()) throw std::runtime_error(path.string() + ": no templates");
  return gallery;
}

struct IdentifyOptions {
  std::string probe;
  std::string gallery;
  int level = 5;
  int rotation = 180;
  bool json = false;
};

void RunIdentify(const IdentifyOptions& options) {
  const Template probe = LoadTemplate(options.probe);
  const Gallery gallery = LoadGallery(options.gallery);
  const auto count = static_cast<uint32_t>(gallery.names.size());
  auto context = std::make_unique<match::MatcherContext>();
  const bool usable = match::PrepareReference(*context, View(probe));
  std::vector<uint16_t> scores(count, 0);
  if (usable) {
    for (uint32_t i = 0; i < count; ++i) {
      scores[i] = match::ScoreGalleryEntry(*context,
                                           std::span<const uint8_t, kTemplateBytes>(
                                               gallery.templates.data() + 256 * i, kTemplateBytes),
                                           static_cast<uint16_t>(options.rotation));
    }
  }
  const int threshold = match::LevelThreshold(static_cast<int16_t>(options.level));
  // OruMatchNEx's answer from the same scores: the lowest index of the best score, when it
  // reaches the threshold.
  const auto best = std::max_element(scores.begin(), scores.end());
  const int32_t found =
      *best >= threshold ? static_cast<int32_t>(best - scores.begin()) : int32_t{-1};
  if (options.json) {
    nlohmann::json entries = nlohmann::json::array();
    for (uint32_t i = 0; i < count; ++i) {
      entries.push_back({{"index", i}, {"name", gallery.names[i]}, {"score", scores[i]}});
    }
    PrintJson({{"found", found},
               {"name", found >= 0 ? nlohmann::json(gallery.names[found]) : nlohmann::json()},
               {"threshold", threshold},
               {"entries", entries}});
    return;
  }
  if (found < 0) {
    std::cout << "no match in " << count << " templates (best score " << *best << ", threshold "
              << threshold << ")\n";
    return;
  }
  std::cout << "match: " << gallery.names[found] << " (index " << found << ", score "
            << scores[found] << ", threshold " << threshold << ")\n";
}

void AddMatchOptions(CLI::App& command, int& level, int& rotation, bool& json) {
  command.add_option("--level", level, "security level 0..9")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  command.add_option("--rotation", rotation, "largest rotation in degrees (180: unlimited)")
      ->check(CLI::Range(0, 180))
      ->capture_default_str();
  command.add_flag("--json", json, "machine-readable output");
}

}  // namespace

void AddMatchCommands(CLI::App& app) {
  auto match_options = std::make_shared<MatchOptions>();
  CLI::App* match = app.add_subcommand("match", "score a template (or image) against another");
  match->add_option("reference", match_options->reference, "template or image")
      ->required()
      ->check(CLI::ExistingFile);
  match->add_option("candidate", match_options->candidate, "template or image")
      ->required()
      ->check(CLI::ExistingFile);
  AddMatchOptions(*match, match_options->level, match_options->rotation, match_options->json);
  match->callback([match_options] { RunMatch(*match_options); });

  auto identify_options = std::make_shared<IdentifyOptions>();
  CLI::App* identify =
      app.add_subcommand("identify", "search a gallery file or folder for the best match");
  identify->add_option("probe", identify_options->probe, "template or image")
      ->required()
      ->check(CLI::ExistingFile);
  identify
      ->add_option("gallery", identify_options->gallery,
                   "file of 256-byte templates, or a folder of .tpl files and images")
      ->required()
      ->check(CLI::ExistingPath);
  AddMatchOptions(*identify, identify_options->level, identify_options->rotation,
                  identify_options->json);
  identify->callback([identify_options] { RunIdentify(*identify_options); });
}

}  // namespace oru::tool
