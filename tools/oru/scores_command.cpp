// scores: the score matrix of two sets of templates, every template of the first against every
// template of the second, as OruMatchNScores scores a probe against a gallery.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/minutia_list.h"
#include "match/gallery.h"
#include "tools/oru/commands.h"
#include "tools/oru/file_io.h"
#include "tools/oru/image_io.h"
#include "tools/oru/parallel_load.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

struct TemplateSet {
  std::vector<std::string> names;
  std::vector<uint8_t> templates;
};

void AddToSet(TemplateSet& set, std::string name, const Template& feature) {
  set.names.push_back(std::move(name));
  set.templates.insert(set.templates.end(), feature.begin(), feature.end());
}

// A set of templates: a folder of .tpl files and images (name order), a file of 256-byte
// templates one after another (named FILE#0, FILE#1, ... as identify names them), or one template
// or image; images scanned at `resolution` pixels per inch.
TemplateSet LoadSet(const fs::path& path, unsigned threads, bool quiet, int resolution) {
  TemplateSet set;
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file() &&
          (LowerExtension(entry.path()) == ".tpl" || IsImagePath(entry.path()))) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    const std::vector<Template> templates =
        LoadTemplates(files, threads, "reading", quiet, resolution);
    for (std::size_t i = 0; i < files.size(); ++i) {
      AddToSet(set, files[i].filename().string(), templates[i]);
    }
    if (set.names.empty()) throw std::runtime_error(path.string() + ": no templates or images");
    return set;
  }
  if (IsImagePath(path) || fs::file_size(path) <= kTemplateBufferBytes) {
    AddToSet(set, path.filename().string(), LoadTemplate(path, resolution));
    return set;
  }
  const std::vector<uint8_t> bytes =
      ReadBytes(path, std::uint64_t{1} << 32, "a file of 256-byte templates");
  if (bytes.size() % kTemplateBufferBytes != 0) {
    throw std::runtime_error(path.string() + ": a file of templates holds 256 bytes each, not " +
                             std::to_string(bytes.size()) + " in all");
  }
  for (std::size_t offset = 0; offset < bytes.size(); offset += kTemplateBufferBytes) {
    const std::size_t number = offset / kTemplateBufferBytes;
    if (bytes[offset] > kMaxMinutiae) {
      throw std::runtime_error(path.string() + "#" + std::to_string(number) +
                               ": not a template (count " + std::to_string(bytes[offset]) +
                               " above 42)");
    }
    Template feature{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kTemplateBufferBytes,
                feature.begin());
    AddToSet(set, path.filename().string() + "#" + std::to_string(number), feature);
  }
  return set;
}

struct ScoresOptions {
  std::string first;
  std::string second;
  int rotation = 180;
  int threads = 0;
  int resolution = kFrameResolution;
  bool json = false;
  bool quiet = false;
};

void RunScores(const ScoresOptions& options) {
  const auto threads = static_cast<unsigned>(options.threads);
  const TemplateSet probes = LoadSet(options.first, threads, options.quiet, options.resolution);
  const TemplateSet references =
      LoadSet(options.second, threads, options.quiet, options.resolution);
  auto gallery = std::make_unique<match::Gallery>();
  if (gallery->Add(references.templates, references.names.size(), threads) < 0) {
    throw std::bad_alloc();
  }
  std::ostream& out = std::cout;
  // Written a row at a time, so that the matrix of two large sets is never held whole.
  if (options.json) {
    out << "{\n  \"rows\": " << nlohmann::json(probes.names).dump()
        << ",\n  \"columns\": " << nlohmann::json(references.names).dump()
        << ",\n  \"scores\": [\n";
  } else {
    for (const std::string& name : references.names) out << '\t' << name;
    out << '\n';
  }
  std::vector<uint16_t> row(references.names.size());
  ProgressBar progress("scoring", probes.names.size(), options.quiet);
  for (std::size_t i = 0; i < probes.names.size(); ++i) {
    const std::span<const uint8_t, kTemplateBytes> probe(
        probes.templates.data() + i * kTemplateBufferBytes, kTemplateBytes);
    gallery->Scores(probe, static_cast<uint16_t>(options.rotation), threads, row);
    if (options.json) {
      out << "    [";
      for (std::size_t j = 0; j < row.size(); ++j) out << (j == 0 ? "" : ", ") << row[j];
      out << (i + 1 == probes.names.size() ? "]\n" : "],\n");
    } else {
      out << probes.names[i];
      for (const uint16_t score : row) out << '\t' << score;
      out << '\n';
    }
    progress.Step();
  }
  if (options.json) out << "  ]\n}\n";
  out.flush();
  if (!out) throw std::runtime_error("writing the score matrix failed");
}

}  // namespace

void AddScoresCommand(CLI::App& app) {
  auto options = std::make_shared<ScoresOptions>();
  CLI::App* scores = app.add_subcommand(
      "scores",
      "score every template of A against every template of B: a matrix, A down, B across (TSV "
      "with names, or --json)");
  const std::string set =
      "a folder of .tpl files and images, a file of 256-byte templates, or one template or image";
  scores->add_option("first", options->first, "A: " + set)->required()->check(CLI::ExistingPath);
  scores->add_option("second", options->second, "B: " + set)->required()->check(CLI::ExistingPath);
  scores
      ->add_option("--rotation", options->rotation, "largest rotation in degrees (180: unlimited)")
      ->check(WholeNumber(0, 180))
      ->capture_default_str();
  scores->add_flag("--json", options->json, "machine-readable output");
  AddThreadsOption(*scores, options->threads, "scoring threads");
  AddResolutionOption(*scores, options->resolution);
  AddQuietOption(*scores, options->quiet);
  scores->callback([options] { RunScores(*options); });
}

}  // namespace oru::tool
