// demo: the whole job on simulated scanners. Finds and opens a scanner, reads and writes its
// identity block, switches the LED, enrols synthetic fingers with two impressions each, packs and
// unpacks the enrolment, verifies genuine and impostor attempts and identifies every attempt in
// the enrolled gallery, all through the library's exports.
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "match/matcher_context.h"
#include "quality/image_quality.h"
#include "quality/quality_rule.h"
#include "sim/scanner_simulator.h"
#include "sim/synthetic_finger.h"
#include "sim/synthetic_frames.h"
#include "tools/oru/commands.h"
#include "tools/oru/quality_command.h"
#include "tools/oru/tool_support.h"

namespace oru::tool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct DemoOptions {
  // At least two are needed, because Verify takes each finger's impostor from the next finger; the
  // option's range sees to that.
  int fingers = 6;
  std::string output;
  bool force = false;
};

// The result of one touch: the image and quality are those of the last frame polled, the one in
// which the finger was found present.
struct Capture {
  Frame image{};
  int polls = 0;
  int quality = 0;
  // The hint of each frame the presence test rejected, in order.
  std::vector<std::string> hints;
};

// Holds the state that the steps pass on. Enrol fills fingers_, enrolment_ and gallery_; Verify
// uses them and adds attempts_; Identify searches the gallery with those attempts. Index f means
// the same finger in all of these, and the counters and times collected on the way are printed by
// Report.
class Demo {
 public:
  explicit Demo(const DemoOptions& options) : options_(options) {}

  // The order is fixed: each step needs what an earlier one left behind, and a step that fails
  // throws and ends the demo.
  void Run() {
    PrepareOutput();
    AttachScanners();
    OpenScanner();
    Enrol();
    Verify();
    Identify();
    OruCloseLED(0);
    OruCloseDevice(0);
    Report();
  }

 private:
  void PrepareOutput() {
    if (options_.output.empty()) {
      // The name uses local time to the second, such as oru-demo-20300102-030405.
      const std::time_t now = std::time(nullptr);
      std::ostringstream name;
      name << "oru-demo-" << std::put_time(std::localtime(&now), "%Y%m%d-%H%M%S");
      output_ = name.str();
    } else {
      output_ = options_.output;
    }
    // An existing folder is accepted if it is empty. is_empty is asked only after exists, as it
    // fails on a missing path.
    if (fs::exists(output_) && !fs::is_empty(output_) && !options_.force) {
      throw std::runtime_error(output_.string() + ": exists and is not empty (use --force)");
    }
    fs::create_directories(output_);
  }

  void AttachScanners() {
    simulator_ = std::make_unique<sim::ScannerSimulator>();
    // C and D are there as drives that are not scanners, so that the device search has something
    // to pass over.
    simulator_->AttachFixedDisk('C');
    simulator_->AttachDisc('D');
    // Points into the simulator, which therefore has to live as long as it is used. Frames are
    // loaded into E through this pointer but fetched through device 0, so the two must be the same
    // scanner.
    scanner_ = &simulator_->AttachScanner('E');
    simulator_->AttachScanner('G', platform::kDriveCdrom);
    std::cout << "Simulated drives: C: fixed disk, D: CD-ROM with a disc, E: and G: scanners\n";
  }

  void OpenScanner() {
    // Room for five names of 128 bytes each; name i starts at byte 128 * i, so the second
    // scanner's is at 128.
    std::array<char, 640> names{};
    const uint16_t found = OruFindDevice(names.data());
    std::cout << "OruFindDevice: " << found << " scanners:";
    for (int i = 0; i < found; ++i) std::cout << " \"" << (names.data() + 128 * i) << '"';
    std::cout << '\n';
    // The exports used here return 0 for success. Nothing is opened when the search found no
    // scanner.
    if (found == 0 || OruOpenDevice(0, 0) != 0) throw std::runtime_error("no scanner to open");

    // The label fills only the start and the rest stays zero; the comparison below covers all 256
    // bytes.
    std::array<uint8_t, 256> identity{};
    const std::string label = "oru demo identity block";
    std::copy(label.begin(), label.end(), identity.begin());
    std::array<uint8_t, 256> read_back{};
    if (OruSetID(0, identity.data()) != 0 || OruGetID(0, read_back.data()) != 0 ||
        read_back != identity) {
      throw std::runtime_error("the identity block did not read back");
    }
    std::cout << "Identity block written and read back: \"" << label << "\"\n";
    if (OruOpenLED(0) != 0) throw std::runtime_error("the LED does not answer");
    // Read from the simulated scanner itself, not from the library, so it shows that the command
    // arrived.
    std::cout << "LED on: " << (scanner_->led_on ? "yes" : "no") << "\n\n";
  }

  // Loads the frames of one touch into the scanner and polls until the library reports a finger.
  // Every frame is also measured, so that a rejected one yields a hint and the accepted one its
  // quality.
  Capture CaptureTouch(const sim::MasterFinger& finger, uint32_t impression) {
    scanner_->SetFrames(sim::TouchFrames(finger, impression));
    Capture capture;
    uint16_t present = 0;
    while (present == 0) {
      // The count rises before the test, so 50 frames are fetched at most and the next attempt
      // throws.
      if (++capture.polls > 50) throw std::runtime_error("the finger was never detected");
      OruGetImage(0, capture.image.data(), &present);
      // Extraction is run here only for its quality measurement; this template is thrown away, and
      // Extract makes the one that is kept.
      Template feature{};
      quality::ImageQuality measured;
      quality::ExtractWithQuality(
          *quality_extraction_, capture.image,
          std::span<uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes), {}, measured);
      capture.quality = measured.score;
      // A score of 0 gets the request to place the finger; any other rejected frame is explained
      // by its measured reasons.
      if (present == 0) {
        capture.hints.push_back(measured.score == 0 ? "place the finger on the sensor"
                                                    : ReasonHints(measured.reasons));
      }
    }
    capture_polls_ += capture.polls;
    return capture;
  }

  Template Extract(const Capture& capture, const std::string& marked_name) {
    Template feature{};
    Frame marked{};
    // Only OruProcess is timed; writing the marked image lies outside the measurement.
    const Clock::time_point start = Clock::now();
    OruProcess(capture.image.data(), feature.data(), marked.data(), 1, 1, 100);
    extraction_ms_ += MillisecondsSince(start);
    ++extractions_;
    const fs::path path = output_ / marked_name;
    if (OruSaveClrBMPFile(path.string().c_str(), marked.data()) != 0) {
      throw std::runtime_error(path.string() + ": cannot be written");
    }
    return feature;
  }

  void Enrol() {
    std::cout << "Enrolment: " << options_.fingers << " fingers, two impressions each\n";
    for (int f = 0; f < options_.fingers; ++f) {
      // Finger f is made from the number 7000 + f, so no two fingers share one. The fingers are
      // kept because Verify needs them for another touch.
      fingers_.push_back(std::make_shared<sim::MasterFinger>(sim::MakeMasterFinger(7000 + f)));
      const sim::MasterFinger& finger = *fingers_.back();
      std::array<Template, 2> enrolled{};
      std::array<int, 2> qualities{};
      // An impression below the enrolment quality is refused and the finger placed again.
      uint32_t impression = 0;
      // Impression 2 is kept for the verification attempt.
      for (int kept = 0; kept < 2; impression = impression == 1 ? 3 : impression + 1) {
        // The impressions run 0, 1, 3, 4 and so on. The impression moves on after each pass, but
        // `kept` only after an accepted one: if 0 is refused, 1 and 3 are enrolled when both are
        // good enough.
        const Capture capture = CaptureTouch(finger, impression);
        // Shown for the very first touch only, as an example of what a user would see.
        if (f == 0 && impression == 0) ShowHints(capture);
        if (capture.quality < quality::kEnrolmentMinQuality) {
          std::cout << "  finger " << f + 1 << ": impression refused, quality " << capture.quality
                    << " below " << quality::kEnrolmentMinQuality << '\n';
          continue;
        }
        qualities[kept] = capture.quality;
        enrolled[kept] = Extract(capture, "finger" + std::to_string(f + 1) + "-enrol" +
                                              std::to_string(kept + 1) + ".bmp");
        ++kept;
      }
      std::array<uint8_t, 702> packet{};
      const uint16_t length = OruPackFeature(enrolled[0].data(), enrolled[1].data(), packet.data());
      // Whole templates: an unpacked template is the extracted one byte for byte.
      const auto [first, second] =
          UnpackTemplates(std::vector<uint8_t>(packet.begin(), packet.end()), "enrolment packet");
      // Guards what follows: the gallery is filled from the unpacked template, so it must equal
      // the extracted one.
      if (first != enrolled[0] || second != enrolled[1]) {
        throw std::runtime_error("the enrolment packet did not unpack to its templates");
      }
      std::cout << "  finger " << f + 1 << " (" << sim::FingerClassName(finger.finger_class)
                << "): quality " << qualities[0] << " and " << qualities[1] << ", "
                << int{enrolled[0][0]} << " and " << int{enrolled[1][0]} << " minutiae, packet of "
                << length << " bytes unpacked intact\n";
      // Templates lie end to end without separators, so the position OruMatchN returns is the
      // finger's index. Only the first impression of each finger goes in.
      gallery_.insert(gallery_.end(), first.begin(), first.end());
      enrolment_.push_back(first);
    }
  }

  // What the user is told while the first finger arrives on the sensor.
  static void ShowHints(const Capture& capture) {
    for (std::size_t i = 0; i < capture.hints.size(); ++i) {
      std::cout << "  capture " << i + 1 << " rejected: " << capture.hints[i] << '\n';
    }
    std::cout << "  capture " << capture.polls << ": finger present, quality " << capture.quality
              << '\n';
  }

  uint16_t Score(const Template& reference, const Template& candidate) {
    // The reference is prepared in the shared matcher_ and the candidate is then scored against
    // it, so the two calls belong together in this order.
    match::PrepareReference(
        *matcher_, std::span<const uint8_t, kTemplateBytes>(reference.data(), kTemplateBytes));
    return match::ScoreCandidate(
        *matcher_, std::span<const uint8_t, kTemplateBytes>(candidate.data(), kTemplateBytes), 180,
        match::ScoreMode::kFull);
  }

  void Verify() {
    std::cout << "\nVerification at level 5 (threshold " << match::LevelThreshold(5)
              << "), OruMatch with unlimited rotation\n";
    for (int f = 0; f < options_.fingers; ++f) {
      // Impression 2 was skipped during enrolment, so the attempt is never compared with itself.
      const Capture capture = CaptureTouch(*fingers_[f], 2);
      attempts_.push_back(Extract(capture, "finger" + std::to_string(f + 1) + "-attempt.bmp"));
      const Template& attempt = attempts_.back();
      const Template& own = enrolment_[f];
      // The next finger serves as impostor and the last wraps round: of six, finger 6 is tried
      // against (5 + 1) % 6 = 0, which is finger 1.
      const Template& other = enrolment_[(f + 1) % options_.fingers];
      const Clock::time_point start = Clock::now();
      // OruMatch returns 0 for a match, so the comparison turns its result into a yes or no.
      const bool genuine_match = OruMatch(own.data(), attempt.data(), 5, 180) == 0;
      const bool impostor_match = OruMatch(other.data(), attempt.data(), 5, 180) == 0;
      // The span covers both calls, hence the 2 added to matches_. The scores printed below are
      // computed after the clock has been read.
      match_ms_ += MillisecondsSince(start);
      matches_ += 2;
      genuine_accepted_ += genuine_match ? 1 : 0;
      impostor_accepted_ += impostor_match ? 1 : 0;
      std::cout << "  finger " << f + 1 << ": genuine score " << std::setw(3) << Score(own, attempt)
                << " -> " << (genuine_match ? "match   " : "no match") << "   impostor (finger "
                << (f + 1) % options_.fingers + 1 << ") score " << std::setw(3)
                << Score(other, attempt) << " -> " << (impostor_match ? "match" : "no match")
                << '\n';
    }
  }

  void Identify() {
    std::cout << "\nIdentification with OruMatchN over the " << options_.fingers
              << " enrolled templates\n";
    const Clock::time_point start = Clock::now();
    for (int f = 0; f < options_.fingers; ++f) {
      // Searches with the attempts Verify stored. The result is an index into the gallery, and a
      // negative one means that nothing matched.
      const int32_t found = OruMatchN(attempts_[f].data(), gallery_.data(),
                                      static_cast<uint32_t>(options_.fingers), 5, 180);
      identified_ += found == f ? 1 : 0;
      std::cout << "  attempt of finger " << f + 1 << ": "
                << (found >= 0 ? "finger " + std::to_string(found + 1) : std::string("none"))
                << (found == f ? " (right)" : " (wrong)") << '\n';
    }
    // Time for all the searches together; Report divides it by the number of fingers.
    identify_ms_ = MillisecondsSince(start);
  }

  // The divisions cannot meet a zero: with at least two fingers, each adds three extractions and
  // two matches. Six fingers make 18 and 12.
  void Report() {
    const int n = options_.fingers;
    std::cout << std::fixed << std::setprecision(1) << "\nSummary\n"
              << "  genuine attempts accepted  " << genuine_accepted_ << " of " << n << '\n'
              << "  impostor attempts accepted " << impostor_accepted_ << " of " << n << '\n'
              << "  identified correctly       " << identified_ << " of " << n << '\n'
              << "  captures polled            " << capture_polls_ << " frames for " << extractions_
              << " touches\n"
              << "  extraction                 " << extraction_ms_ / extractions_
              << " ms per image\n"
              << "  verification               " << match_ms_ / matches_ << " ms per OruMatch\n"
              << "  identification             " << identify_ms_ / n << " ms per OruMatchN over "
              << n << " templates\n"
              << "  marked images              " << fs::absolute(output_).string() << '\n';
  }

  DemoOptions options_;
  fs::path output_;
  std::unique_ptr<sim::ScannerSimulator> simulator_;
  sim::SimulatedScanner* scanner_ = nullptr;
  // Used by Score alone, for the figures that are printed; the decisions come from OruMatch.
  std::unique_ptr<match::MatcherContext> matcher_ = std::make_unique<match::MatcherContext>();
  // Kept for the whole demo and used by CaptureTouch for each frame it measures.
  std::unique_ptr<extract::ExtractionContext> quality_extraction_ =
      std::make_unique<extract::ExtractionContext>();
  std::vector<std::shared_ptr<sim::MasterFinger>> fingers_;
  std::vector<Template> enrolment_;
  std::vector<Template> attempts_;
  std::vector<uint8_t> gallery_;
  int capture_polls_ = 0;
  int extractions_ = 0;
  int matches_ = 0;
  double extraction_ms_ = 0;
  double match_ms_ = 0;
  double identify_ms_ = 0;
  int genuine_accepted_ = 0;
  int impostor_accepted_ = 0;
  int identified_ = 0;
};

}  // namespace

void AddDemoCommand(CLI::App& app) {
  // Shared with the callback, because parsing fills the options after this function has returned.
  auto options = std::make_shared<DemoOptions>();
  CLI::App* demo = app.add_subcommand("demo", "enrol, verify and identify on simulated scanners");
  demo->add_option("--fingers", options->fingers, "synthetic fingers to enrol")
      ->check(WholeNumber(2, 50))
      ->capture_default_str();
  demo->add_option("--out", options->output,
                   "folder for the marked images (default: a new oru-demo-DATE-TIME)");
  demo->add_flag("--force", options->force, "write into an existing, non-empty folder");
  // The Demo object lives for this one run and works on its own copy of the options.
  demo->callback([options] { Demo(*options).Run(); });
}

}  // namespace oru::tool
