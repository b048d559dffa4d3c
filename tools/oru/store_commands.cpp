// enrol, verify and db: enrolments kept in a store (SQLite file or PostgreSQL server).
#include "tools/oru/store_commands.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "extract/extract_driver.h"
#include "match/gallery.h"
#include "quality/image_quality.h"
#include "quality/quality_rule.h"
#include "store/enrolment_store.h"
#include "store/folder_transfer.h"
#include "store/store_search.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

struct StoreSettings {
  std::string url;
  double lock_timeout_seconds = 5;
};

std::unique_ptr<store::EnrolmentStore> Open(const StoreSettings& options) {
  store::StoreOptions settings;
  settings.lock_timeout =
      std::chrono::milliseconds(static_cast<int64_t>(options.lock_timeout_seconds * 1000));
  return store::OpenStore(options.url.empty() ? store::DefaultStoreUrl() : options.url, settings);
}

void AddStoreOptions(CLI::App& command, StoreSettings& options) {
  command.add_option("--db", options.url,
                     "store: a SQLite file (sqlite:PATH) or postgresql://... (default: ORU_DB, "
                     "then enrolments.sqlite)");
  command
      .add_option("--lock-timeout", options.lock_timeout_seconds,
                  "seconds to wait for another writer's lock")
      ->check(CLI::Range(0.0, 3600.0).description(""))
      ->type_name("0..3600")
      ->capture_default_str();
}

std::span<const uint8_t, kTemplateBytes> View(const store::Template& feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes);
}

// The names of the reasons set in `reasons`, comma-separated.
std::string ReasonNames(uint32_t reasons) {
  std::string names;
  for (const quality::ReasonText& text : quality::ReasonTexts()) {
    if ((reasons & text.reason) == 0) continue;
    if (!names.empty()) names += ", ";
    names += text.name;
  }
  return names;
}

// A template from a template file, or extracted from an image; throws naming the file when the
// image yields too few minutiae to enrol or its quality is below `min_quality`.
store::Template ReadInput(const fs::path& path, extract::ExtractionContext& context,
                          int min_quality, int resolution) {
  store::Template feature{};
  if (!IsImagePath(path)) {
    const Template read = ReadTemplateFile(path);
    std::copy(read.begin(), read.end(), feature.begin());
    return feature;
  }
  const LoadedImage image = LoadFrame(path, resolution);
  quality::ImageQuality measured;
  const int32_t failed = quality::ExtractWithQuality(
      context, image.pixels, std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), {},
      measured);
  if (failed != 0) {
    throw std::runtime_error(path.string() + ": too few minutiae to enrol (" +
                             std::to_string(feature[0]) + ")");
  }
  if (measured.score < min_quality) {
    const std::string reasons = ReasonNames(measured.reasons);
    throw std::runtime_error(path.string() + ": quality " + std::to_string(measured.score) +
                             " is below the enrolment quality " + std::to_string(min_quality) +
                             (reasons.empty() ? "" : " (" + reasons + ")") +
                             "; a lower --min-quality enrols it");
  }
  return feature;
}

struct EnrolOptions {
  StoreSettings store;
  std::string identity;
  int finger = 0;
  std::vector<std::string> inputs;
  std::string folder;
  int threads = 0;
  std::size_t batch = 1000;
  int resolution = kFrameResolution;
  int min_quality = quality::kEnrolmentMinQuality;
  bool skip_bad = false;
  bool quiet = false;
  bool json = false;
};

void RunEnrolInputs(const EnrolOptions& options) {
  if (options.identity.empty()) throw std::runtime_error("enrol: --id ID is needed with inputs");
  auto context = std::make_unique<extract::ExtractionContext>();
  std::vector<store::Impression> impressions;
  for (const std::string& input : options.inputs) {
    impressions.push_back({options.identity, options.finger, 0,
                           ReadInput(input, *context, options.min_quality, options.resolution),
                           fs::path(input).string()});
  }
  // Checked here as well as by the store, so that the message names the input.
  for (std::size_t i = 0; i < impressions.size(); ++i) {
    try {
      store::CheckImpression(impressions[i], i);
    } catch (const store::StoreError& error) {
      const std::string message = error.what();
      throw std::runtime_error(options.inputs[i] + message.substr(message.find(':')));
    }
  }
  const std::vector<int> numbers = Open(options.store)->Enrol(impressions);
  if (options.json) {
    PrintJson({{"id", options.identity}, {"finger", options.finger}, {"impressions", numbers}});
    return;
  }
  std::cout << "enrolled " << numbers.size() << " impression" << (numbers.size() == 1 ? "" : "s")
            << " of " << options.identity << ", finger " << options.finger << '\n';
}

struct FolderEntry {
  fs::path path;
  std::string identity;
  int impression = 0;
};

std::optional<FolderEntry> ParseFolderName(const fs::path& path) {
  const std::string stem = path.stem().string();
  const std::size_t separator = stem.rfind('_');
  if (separator == std::string::npos || separator == 0) return {};
  int impression = 0;
  const char* end = stem.data() + stem.size();
  const auto [stop, error] = std::from_chars(stem.data() + separator + 1, end, impression);
  if (error != std::errc() || stop != end || impression < 1) return {};
  return FolderEntry{path, stem.substr(0, separator), impression};
}

void RunEnrolFolder(const EnrolOptions& options) {
  std::vector<FolderEntry> entries;
  std::vector<std::string> bad;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(options.folder)) {
    const fs::path& path = entry.path();
    if (entry.is_regular_file() && (IsImagePath(path) || LowerExtension(path) == ".tpl")) {
      paths.push_back(path);
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    std::optional<FolderEntry> parsed = ParseFolderName(path);
    if (parsed) {
      entries.push_back(std::move(*parsed));
    } else {
      bad.push_back(path.string() + ": not named FINGER_IMPRESSION (impression from 1)");
    }
  }
  // Extraction in parallel, each worker with its own context; results stay in file order.
  std::vector<store::Template> features(entries.size());
  std::vector<std::string> failures(entries.size());
  {
    ProgressBar progress("reading", entries.size(), options.quiet);
    std::atomic<std::size_t> next{0};
    const unsigned threads =
        options.threads > 0 ? static_cast<unsigned>(options.threads) : match::AllowedCpuCount();
    std::vector<std::thread> workers;
    for (unsigned worker = 0; worker < std::min<std::size_t>(threads, entries.size()); ++worker) {
      workers.emplace_back([&] {
        auto context = std::make_unique<extract::ExtractionContext>();
        for (std::size_t i = next++; i < entries.size(); i = next++) {
          try {
            features[i] =
                ReadInput(entries[i].path, *context, options.min_quality, options.resolution);
          } catch (const std::exception& error) {
            failures[i] = error.what();
          }
          progress.Step();
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  std::vector<store::Impression> impressions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!failures[i].empty()) {
      bad.push_back(failures[i]);
      continue;
    }
    store::Impression impression{entries[i].identity, options.finger, entries[i].impression,
                                 features[i], entries[i].path.filename().string()};
    try {
      store::CheckImpression(impression, impressions.size());
    } catch (const store::StoreError& error) {
      const std::string message = error.what();
      bad.push_back(entries[i].path.string() + message.substr(message.find(':')));
      continue;
    }
    impressions.push_back(std::move(impression));
  }
  if (!bad.empty() && !options.skip_bad) {
    throw std::runtime_error(bad.front() +
                             (bad.size() > 1 ? " (and " + std::to_string(bad.size() - 1) +
                                                   " more; --skip-bad enrols the rest)"
                                             : "") +
                             "; nothing enrolled");
  }
  for (const std::string& line : bad) std::cerr << "oru: skipped " << line << '\n';
  const std::unique_ptr<store::EnrolmentStore> store = Open(options.store);
  std::size_t written = 0;
  {
    ProgressBar progress("enrolling", impressions.size(), options.quiet);
    for (std::size_t first = 0; first < impressions.size(); first += options.batch) {
      const std::size_t count = std::min(options.batch, impressions.size() - first);
      try {
        store->Enrol(std::span<const store::Impression>(impressions).subspan(first, count));
      } catch (const store::StoreError& error) {
        throw store::StoreError(
            error.code(), std::string(error.what()) + " (" + std::to_string(written) + " of " +
                              std::to_string(impressions.size()) + " enrolled before)");
      }
      written += count;
      progress.Advance(written);
    }
  }
  if (options.json) {
    PrintJson({{"enrolled", written}, {"skipped", bad.size()}});
    return;
  }
  std::cout << "enrolled " << written << " impressions from " << options.folder;
  if (!bad.empty()) std::cout << " (" << bad.size() << " skipped)";
  std::cout << '\n';
}

nlohmann::json KeyJson(const store::Candidate& candidate) {
  return {{"id", candidate.key.identity},
          {"finger", candidate.key.finger},
          {"impression", candidate.key.impression},
          {"score", candidate.score}};
}

struct VerifyOptions {
  StoreSettings store;
  std::string probe;
  std::string identity;
  int resolution = kFrameResolution;
  int level = 5;
  int rotation = 180;
  bool json = false;
};

// A probe as the gallery search reads one: a weak image still searches (and finds nothing), one
// without a minutia is refused.
store::Template LoadProbe(const std::string& path, int resolution) {
  const Template read = LoadTemplate(path, resolution);
  RequireMinutiae(read, path);
  store::Template probe{};
  std::copy(read.begin(), read.end(), probe.begin());
  return probe;
}

void RunVerify(const VerifyOptions& options) {
  const store::Template probe = LoadProbe(options.probe, options.resolution);
  const std::unique_ptr<store::EnrolmentStore> store = Open(options.store);
  const store::VerifyAnswer answer =
      store::Verify(*store, options.identity, View(probe), options.level,
                    static_cast<uint16_t>(options.rotation));
  if (!answer.best) throw std::runtime_error(options.identity + ": not enrolled");
  if (options.json) {
    PrintJson({{"id", options.identity},
               {"finger", answer.best->key.finger},
               {"impression", answer.best->key.impression},
               {"score", answer.best->score},
               {"threshold", answer.threshold},
               {"matched", answer.matched},
               {"compared", answer.compared}});
    return;
  }
  std::cout << (answer.matched ? "match: " : "no match: ") << options.identity << " (best score "
            << answer.best->score << " on finger " << answer.best->key.finger << " impression "
            << answer.best->key.impression << " of " << answer.compared << " templates, threshold "
            << answer.threshold << ")\n";
}

struct DatabaseOptions {
  StoreSettings store;
  std::string identity;
  std::string folder;
  std::string format = "tpl";
  bool force = false;
  bool json = false;
};

void RunList(const DatabaseOptions& options) {
  const std::unique_ptr<store::EnrolmentStore> store = Open(options.store);
  const std::vector<store::IdentitySummary> identities = store->Identities();
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const store::IdentitySummary& summary : identities) {
      list.push_back({{"id", summary.identity},
                      {"templates", summary.templates},
                      {"first_enrolled", summary.first_enrolled},
                      {"last_enrolled", summary.last_enrolled}});
    }
    PrintJson(list);
    return;
  }
  for (const store::IdentitySummary& summary : identities) {
    std::cout << summary.identity << '\t' << summary.templates << '\t' << summary.last_enrolled
              << '\n';
  }
}

void RunCount(const DatabaseOptions& options) {
  const int64_t count = Open(options.store)->Count();
  if (options.json) {
    PrintJson({{"count", count}});
  } else {
    std::cout << count << '\n';
  }
}

void RunRemove(const DatabaseOptions& options) {
  const int64_t removed = Open(options.store)->Remove(options.identity);
  if (removed == 0) throw std::runtime_error(options.identity + ": not enrolled");
  if (options.json) {
    PrintJson({{"id", options.identity}, {"removed", removed}});
  } else {
    std::cout << "removed " << removed << " templates of " << options.identity << '\n';
  }
}

void RunExport(const DatabaseOptions& options) {
  const std::size_t written = store::ExportRecords(
      *Open(options.store), options.folder,
      options.format == "iso" ? store::ExportFormat::kIso : store::ExportFormat::kTemplate,
      options.force);
  if (options.json) {
    PrintJson({{"exported", written}, {"folder", options.folder}});
  } else {
    std::cout << "exported " << written << " records to " << options.folder << '\n';
  }
}

void RunImport(const DatabaseOptions& options) {
  const std::size_t read = store::ImportRecords(*Open(options.store), options.folder);
  if (options.json) {
    PrintJson({{"imported", read}, {"folder", options.folder}});
  } else {
    std::cout << "imported " << read << " records from " << options.folder << '\n';
  }
}

}  // namespace

void RunStoreIdentify(const StoreIdentifyOptions& options) {
  const store::Template probe = LoadProbe(options.probe, options.resolution);
  const std::unique_ptr<store::EnrolmentStore> store = Open({options.url, 5});
  const auto threads = static_cast<unsigned>(options.threads);
  const store::StoreGallery gallery(*store, threads);
  const store::IdentifyAnswer answer =
      gallery.Identify(View(probe), {.level = options.level,
                                     .max_rotation = static_cast<uint16_t>(options.rotation),
                                     .threads = threads,
                                     .top = options.top});
  if (options.json) {
    nlohmann::json top = nlohmann::json::array();
    for (const store::Candidate& candidate : answer.top) top.push_back(KeyJson(candidate));
    nlohmann::json report = {
        {"id", answer.match ? nlohmann::json(answer.match->key.identity) : nlohmann::json()},
        {"finger", answer.match ? nlohmann::json(answer.match->key.finger) : nlohmann::json()},
        {"impression",
         answer.match ? nlohmann::json(answer.match->key.impression) : nlohmann::json()},
        {"score", answer.best_score},
        {"threshold", answer.threshold},
        {"matched", answer.match.has_value()},
        {"searched", answer.searched},
        {"top", top}};
    PrintJson(report);
    return;
  }
  if (answer.match) {
    std::cout << "match: " << answer.match->key.identity << " finger " << answer.match->key.finger
              << " impression " << answer.match->key.impression << " (score " << answer.best_score
              << ", threshold " << answer.threshold << ")\n";
  } else {
    std::cout << "no match in " << answer.searched << " enrolled templates (best score "
              << answer.best_score << ", threshold " << answer.threshold << ")\n";
  }
  for (std::size_t rank = 0; rank < answer.top.size(); ++rank) {
    const store::Candidate& candidate = answer.top[rank];
    std::cout << std::string(rank < 9 ? 3 : 2, ' ') << rank + 1 << ". " << candidate.key.identity
              << " finger " << candidate.key.finger << " impression " << candidate.key.impression
              << " (score " << candidate.score << ")\n";
  }
}

void AddStoreCommands(CLI::App& app) {
  auto enrol_options = std::make_shared<EnrolOptions>();
  CLI::App* enrol = app.add_subcommand(
      "enrol", "enrol images or templates of one identity, or a folder FINGER_IMPRESSION.ext");
  AddStoreOptions(*enrol, enrol_options->store);
  CLI::Option* identity =
      enrol->add_option("--id", enrol_options->identity, "the identity the inputs belong to");
  enrol->add_option("--finger", enrol_options->finger, "finger position 0..10 (0: unknown)")
      ->check(WholeNumber(0, 10))
      ->capture_default_str();
  CLI::Option* inputs =
      enrol->add_option("inputs", enrol_options->inputs, "images or templates, one per impression")
          ->check(CLI::ExistingFile);
  CLI::Option* folder = enrol
                            ->add_option("--folder", enrol_options->folder,
                                         "enrol every FINGER_IMPRESSION image or .tpl file, "
                                         "FINGER as the identity")
                            ->check(CLI::ExistingDirectory);
  inputs->excludes(folder);
  identity->excludes(folder);
  AddThreadsOption(*enrol, enrol_options->threads, "extraction threads for --folder");
  AddResolutionOption(*enrol, enrol_options->resolution);
  enrol->add_option("--batch", enrol_options->batch, "impressions per transaction for --folder")
      ->check(WholeNumber(1, 1'000'000))
      ->capture_default_str();
  enrol
      ->add_option("--min-quality", enrol_options->min_quality,
                   "refuse images of lower quality (0..100; 0 enrols any)")
      ->check(WholeNumber(0, 100))
      ->capture_default_str();
  enrol->add_flag("--skip-bad", enrol_options->skip_bad,
                  "with --folder, enrol the rest when some files cannot be");
  AddQuietOption(*enrol, enrol_options->quiet);
  enrol->add_flag("--json", enrol_options->json, "machine-readable output");
  enrol->callback([enrol_options] {
    if (!enrol_options->folder.empty()) {
      RunEnrolFolder(*enrol_options);
    } else if (!enrol_options->inputs.empty()) {
      RunEnrolInputs(*enrol_options);
    } else {
      throw std::runtime_error("enrol: give images or templates, or --folder DIR");
    }
  });

  auto verify_options = std::make_shared<VerifyOptions>();
  CLI::App* verify =
      app.add_subcommand("verify", "score a probe against one enrolled identity (best score)");
  verify->add_option("probe", verify_options->probe, "template or image")
      ->required()
      ->check(CLI::ExistingFile);
  AddStoreOptions(*verify, verify_options->store);
  verify->add_option("--id", verify_options->identity, "the enrolled identity")->required();
  AddMatchOptions(*verify, verify_options->level, verify_options->rotation, verify_options->json);
  AddResolutionOption(*verify, verify_options->resolution);
  verify->callback([verify_options] { RunVerify(*verify_options); });

  auto db_options = std::make_shared<DatabaseOptions>();
  CLI::App* db =
      app.add_subcommand("db", "the enrolment store: list, count, remove, export, import");
  db->require_subcommand(1);
  const auto add = [&](const char* name, const char* description,
                       void (*run)(const DatabaseOptions&)) {
    CLI::App* command = db->add_subcommand(name, description);
    AddStoreOptions(*command, db_options->store);
    command->add_flag("--json", db_options->json, "machine-readable output");
    command->callback([db_options, run] { run(*db_options); });
    return command;
  };
  add("list", "identities with their template counts", RunList);
  add("count", "the number of stored templates", RunCount);
  add("remove", "remove every template of an identity", RunRemove)
      ->add_option("--id", db_options->identity, "the identity")
      ->required();
  CLI::App* exporting = add(
      "export", "write every record to a folder as IDENTITY_FINGER_IMPRESSION files", RunExport);
  exporting->add_option("folder", db_options->folder, "the folder (created when missing)")
      ->required();
  exporting->add_option("--format", db_options->format, "tpl (our templates) or iso (ISO records)")
      ->check(CLI::IsMember({"tpl", "iso"}))
      ->capture_default_str();
  exporting->add_flag("--force", db_options->force, "replace existing files");
  add("import", "enrol a folder written by export (.tpl, .iso, .ansi), all or nothing", RunImport)
      ->add_option("folder", db_options->folder, "the folder")
      ->required()
      ->check(CLI::ExistingDirectory);
}

}  // namespace oru::tool
