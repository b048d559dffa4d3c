// quality: the image quality of each image, its reasons and their messages.
#include "tools/oru/quality_command.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/oru/commands.h"
#include "tools/oru/image_io.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

// Bound to the command's arguments in AddQualityCommand; features adds the measurements to either
// form of output.
struct QualityOptions {
  std::vector<std::string> images;
  int resolution = kFrameResolution;
  bool features = false;
  bool json = false;
};

// Measures the images one by one in the order given. Text goes out after each image, while JSON is
// gathered into one array and printed at the end, so an exception partway leaves the earlier text
// reports but no JSON.
void RunQuality(const QualityOptions& options) {
  auto context = std::make_unique<extract::ExtractionContext>();
  nlohmann::json results = nlohmann::json::array();
  for (const std::string& path : options.images) {
    const LoadedImage image = LoadFrame(path, options.resolution);
    // The extraction writes its template here, but only the quality measured beside it is
    // reported.
    Template feature{};
    quality::ImageQuality measured;
    quality::ExtractWithQuality(*context, image.pixels,
                                std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes),
                                {}, measured);
    if (options.json) {
      nlohmann::json result = {
          {"image", path}, {"quality", measured.score}, {"reasons", ReasonNames(measured.reasons)}};
      if (options.features) result["features"] = QualityFeaturesJson(measured.features);
      results.push_back(result);
      continue;
    }
    // int{} makes the score print as a number even where its type is character-sized.
    std::cout << path << ": quality " << int{measured.score} << '\n';
    for (const quality::ReasonText& text : quality::ReasonTexts()) {
      // The reasons are a bit mask: each table entry whose bit is set gets a line of its own, and
      // a mask of 0 adds none.
      if ((measured.reasons & text.reason) != 0) {
        std::cout << "  " << text.message << ": " << text.hint << '\n';
      }
    }
    if (options.features) std::cout << "  " << QualityFeaturesJson(measured.features) << '\n';
  }
  if (options.json) PrintJson(results);
}

}  // namespace

// Walks the library's table rather than the bits, so a bit without a table entry is left out and 0
// gives an empty list.
std::vector<std::string> ReasonNames(uint32_t reasons) {
  std::vector<std::string> names;
  for (const quality::ReasonText& text : quality::ReasonTexts()) {
    if ((reasons & text.reason) != 0) names.emplace_back(text.name);
  }
  return names;
}

std::string ReasonHints(uint32_t reasons) {
  std::string hints;
  for (const quality::ReasonText& text : quality::ReasonTexts()) {
    if ((reasons & text.reason) == 0) continue;
    // The separator goes in front of each hint but the first, so none trails at the end.
    if (!hints.empty()) hints += "; ";
    hints += text.hint;
  }
  return hints;
}

// Each inner pair starts with a string, which makes nlohmann's json build an object and not an
// array. Its default object sorts the keys, so they print alphabetically, not in the order written
// here.
nlohmann::json QualityFeaturesJson(const quality::QualityFeatures& features) {
  return {{"foreground_per_mille", features.foreground_per_mille},
          {"centre_column", features.centre_column},
          {"centre_row", features.centre_row},
          {"gray_mean", features.gray_mean},
          {"ridge_gray", features.ridge_gray},
          {"valley_gray", features.valley_gray},
          {"pixel_noise", features.pixel_noise},
          {"flow_strength", features.flow_strength},
          {"weak_per_mille", features.weak_per_mille},
          {"unreliable_per_mille", features.unreliable_per_mille},
          {"minutiae", features.minutiae},
          {"edge_minutiae", features.edge_minutiae},
          {"darkness", features.darkness}};
}

void AddQualityCommand(CLI::App& app) {
  // The parser keeps references to these fields and fills them after this function has returned;
  // the callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<QualityOptions>();
  CLI::App* command = app.add_subcommand(
      "quality", "image quality 0..100 of each image and the reasons it is weak");
  command->add_option("images", options->images, "image files (.bmp, .pgm, .png, .tif, .jpg)")
      ->required()
      ->check(CLI::ExistingFile);
  AddResolutionOption(*command, options->resolution);
  command->add_flag("--features", options->features, "also the measured features");
  command->add_flag("--json", options->json,
                    "machine-readable output: a list of {image, quality, reasons}");
  command->callback([options] { RunQuality(*options); });
}

}  // namespace oru::tool
