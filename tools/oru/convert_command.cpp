// convert: between our template, its packet, the ISO and ANSI finger minutiae records and minutiae
// as .xyt text.
#include "tools/oru/convert_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "interchange/standard_frame.h"
#include "match/decode_template.h"
#include "tools/oru/commands.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;
using interchange::EndingPlacement;
using interchange::RecordFormat;

// The two record formats share their reading and writing code. On reading, kIso or kAnsi is only
// an expectation: the format found in the record itself decides.
enum class FileFormat { kTemplate, kPacket, kIso, kAnsi, kXyt };

// Serves both as the size limit when a packet is read and as the buffer size when one is packed.
constexpr std::size_t kPacketBytes = 702;
// Far above any real record (255 views, each with 255 minutiae and its extended data), still
// small enough to read at once.
constexpr std::size_t kMaxRecordBytes = 32 << 20;
// Far above 255 lines of four numbers each.
constexpr std::size_t kMaxXytBytes = 1 << 20;
// The longest piece of a bad line an error quotes.
constexpr std::size_t kMaxQuotedCharacters = 24;

// Turns a format name into its enumerator and throws on any other name. The convert command's own
// options do not accept "oru", which is a second name for the plain template.
FileFormat ParseFormat(const std::string& name) {
  if (name == "tpl" || name == "oru") return FileFormat::kTemplate;
  if (name == "pkt") return FileFormat::kPacket;
  if (name == "iso") return FileFormat::kIso;
  if (name == "ansi") return FileFormat::kAnsi;
  if (name == "xyt") return FileFormat::kXyt;
  throw std::runtime_error("unknown format " + name + " (tpl, pkt, iso, ansi, xyt)");
}

// The format given, else the one the file name's extension names.
FileFormat FormatOf(const fs::path& path, const std::string& given) {
  // A stated format wins over the extension, so a record in a file called data.bin can be read
  // with --from iso.
  if (!given.empty()) return ParseFormat(given);
  const std::string extension = LowerExtension(path);
  if (extension == ".tpl") return FileFormat::kTemplate;
  if (extension == ".pkt") return FileFormat::kPacket;
  if (extension == ".iso") return FileFormat::kIso;
  if (extension == ".ansi") return FileFormat::kAnsi;
  if (extension == ".xyt") return FileFormat::kXyt;
  throw std::runtime_error(path.string() +
                           ": cannot tell the format from the name; give --from or --to "
                           "(tpl, pkt, iso, ansi, xyt)");
}

std::span<const uint8_t, kTemplateBytes> TemplateBytes(const Template& feature) {
  // The span is a view into `feature`, not a copy, so the template must outlive it.
  return std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes);
}

// Filled by the command line parser. The ranges of frame, view and finger are enforced there, and
// the code below relies on them.
struct ConvertOptions {
  std::string input;
  std::string output;
  std::string from;
  std::string to;
  std::string second;
  int frame = 1;
  int view = 1;
  int finger = 0;
  int scale = 100;
  uint16_t product_owner = 0;
  uint16_t product_type = 0;
  bool detected_endings = false;
  bool force = false;
  bool json = false;
};

// What reading the input found, for the summary.
struct ReadTemplate {
  Template feature{};
  // Stays empty for a plain template. RunConvert chooses its summary by the keys it finds here, so
  // a key added or renamed in one reader must be matched there.
  nlohmann::json details = nlohmann::json::object();
  // Stays all zero, meaning not reported, when the input format carries no qualities.
  RecordQuality quality;
};

Template ReadPacketFrame(const fs::path& path, int frame) {
  // Both templates are unpacked whichever one is wanted; a frame other than 1 selects the second.
  const auto [first, second] = UnpackTemplates(ReadBytes(path, kPacketBytes, "a packet"), path);
  return frame == 1 ? first : second;
}

ReadTemplate ReadRecord(const fs::path& path, FileFormat stated, const ConvertOptions& options) {
  const std::vector<uint8_t> bytes = ReadBytes(path, kMaxRecordBytes, "a finger minutiae record");
  interchange::ImportOptions import_options;
  // The option counts from 1 and the library from 0: --view 1 becomes index 0.
  import_options.view_index = options.view - 1;
  // States where the record's ridge endings lie: at the valley fork unless --detected-endings is
  // given. WriteAs makes the same choice for its output, so one flag governs both directions.
  import_options.ending_placement =
      options.detected_endings ? EndingPlacement::kDetected : EndingPlacement::kValleyFork;
  const interchange::ImportedRecord record =
      interchange::FromFingerMinutiaeRecord(bytes, import_options);
  // Handled before the general error below, so that the message can give the number of views:
  // asking for view 3 of a record with two reports "view 3 requested, the record has 2 views".
  if (record.error == interchange::InterchangeError::kNoSuchView) {
    // The library counts views from 0, as its callers index them; people count from 1. The
    // record's first view, read again, gives the count the failed read does not.
    import_options.view_index = 0;
    const int views = interchange::FromFingerMinutiaeRecord(bytes, import_options).view_count;
    throw std::runtime_error(path.string() + ": view " + std::to_string(options.view) +
                             " requested, the record has " + std::to_string(views) +
                             (views == 1 ? " view" : " views"));
  }
  if (!record.ok()) {
    throw std::runtime_error(path.string() + ": " + std::string(ErrorName(record.error)) + ": " +
                             record.message);
  }
  // A record of the other kind is still converted. The difference is only noted on the error
  // stream, and not at all with --json, where the summary's "format" already shows what was found.
  const RecordFormat expected =
      stated == FileFormat::kIso ? RecordFormat::kIso19794 : RecordFormat::kAnsi378;
  if (record.format != expected && !options.json) {
    std::cerr << "oru: " << path.string() << " holds an " << FormatName(record.format)
              << " record; read as such\n";
  }
  ReadTemplate read;
  read.feature = record.feature;
  // Kept beside the template, which is passed on separately, so that writing another record or an
  // .xyt list can carry the qualities over.
  read.quality = {record.finger_quality, record.minutia_quality};
  // RunConvert's text summary reads the format, view count, minutiae count, both drop counts and
  // "rescaled" by these names; the remaining entries appear only in the JSON output.
  read.details = {{"format", FormatName(record.format)},
                  {"views", record.view_count},
                  {"finger_position", record.finger_position},
                  {"image", {record.image_width, record.image_height}},
                  {"resolution", {record.x_resolution, record.y_resolution}},
                  {"record_minutiae", record.record_minutiae},
                  {"dropped_outside_frame", record.dropped_outside_frame},
                  {"dropped_over_limit", record.dropped_over_limit},
                  {"rescaled", record.rescaled},
                  {"finger_quality", record.finger_quality}};
  return read;
}

// A piece of a line for an error message: printable characters only, and not too many.
std::string Quoted(std::string_view text) {
  std::string quoted;
  // substr stops at the end of a shorter text. A token of 30 characters is shown as its first 24
  // followed by dots.
  for (const char c : text.substr(0, kMaxQuotedCharacters)) {
    // isprint is undefined for negative values, which a plain char above 127 can have; hence the
    // cast.
    quoted += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return "'" + quoted + (text.size() > kMaxQuotedCharacters ? "...'" : "'");
}

// One minutia a line: x y theta [quality], in the records' frame and angles; positions as detected
// (a line names no kind, so an ending's move to the valley fork could not be undone).
ReadTemplate ReadXyt(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path, kMaxXytBytes, "a minutiae list");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<interchange::UprightMinutia> minutiae;
  bool any_quality = false;
  // Walks the text line by line without copying it. Blank lines are skipped but still counted, so
  // the line numbers in errors agree with those of an editor.
  std::size_t line_start = 0;
  for (int line_number = 1; line_start < text.size(); ++line_number) {
    // find gives npos when the last line has no newline; min turns that into the end of the text.
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    // For "1 2 3\n", six characters long, the line ends at 5 and the next start is 6, so the loop
    // stops without an extra empty line.
    line_start = line_end + 1;
    // Returns the exception instead of throwing it, so that each place of failure shows its own
    // throw.
    const auto fail = [&](const std::string& what) {
      return std::runtime_error(path.string() + ": line " + std::to_string(line_number) + ": " +
                                what);
    };
    // Zeroed for each line, so a line without a quality carries 0, which means not reported.
    std::array<int, 4> numbers{};
    std::size_t count = 0;
    std::size_t position = 0;
    while (true) {
      // The carriage return counts as a blank, so files with Windows line ends read the same.
      while (position < line.size() &&
             (line[position] == ' ' || line[position] == '\t' || line[position] == '\r')) {
        ++position;
      }
      // Reached after the last number, also when blanks trail it, and at once on a blank line.
      if (position == line.size()) break;
      std::size_t end = position;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
        ++end;
      }
      const std::string_view token = line.substr(position, end - position);
      position = end;
      // Tested before the number is stored, which keeps the index below within the array.
      if (count == numbers.size()) throw fail("more than four numbers (x y theta [quality])");
      int value = 0;
      // from_chars must consume the whole token: "12.5" stops at the point and is refused, and a
      // number too large for an int comes back as an error. A negative number parses and is
      // refused by the range check further down.
      const auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error != std::errc() || last != token.data() + token.size()) {
        throw fail(Quoted(token) + " is not a whole number");
      }
      numbers[count++] = value;
    }
    if (count == 0) continue;
    if (count < 3)
      throw fail("expected x y theta [quality], found " + std::to_string(count) +
                 (count == 1 ? " number" : " numbers"));
    // Both ends are allowed: theta may be 0 or 359, but not 360.
    const auto check = [&](const char* name, int value, int last) {
      if (value < 0 || value > last) {
        throw fail(std::string(name) + " " + std::to_string(value) + " is outside 0.." +
                   std::to_string(last));
      }
    };
    check("x", numbers[0], interchange::kLastX);
    check("y", numbers[1], interchange::kLastY);
    check("theta", numbers[2], 359);
    // After this check the quality lies in 0..100, so the narrowing to a byte below loses nothing.
    if (count == 4) check("quality", numbers[3], 100);
    // A single line with a quality is enough; the lines without one then count as not reported.
    any_quality = any_quality || count == 4;
    // A line names no kind: each minutia is read as a ridge ending, as records read "other".
    minutiae.push_back(
        {numbers[0], numbers[1], numbers[2], kRidgeEnding, static_cast<uint8_t>(numbers[3])});
  }
  const interchange::ImportedRecord read =
      interchange::FromUprightMinutiae(minutiae, EndingPlacement::kDetected);
  if (!read.ok()) throw std::runtime_error(path.string() + ": " + read.message);
  ReadTemplate result;
  result.feature = read.feature;
  // Taken from the import's result and not from the lines, because minutiae over the limit may
  // have been dropped. The quality of the finger as a whole stays 0, since a list has no place for
  // it.
  if (any_quality) result.quality.minutiae = read.minutia_quality;
  result.details = {{"format", "xyt"},
                    {"record_minutiae", read.record_minutiae},
                    {"dropped_over_limit", read.dropped_over_limit}};
  return result;
}

// The template's minutiae as .xyt lines (with a quality column when the qualities are known).
std::vector<uint8_t> XytBytes(const Template& feature, const RecordQuality& quality,
                              int scale_percent) {
  if (scale_percent != 100) {
    throw std::runtime_error("an .xyt list needs a template extracted at scale 100, not " +
                             std::to_string(scale_percent));
  }
  // Byte 0 is the count. It is checked before decoding, and because `quality` below holds only
  // kMaxMinutiae entries, indexed by minutia.
  if (feature[0] > kMaxMinutiae) {
    throw std::runtime_error("the template's count " + std::to_string(feature[0]) + " is above 42");
  }
  const match::MatchList decoded = match::DecodeTemplate(TemplateBytes(feature));
  // One quality other than zero puts the column on every line, with 0 where a minutia has none. If
  // all are zero the lines have three numbers.
  const bool with_quality =
      std::any_of(quality.minutiae.begin(), quality.minutiae.end(), [](uint8_t q) { return q; });
  std::string text;
  for (int i = 0; i < decoded.count; ++i) {
    const match::MatchMinutia& m = decoded.minutiae[i];
    // The template counts directions from 1 to 360, while .xyt angles run from 0 to 359. Testing
    // the ranges first means that the three conversions below only see values of the frame. One
    // bad minutia refuses the whole list.
    if (m.y < 0 || m.y > interchange::kLastY || m.x < 0 || m.x > interchange::kLastX ||
        m.direction < 1 || m.direction > 360) {
      throw std::runtime_error("minutia " + std::to_string(i + 1) +
                               " lies outside the 256 x 296 frame or has no direction");
    }
    text += std::to_string(interchange::UprightX(m.x)) + ' ' +
            std::to_string(interchange::UprightY(m.y)) + ' ' +
            std::to_string(interchange::StandardAngle(m.direction));
    // Entry i of the qualities belongs to minutia i, so the decoded order must be kept.
    if (with_quality) text += ' ' + std::to_string(quality.minutiae[i]);
    text += '\n';
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

ReadTemplate ReadAs(const fs::path& path, FileFormat format, const ConvertOptions& options) {
  switch (format) {
    case FileFormat::kTemplate:
      // A plain template brings neither details nor qualities; a packet, below, adds only the
      // number of the frame that was read.
      return {ReadTemplateFile(path), nlohmann::json::object(), {}};
    case FileFormat::kPacket:
      return {ReadPacketFrame(path, options.frame), {{"frame", options.frame}}, {}};
    case FileFormat::kIso:
    case FileFormat::kAnsi:
      return ReadRecord(path, format, options);
    case FileFormat::kXyt:
      return ReadXyt(path);
  }
  // Each enumerator returns above, so only a value outside the enum arrives here.
  throw std::logic_error("unhandled format");
}

std::vector<uint8_t> RecordBytes(const Template& feature, RecordFormat format,
                                 const interchange::ExportOptions& options) {
  const interchange::ExportedRecord record =
      interchange::ToFingerMinutiaeRecord(TemplateBytes(feature), format, options);
  // Turns the library's error result into the exception that the tool's commands report; WriteAs
  // and TemplateBytesInFormat both rely on it.
  if (!record.ok()) {
    throw std::runtime_error(std::string(ErrorName(record.error)) + ": " + record.message);
  }
  return record.bytes;
}

void WriteAs(const fs::path& path, FileFormat format, const Template& feature,
             const RecordQuality& quality, const ConvertOptions& options) {
  switch (format) {
    case FileFormat::kTemplate:
      WriteTemplateFile(path, feature, options.force);
      return;
    // The format of the second file comes from its name alone, as --from speaks only for the
    // input. --frame, --view and --detected-endings apply to both files: with --frame 2 and two
    // packets, the second template of each is taken.
    case FileFormat::kPacket: {
      // A packet holds two impressions: the template twice unless --second names the other.
      const Template second =
          options.second.empty()
              ? feature
              : ReadAs(options.second, FormatOf(options.second, ""), options).feature;
      // The buffer has the full packet size while OruPackFeature writes into it, and is then cut
      // to the length that call returns.
      std::vector<uint8_t> packet(kPacketBytes);
      packet.resize(OruPackFeature(feature.data(), second.data(), packet.data()));
      WriteBytes(path, packet, options.force);
      return;
    }
    case FileFormat::kIso:
    case FileFormat::kAnsi: {
      interchange::ExportOptions export_options;
      export_options.scale_percent = options.scale;
      export_options.ending_placement =
          options.detected_endings ? EndingPlacement::kDetected : EndingPlacement::kValleyFork;
      // The cast loses nothing, because the option admits only 0 to 10.
      export_options.finger_position = static_cast<uint8_t>(options.finger);
      export_options.product_owner = options.product_owner;
      export_options.product_type = options.product_type;
      // These come from the input: a record passes on both qualities, an .xyt list those of its
      // minutiae, and a template or packet only zeros.
      export_options.finger_quality = quality.finger;
      export_options.minutia_quality = quality.minutiae;
      WriteBytes(
          path,
          RecordBytes(feature,
                      format == FileFormat::kIso ? RecordFormat::kIso19794 : RecordFormat::kAnsi378,
                      export_options),
          options.force);
      return;
    }
    case FileFormat::kXyt:
      WriteBytes(path, XytBytes(feature, quality, options.scale), options.force);
      return;
  }
}

void RunConvert(const ConvertOptions& options) {
  // Comes first, so that an output that may not be replaced is reported before any input is read.
  RefuseToOverwrite(options.output, options.force);
  const FileFormat from = FormatOf(options.input, options.from);
  const FileFormat to = FormatOf(options.output, options.to);
  // The input is read completely before the output is written, so a failed read throws with
  // nothing written.
  const ReadTemplate read = ReadAs(options.input, from, options);
  WriteAs(options.output, to, read.feature, read.quality, options);
  if (options.json) {
    nlohmann::json summary = {{"input", options.input},
                              {"output", options.output},
                              {"count", read.feature[0]},
                              {"minutiae", MinutiaeJson(read.feature)}};
    // Left out for a plain template, for which there is nothing to tell beyond the count and the
    // minutiae.
    if (!read.details.empty()) summary["read"] = read.details;
    PrintJson(summary);
    return;
  }
  // Must come before the next branch: an .xyt list has "record_minutiae" too, but lacks the views,
  // "dropped_outside_frame" and "rescaled" that the next branch reads.
  if (read.details.contains("format") && read.details["format"] == "xyt") {
    std::cout << "read " << read.details["record_minutiae"].get<int>() << " minutiae from "
              << options.input;
    const int over = read.details["dropped_over_limit"].get<int>();
    if (over > 0) std::cout << ", " << over << " beyond 42 dropped";
    std::cout << '\n';
  } else if (read.details.contains("record_minutiae")) {
    std::cout << "read " << read.details["format"].get<std::string>()
              << " record: " << read.details["record_minutiae"].get<int>() << " minutiae in view "
              << options.view << " of " << read.details["views"].get<int>();
    const int outside = read.details["dropped_outside_frame"].get<int>();
    const int over = read.details["dropped_over_limit"].get<int>();
    if (read.details["rescaled"].get<bool>()) std::cout << ", rescaled and centred";
    if (outside > 0) std::cout << ", " << outside << " outside the frame dropped";
    if (over > 0) std::cout << ", " << over << " beyond 42 dropped";
    std::cout << '\n';
  }
  // The count is a byte and would print as a character without the conversion to int.
  std::cout << int{read.feature[0]} << " minutiae written to " << options.output << '\n';
}

}  // namespace

std::vector<uint8_t> TemplateBytesInFormat(const Template& feature, const std::string& format,
                                           int scale_percent, const RecordQuality& quality) {
  // The template's own bytes go out unchanged; scale and quality play no part in them.
  if (format == "oru") return std::vector<uint8_t>(feature.begin(), feature.end());
  const FileFormat parsed = ParseFormat(format);
  if (parsed == FileFormat::kXyt) return XytBytes(feature, quality, scale_percent);
  // Ending placement, finger position and the product numbers are not parameters here and stay at
  // the library's defaults.
  interchange::ExportOptions options;
  options.scale_percent = scale_percent;
  options.finger_quality = quality.finger;
  options.minutia_quality = quality.minutiae;
  const RecordFormat record_format =
      parsed == FileFormat::kIso ? RecordFormat::kIso19794 : RecordFormat::kAnsi378;
  return RecordBytes(feature, record_format, options);
}

void WriteTemplateInFormat(const fs::path& path, const Template& feature, const std::string& format,
                           int scale_percent, bool force, const RecordQuality& quality) {
  // The bytes are complete before WriteBytes is called, so a template that cannot be converted
  // throws without touching the file.
  WriteBytes(path, TemplateBytesInFormat(feature, format, scale_percent, quality), force);
}

void AddConvertCommand(CLI::App& app) {
  // The parser stores values here after this function has returned. The callback's copy of the
  // pointer keeps the options alive until then.
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* convert = app.add_subcommand(
      "convert",
      "convert a template between our template (.tpl), its packet (.pkt), the "
      "ISO (.iso) and ANSI (.ansi) finger minutiae records and .xyt text (x y theta [quality])");
  convert->add_option("input", options->input, "file to read")
      ->required()
      ->check(CLI::ExistingFile);
  convert->add_option("output", options->output, "file to write")->required();
  const auto formats = CLI::IsMember({"tpl", "pkt", "iso", "ansi", "xyt"});
  convert->add_option("--from", options->from, "input format (default: from the name)")
      ->check(formats);
  convert->add_option("--to", options->to, "output format (default: from the name)")
      ->check(formats);
  convert->add_option("--frame", options->frame, "template of a packet to read")
      ->check(WholeNumber(1, 2))
      ->capture_default_str();
  convert
      ->add_option("--second", options->second,
                   "second template of a packet to write (default: the input again)")
      ->check(CLI::ExistingFile);
  convert->add_option("--view", options->view, "finger view of a record to read")
      ->check(WholeNumber(1, 255))
      ->capture_default_str();
  convert->add_option("--finger", options->finger, "finger position to write (0 unknown, 1..10)")
      ->check(WholeNumber(0, 10))
      ->capture_default_str();
  // No range is enforced here. XytBytes refuses anything but 100 and the record export receives
  // the value, while template and packet output do not look at it.
  convert
      ->add_option("--scale", options->scale,
                   "scale the template was extracted at (records and .xyt need 100)")
      ->capture_default_str();
  convert->add_option("--product-owner", options->product_owner, "ANSI product identifier, owner");
  convert->add_option("--product-type", options->product_type, "ANSI product identifier, type");
  convert->add_flag("--detected-endings", options->detected_endings,
                    "keep ridge endings where our detector puts them (no 3-pixel move)");
  convert->add_flag("--force", options->force, "replace an existing file");
  convert->add_flag("--json", options->json, "machine-readable output");
  // Runs once the subcommand has been parsed, when the options hold their final values.
  convert->callback([options] { RunConvert(*options); });
}

}  // namespace oru::tool
