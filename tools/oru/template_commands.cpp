// extract, pack, unpack, match and identify.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "quality/image_quality.h"
#include "tools/oru/commands.h"
#include "tools/oru/convert_command.h"
#include "tools/oru/file_io.h"
#include "tools/oru/folder_extract.h"
#include "tools/oru/image_io.h"
#include "tools/oru/marked_picture.h"
#include "tools/oru/progress_bar.h"
#include "tools/oru/stage_pictures.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;

// Turns finger images into minutiae templates and moves pairs of templates into and out of
// packets. Each subcommand fills its own options object during parsing, then its callback runs one
// function with it. Extraction either hands a whole folder to the folder code or takes one image
// through a fixed order: reject bad option combinations and existing targets, load, extract, build
// the outputs in memory, write them together. Unpacking also writes its two files in a single
// call.
struct ExtractOptions {
  std::string image;
  std::string output;
  std::string stages;
  std::string marked;
  std::string format = "oru";
  // In percent. The last row, 295, times 111 is 32745 and still fits 16 signed bits; at 112 it
  // would be 33040 and wrap.
  int scale = 100;
  // Used for a folder only; the single-image path does not read it.
  int threads = 0;
  int resolution = kFrameResolution;
  bool overlay = false;
  bool force = false;
  bool json = false;
  bool quiet = false;
};

void RunExtract(const ExtractOptions& options) {
  // Options that a folder cannot honour are refused instead of being silently dropped, and this
  // happens before any work starts.
  if (fs::is_directory(options.image)) {
    if (!options.stages.empty() || !options.marked.empty() || options.overlay ||
        options.format != "oru") {
      throw std::runtime_error(
          "extract: a folder of images writes templates only (no --stages, --marked, --overlay "
          "or --format)");
    }
    // The values are matched to fields by position, so this order has to follow the declaration of
    // the receiving struct; neighbours of the same type could be swapped without a compile error.
    return RunFolderExtract({options.image, options.output, options.scale, options.threads,
                             options.resolution, options.force, options.json, options.quiet});
  }
  // Path conflicts are checked before the image is loaded, so a refusal costs no extraction.
  if (!options.output.empty() && !options.marked.empty()) {
    RefuseSameOutput(options.output, options.marked);
  }
  if (!options.output.empty()) RefuseToOverwrite(options.output, options.force);
  if (!options.marked.empty()) RefuseToOverwrite(options.marked, options.force);
  // For a bitmap the picture is the one the extraction call itself fills in; other formats are
  // drawn later from separate markings. Only the drawn kind can take an overlay, which is why the
  // next check rejects this one.
  const bool library_bitmap =
      !options.marked.empty() && FormatOfPath(options.marked, true) == ImageFormat::kMarkedBitmap;
  if (options.overlay && (options.marked.empty() || library_bitmap)) {
    throw std::runtime_error("--overlay needs --marked with a .png or .pgm file");
  }
  const LoadedImage image = LoadFrame(options.image, options.resolution);
  // The notice goes to the error stream, so it does not mix with the result. The size is described
  // as being at 500 ppi only when a resolution other than the default was given.
  if (image.resized() && !options.json) {
    std::cerr << "oru: " << options.image << " is " << image.source_width << " x "
              << image.source_height
              << (options.resolution == kFrameResolution ? "" : " at 500 ppi")
              << "; centred on a white 256 x 296 canvas\n";
  }
  Template feature{};
  Frame marked{};
  int32_t result = 0;
  // Both branches fill the same feature, marked and result variables, so the code below does not
  // depend on which one ran. Without --marked, the direct call gets a null picture and a zero
  // flag.
  if (options.stages.empty()) {
    result = OruProcess(image.pixels.data(), feature.data(),
                        options.marked.empty() ? nullptr : marked.data(), 1,
                        options.marked.empty() ? 0 : 1, options.scale);
  } else {
    result = ExtractWithStagePictures(image.pixels, feature, marked, options.scale, options.stages,
                                      options.force);
  }
  // The first byte of a template is its minutia count. Zero is only warned about: the empty
  // template is still written and reported.
  if (feature[0] == 0) {
    std::cerr << "oru: " << options.image << ": no minutiae found; the template matches nothing\n";
  }
  // Every output is made before any is written, so a failure leaves none of them.
  std::vector<OutputFile> outputs;
  if (!options.output.empty()) {
    RecordQuality record_quality;
    // Our own format carries no quality here, so it is spared this second extraction.
    if (options.format != "oru") {
      // A record carries the image's quality; records hold only scale-100 templates, whose
      // minutiae come in the same order from the same extraction.
      auto context = std::make_unique<extract::ExtractionContext>();
      Template unscaled{};
      quality::ImageQuality measured;
      // The template made here is scratch and is dropped. Only the score and the per-minutia
      // values are kept, and they belong to the minutiae of `feature` by position, so a change in
      // the order of either extraction would attach them to the wrong points.
      quality::ExtractWithQuality(
          *context, image.pixels,
          std::span<uint8_t, kTemplateBytes>(unscaled.data(), kTemplateBytes), {}, measured);
      record_quality = {measured.score, measured.minutia_quality};
    }
    outputs.push_back({options.output, TemplateBytesInFormat(feature, options.format, options.scale,
                                                             record_quality)});
  }
  if (library_bitmap) {
    outputs.push_back(
        {options.marked, FrameFileBytes(options.marked, marked, ImageFormat::kMarkedBitmap)});
  } else if (!options.marked.empty()) {
    // A null image pointer means no overlay was asked for. The markings are computed afresh from
    // the pixels, so `marked` is not used for this kind of picture.
    outputs.push_back(
        {options.marked, MarkedPictureBytes(options.marked, ExtractMarkings(image.pixels),
                                            options.overlay ? &image.pixels : nullptr)});
  }
  // With neither --output nor --marked the list is empty, and the command just reports what it
  // found.
  WriteFilesReplacing(outputs, options.force);
  // JSON mode returns here so that the plain sentence below is not added to the machine-readable
  // output.
  if (options.json) {
    PrintJson({{"image", options.image},
               {"result", result},
               {"count", feature[0]},
               {"minutiae", MinutiaeJson(feature)}});
    return;
  }
  // The count is a byte, which a stream would print as a character: 65 would appear as the letter
  // A without the conversion to int.
  std::cout << int{feature[0]} << " minutiae" << (result == 1 ? " (fewer than 6: poor image)" : "")
            << (options.output.empty() ? ""
                : options.format == "oru"
                    ? "; template written to " + options.output
                    : "; " + options.format + " record written to " + options.output)
            << '\n';
}

struct PackOptions {
  std::string first;
  std::string second;
  std::string output;
  int resolution = kFrameResolution;
  bool force = false;
};

void RunPack(const PackOptions& options) {
  const Template first = LoadTemplate(options.first, options.resolution);
  const Template second = LoadTemplate(options.second, options.resolution);
  // The buffer starts at 702 bytes, the same number RunUnpack passes when reading a packet. The
  // pack call returns the length it used, and the vector is cut to that so no unused tail reaches
  // the file.
  std::vector<uint8_t> packet(702);
  const uint16_t length = OruPackFeature(first.data(), second.data(), packet.data());
  packet.resize(length);
  WriteBytes(options.output, packet, options.force);
  std::cout << "packet of " << length << " bytes written to " << options.output << '\n';
}

struct UnpackOptions {
  std::string packet;
  std::string first;
  std::string second;
  bool force = false;
};

void RunUnpack(const UnpackOptions& options) {
  // Both targets are checked before the packet is read, and they must differ, since otherwise the
  // second template would take the place of the first.
  RefuseSameOutput(options.first, options.second);
  RefuseToOverwrite(options.first, options.force);
  RefuseToOverwrite(options.second, options.force);
  const auto [first, second] =
      UnpackTemplates(ReadBytes(options.packet, 702, "a packet"), options.packet);
  // Both templates go into one call, as in RunExtract, instead of two separate writes.
  WriteFilesReplacing({{options.first, std::vector<uint8_t>(first.begin(), first.end())},
                       {options.second, std::vector<uint8_t>(second.begin(), second.end())}},
                      options.force);
  std::cout << "templates of " << int{first[0]} << " and " << int{second[0]} << " minutiae\n";
}

}  // namespace

void AddTemplateCommands(CLI::App& app) {
  // Shared ownership is needed because parsing and the callback happen after this function
  // returns; the callback's copy keeps the option targets valid.
  auto extract_options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand("extract", "extract the minutiae template of an image");
  // ExistingPath accepts files and folders alike; RunExtract tells them apart when it runs.
  extract
      ->add_option("image", extract_options->image,
                   "image file (.bmp, .pgm, .png, .tif, .jpg), or a folder of them")
      ->required()
      ->check(CLI::ExistingPath);
  extract->add_option("-o,--output", extract_options->output,
                      "template file to write (for a folder: the folder of NAME.tpl files)");
  // RunExtract treats every value other than oru as a record format, so it relies on this list to
  // keep unknown names out.
  extract
      ->add_option("--format", extract_options->format,
                   "output as our template or an ISO or ANSI finger minutiae record")
      ->check(CLI::IsMember({"oru", "iso", "ansi"}))
      ->capture_default_str();
  extract->add_option("--stages", extract_options->stages,
                      "folder to write every extraction stage into, as numbered pictures "
                      "with index.html and overview.png");
  extract->add_option("--marked", extract_options->marked,
                      "write the skeleton with the minutiae marked: .png in colour, .pgm in "
                      "gray, .bmp as the library's labelled bitmap");
  extract->add_flag("--overlay", extract_options->overlay,
                    "draw the --marked picture over the image itself");
  // A template keeps coordinates in 9 bits, and the scaling multiplies in 16 signed bits: from 1
  // to 111 % every row of the image (0..295) stays a distinct, unwrapped coordinate.
  extract
      ->add_option("--scale", extract_options->scale,
                   "scale of the coordinates in percent (outside 1..111 they wrap)")
      ->check(WholeNumber(1, 111))
      ->capture_default_str();
  extract->add_flag("--force", extract_options->force, "replace existing files");
  extract->add_flag("--json", extract_options->json, "machine-readable output");
  AddThreadsOption(*extract, extract_options->threads, "extraction threads for a folder");
  AddResolutionOption(*extract, extract_options->resolution);
  AddQuietOption(*extract, extract_options->quiet);
  extract->callback([extract_options] { RunExtract(*extract_options); });

  auto pack_options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand("pack", "frame two templates (or images) into a packet");
  pack->add_option("first", pack_options->first, "template or image")->required();
  pack->add_option("second", pack_options->second, "template or image")->required();
  // Required here, unlike for extract, because writing the packet is the command's only result.
  pack->add_option("-o,--output", pack_options->output, "packet file")->required();
  AddResolutionOption(*pack, pack_options->resolution);
  pack->add_flag("--force", pack_options->force, "replace an existing file");
  pack->callback([pack_options] { RunPack(*pack_options); });

  auto unpack_options = std::make_shared<UnpackOptions>();
  CLI::App* unpack = app.add_subcommand("unpack", "read a packet back into two templates");
  unpack->add_option("packet", unpack_options->packet, "packet file")
      ->required()
      ->check(CLI::ExistingFile);
  unpack->add_option("first", unpack_options->first, "first template file")->required();
  unpack->add_option("second", unpack_options->second, "second template file")->required();
  unpack->add_flag("--force", unpack_options->force, "replace existing files");
  unpack->callback([unpack_options] { RunUnpack(*unpack_options); });
}

}  // namespace oru::tool
