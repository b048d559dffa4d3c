// match and identify: scores as well as the library's decisions.
#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/minutia_list.h"
#include "match/gallery.h"
#include "match/matcher_context.h"
#include "tools/oru/cluster_search.h"
#include "tools/oru/commands.h"
#include "tools/oru/parallel_load.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/store_commands.h"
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
  int resolution = kFrameResolution;
  int level = 5;
  int rotation = 180;
  bool json = false;
};

void RunMatch(const MatchOptions& options) {
  const Template reference = LoadTemplate(options.reference, options.resolution);
  const Template candidate = LoadTemplate(options.candidate, options.resolution);
  RequireMinutiae(reference, options.reference);
  RequireMinutiae(candidate, options.candidate);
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

// The entries' names: the files of a folder, or FILE#index for the templates of one file (the
// index in the file, which differs from the gallery's once invalid entries were skipped).
class GalleryNames {
 public:
  GalleryNames(std::string file, std::vector<std::size_t> kept)
      : file_(std::move(file)), kept_(std::move(kept)) {}
  explicit GalleryNames(std::vector<std::string> files) : files_(std::move(files)) {}
  std::string operator[](std::size_t index) const {
    if (!files_.empty()) return files_[index];
    return file_ + "#" + std::to_string(kept_.empty() ? index : kept_[index]);
  }

 private:
  std::string file_;
  std::vector<std::size_t> kept_;
  std::vector<std::string> files_;
};

void AddEntries(match::Gallery& gallery, std::span<const uint8_t> templates, unsigned threads) {
  const std::size_t count = templates.size() / kTemplateBufferBytes;
  if (gallery.Add(templates, count, threads) < 0) throw std::bad_alloc();
}

void ReportSkipped(const fs::path& path, std::size_t skipped) {
  if (skipped > 0) {
    std::cerr << "oru: " << path.string() << ": skipped " << skipped << " invalid "
              << (skipped == 1 ? "entry" : "entries") << '\n';
  }
}

// Loads a gallery file or folder into `gallery`; an invalid entry (a file that is no template or
// image, a template whose count byte is above 42, a file's incomplete last template) stops the
// load, or with `skip_invalid` is reported and left out. A file is read and prepared a run of
// templates at a time, so that its raw bytes are never held whole beside the prepared entries.
GalleryNames LoadGallery(const fs::path& path, match::Gallery& gallery, unsigned threads,
                         bool skip_invalid, bool quiet, int resolution) {
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<fs::path> entries;
    for (const fs::path& file : files) {
      const std::string extension = file.extension().string();
      if (extension != ".tpl" && !IsImagePath(file)) continue;
      entries.push_back(file);
    }
    std::vector<std::string> failures;
    const std::vector<Template> features = LoadTemplates(
        entries, threads, "reading", quiet, resolution, skip_invalid ? &failures : nullptr);
    std::vector<std::string> names;
    std::vector<uint8_t> templates;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (skip_invalid && !failures[i].empty()) {
        std::cerr << "oru: skipped " << failures[i] << '\n';
        ++skipped;
        continue;
      }
      names.push_back(entries[i].filename().string());
      templates.insert(templates.end(), features[i].begin(), features[i].end());
    }
    ReportSkipped(path, skipped);
    if (names.empty()) throw std::runtime_error(path.string() + ": no templates");
    AddEntries(gallery, templates, threads);
    return GalleryNames(std::move(names));
  }
  const InputFile file(path);
  const std::uint64_t bytes = file.size();
  const std::uint64_t whole = bytes - bytes % kTemplateBufferBytes;
  if (bytes == 0 || (whole != bytes && !skip_invalid)) {
    throw std::runtime_error(path.string() + ": " + std::to_string(bytes) +
                             " bytes; a gallery file holds templates of 256 bytes one after "
                             "another (--skip-invalid leaves out the incomplete last one)");
  }
  if (whole != bytes) {
    std::cerr << "oru: skipped " << path.string() << ": " << bytes << " bytes, the last "
              << bytes - whole << " of them no whole template\n";
  }
  constexpr std::size_t kRunTemplates = 16 * 1024;
  std::vector<uint8_t> run(kRunTemplates * kTemplateBufferBytes);
  // The file's index of every entry kept, once one was skipped.
  std::vector<std::size_t> kept;
  bool renumbered = false;
  std::size_t skipped = whole == bytes ? 0 : 1;
  for (std::uint64_t offset = 0; offset < whole;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(whole - offset, run.size()));
    file.ReadAt(offset, std::span<uint8_t>(run.data(), size));
    const std::size_t first = offset / kTemplateBufferBytes;
    std::size_t valid = 0;
    for (std::size_t entry = 0; entry < size / kTemplateBufferBytes; ++entry) {
      const uint8_t* feature = run.data() + entry * kTemplateBufferBytes;
      if (feature[0] <= kMaxMinutiae) {
        if (renumbered) kept.push_back(first + entry);
        std::copy_n(feature, kTemplateBufferBytes, run.data() + valid * kTemplateBufferBytes);
        ++valid;
        continue;
      }
      const std::string problem = path.string() + "#" + std::to_string(first + entry) +
                                  ": not a template (count " + std::to_string(feature[0]) +
                                  " above 42)";
      if (!skip_invalid) throw std::runtime_error(problem);
      std::cerr << "oru: skipped " << problem << '\n';
      if (!renumbered) {
        // Every entry so far was kept: their indices are those of the file.
        for (std::size_t index = 0; index < gallery.Count() + valid; ++index) {
          kept.push_back(index);
        }
        renumbered = true;
      }
      ++skipped;
    }
    AddEntries(gallery, std::span<const uint8_t>(run.data(), valid * kTemplateBufferBytes),
               threads);
    offset += size;
  }
  ReportSkipped(path, skipped);
  if (gallery.Count() == 0) throw std::runtime_error(path.string() + ": no templates");
  return GalleryNames(path.filename().string(), std::move(kept));
}

// The `k` best entries by score, ties to the lower index, keeping no more than `k` at a time.
std::vector<match::RankedEntry> BestEntries(const std::vector<uint16_t>& scores, std::size_t k) {
  const auto better = [](const match::RankedEntry& a, const match::RankedEntry& b) {
    return a.score != b.score ? a.score > b.score : a.index < b.index;
  };
  // A heap whose front is the worst entry kept.
  std::vector<match::RankedEntry> best;
  best.reserve(k);
  for (std::size_t i = 0; i < scores.size() && k > 0; ++i) {
    const match::RankedEntry entry{static_cast<int64_t>(i), scores[i]};
    if (best.size() < k) {
      best.push_back(entry);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(entry, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = entry;
      std::push_heap(best.begin(), best.end(), better);
    }
  }
  std::sort_heap(best.begin(), best.end(), better);
  return best;
}

// One entry of a JSON list, as nlohmann's dump(2) lays it out four spaces in.
void PrintJsonEntry(std::ostream& out, std::size_t index, const std::string& name, uint16_t score,
                    bool last) {
  out << "    {\n      \"index\": " << index << ",\n      \"name\": " << nlohmann::json(name).dump()
      << ",\n      \"score\": " << score << "\n    }" << (last ? "\n" : ",\n");
}

// The report of `identify --json`, written as it goes: a gallery of millions of entries never
// has its report built in memory. The layout is that of PrintJson (keys in order, two spaces).
void PrintIdentifyJson(const match::SearchResult& result, int threshold, const GalleryNames& names,
                       const std::vector<uint16_t>& scores,
                       const std::vector<match::RankedEntry>* top) {
  std::ostream& out = std::cout;
  out << "{\n  \"entries\": [";
  out << (scores.empty() ? "]" : "\n");
  for (std::size_t i = 0; i < scores.size(); ++i) {
    PrintJsonEntry(out, i, names[i], scores[i], i + 1 == scores.size());
  }
  if (!scores.empty()) out << "  ]";
  out << ",\n  \"found\": " << result.index << ",\n  \"name\": "
      << (result.index >= 0 ? nlohmann::json(names[static_cast<std::size_t>(result.index)]).dump()
                            : "null")
      << ",\n  \"threshold\": " << threshold;
  if (top != nullptr) {
    out << ",\n  \"top\": [" << (top->empty() ? "]" : "\n");
    for (std::size_t rank = 0; rank < top->size(); ++rank) {
      const match::RankedEntry& entry = (*top)[rank];
      PrintJsonEntry(out, static_cast<std::size_t>(entry.index),
                     names[static_cast<std::size_t>(entry.index)], entry.score,
                     rank + 1 == top->size());
    }
    if (!top->empty()) out << "  ]";
  }
  out << "\n}\n";
  if (!out) throw std::runtime_error("writing the report failed");
}

struct IdentifyOptions {
  std::string probe;
  std::string gallery;
  std::string db;
  int resolution = kFrameResolution;
  int level = 5;
  int rotation = 180;
  int threads = 0;
  std::size_t top = 0;
  bool json = false;
  bool skip_invalid = false;
  std::string scheduler;
  bool quiet = false;
};

// The gallery file or the enrolment store searched on a Dask cluster; the search's own process
// reports, and its exit status is the tool's.
void RunClusterIdentify(const IdentifyOptions& options) {
  const Template probe = LoadTemplate(options.probe, options.resolution);
  RequireMinutiae(probe, options.probe);
  const int status = RunClusterSearch({options.scheduler, options.gallery, options.db,
                                       options.level, options.rotation, options.top, options.json},
                                      probe);
  if (status != 0) throw CLI::RuntimeError(status);
}

void RunIdentify(const IdentifyOptions& options) {
  const Template probe = LoadTemplate(options.probe, options.resolution);
  RequireMinutiae(probe, options.probe);
  const auto threads = static_cast<unsigned>(options.threads);
  auto gallery = std::make_unique<match::Gallery>();
  const GalleryNames names = LoadGallery(options.gallery, *gallery, threads, options.skip_invalid,
                                         options.quiet, options.resolution);
  const std::size_t count = gallery->Count();
  const auto rotation = static_cast<uint16_t>(options.rotation);
  const auto level = static_cast<int16_t>(options.level);
  const int threshold = match::LevelThreshold(level);
  // One pass over the gallery: the JSON report lists every score, and OruMatchNEx's answer and
  // the best entries follow from them; else the best entries (the first is the answer's: the
  // lowest index of the best score) or the search alone.
  std::vector<uint16_t> scores;
  std::vector<match::RankedEntry> top(std::min(options.top, count));
  match::SearchResult result;
  if (options.json) {
    scores.resize(count);
    const bool usable = gallery->Scores(View(probe), rotation, threads, scores) >= 0;
    const auto best = std::max_element(scores.begin(), scores.end());
    result = {best - scores.begin(), *best};
    // No entries are ranked for an unusable probe, as in the gallery's ranking.
    top = usable ? BestEntries(scores, top.size()) : std::vector<match::RankedEntry>();
  } else if (!top.empty()) {
    top.resize(gallery->SearchTop(View(probe), rotation, threads, top));
    if (!top.empty()) result = {top.front().index, top.front().score};
  } else {
    result = gallery->Search(View(probe), level, rotation, threads);
  }
  if (result.best_score < threshold) result.index = -1;
  const auto found = static_cast<std::size_t>(result.index);
  if (options.json) {
    PrintIdentifyJson(result, threshold, names, scores, options.top > 0 ? &top : nullptr);
    return;
  }
  if (result.index < 0) {
    std::cout << "no match in " << count << " templates (best score " << result.best_score
              << ", threshold " << threshold << ")\n";
  } else {
    std::cout << "match: " << names[found] << " (index " << result.index << ", score "
              << result.best_score << ", threshold " << threshold << ")\n";
  }
  for (std::size_t rank = 0; rank < top.size(); ++rank) {
    std::cout << std::setw(4) << rank + 1 << ". "
              << names[static_cast<std::size_t>(top[rank].index)] << " (index " << top[rank].index
              << ", score " << top[rank].score << ")\n";
  }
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
  AddResolutionOption(*match, match_options->resolution);
  match->callback([match_options] { RunMatch(*match_options); });

  auto identify_options = std::make_shared<IdentifyOptions>();
  CLI::App* identify = app.add_subcommand(
      "identify", "search a gallery file or folder, or the enrolment store, for the best match");
  identify->add_option("probe", identify_options->probe, "template or image")
      ->required()
      ->check(CLI::ExistingFile);
  identify
      ->add_option("gallery", identify_options->gallery,
                   "file of 256-byte templates, or a folder of .tpl files and images (none: "
                   "the enrolment store)")
      ->check(CLI::ExistingPath);
  identify->add_option("--db", identify_options->db,
                       "search this enrolment store (default: ORU_DB, then enrolments.sqlite)");
  AddMatchOptions(*identify, identify_options->level, identify_options->rotation,
                  identify_options->json);
  AddThreadsOption(*identify, identify_options->threads, "search threads");
  AddResolutionOption(*identify, identify_options->resolution);
  identify->add_option("--top", identify_options->top, "also list the best K entries")
      ->check(WholeNumber(1, std::numeric_limits<uint32_t>::max()));
  identify->add_flag("--skip-invalid", identify_options->skip_invalid,
                     "leave out invalid gallery entries, each reported, instead of stopping");
  AddQuietOption(*identify, identify_options->quiet);
  identify->add_option("--scheduler", identify_options->scheduler,
                       "search on the Dask cluster of this scheduler (tcp://HOST:8786)");
  identify->callback([identify_options] {
    const IdentifyOptions& options = *identify_options;
    if (!options.gallery.empty() && !options.db.empty()) {
      throw std::runtime_error("identify: give a gallery or --db, not both");
    }
    if (!options.scheduler.empty()) return RunClusterIdentify(options);
    if (!options.gallery.empty()) return RunIdentify(options);
    RunStoreIdentify({options.probe, options.db, options.level, options.rotation, options.threads,
                      options.top, options.json, options.resolution});
  });
}

}  // namespace oru::tool
