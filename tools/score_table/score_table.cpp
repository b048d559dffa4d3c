// Writes the matcher's scores, searches and packets for the conformance tables, so that they can
// be compared row by row:
//
//   score_table scores SCORES.tsv OUT.tsv        full and quick score of every pair
//   score_table galleries GALLERIES.tsv          one-to-many searches (gallery files beside it)
//   score_table packets PACKETS.tsv              packing
//   score_table unpack PACKETS_CORRUPT.tsv       unpacking of damaged packets
//
// The last three print every row that differs and a summary; the exit status is 0 only when
// every row agrees.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "match/matcher_context.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fill for output buffers before unpacking. It is not zero, so a buffer that was cleared can be
// told from one that was never written.
constexpr uint8_t kUntouched = 0xA5;

// Empty cells between tabs are kept, but one after a final tab is dropped: "a", tab, "b", tab
// gives two cells. Callers use at(), so a row that is too short throws instead of reading past its
// end.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line);
  std::string cell;
  while (std::getline(stream, cell, '\t')) cells.push_back(cell);
  return cells;
}

// Two digits make a byte, and an odd last digit is ignored: "0aff1" gives 10 and 255. Text such as
// "zz" makes std::stoul throw, which main reports with status 2.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes lower-case digits. The checks compare this text directly with table cells, so the tables
// must use lower case as well.
std::string ToHex(const uint8_t* bytes, std::size_t size) {
  std::string hex;
  char digits[3];
  for (std::size_t k = 0; k < size; ++k) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[k]);
    hex += digits;
  }
  return hex;
}

// A 256-byte template buffer from the hex of bytes 0..254 (or 0..255).
std::array<uint8_t, 256> TemplateBuffer(const std::string& hex) {
  // Starts as zeros, so 255 bytes of hex leave byte 255 at 0; bytes beyond 256 are dropped.
  std::array<uint8_t, 256> buffer{};
  const Bytes bytes = FromHex(hex);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), buffer.size()), buffer.begin());
  return buffer;
}

// Rows of a table without its header line.
std::vector<std::vector<std::string>> ReadRows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty()) rows.push_back(SplitTabs(line));
  }
  return rows;
}

int WriteScores(const std::string& input, const std::string& output) {
  auto context = std::make_unique<oru::match::MatcherContext>();
  // A context of its own for the one-to-one check, so that ScorePair cannot disturb the reference
  // prepared in `context`.
  auto pair_context = std::make_unique<oru::match::MatcherContext>();
  std::ofstream out(output);
  out << "reference_hex\tcandidate_hex\tmax_rotation\tfull\tquick\n";
  for (const auto& row : ReadRows(input)) {
    const auto reference = TemplateBuffer(row.at(0));
    const auto candidate = TemplateBuffer(row.at(1));
    const auto max_rotation = static_cast<uint16_t>(std::stoul(row.at(2)));
    // The matcher takes 255 bytes, so the last byte of the buffer has no part in the score.
    const std::span<const uint8_t, 255> reference_bytes(reference.data(), 255);
    const std::span<const uint8_t, 255> candidate_bytes(candidate.data(), 255);
    // Must come before both ScoreCandidate calls, which score against the reference held in
    // `context`.
    oru::match::PrepareReference(*context, reference_bytes);
    const int full = oru::match::ScoreCandidate(*context, candidate_bytes, max_rotation,
                                                oru::match::ScoreMode::kFull);
    const int quick = oru::match::ScoreCandidate(*context, candidate_bytes, max_rotation,
                                                 oru::match::ScoreMode::kQuick);
    // The one-to-one path must give the prepared reference's full score.
    if (oru::match::ScorePair(*pair_context, reference_bytes, candidate_bytes, max_rotation) !=
        full) {
      // Stops at the first disagreement; the output then holds just the rows before it.
      std::cerr << "one-to-one score differs: " << row[0] << ' ' << row[1] << '\n';
      return 1;
    }
    out << row[0] << '\t' << row[1] << '\t' << row[2] << '\t' << full << '\t' << quick << '\n';
  }
  return 0;
}

// The gallery's bytes: one 256-byte entry per line, "zero N" for N zero entries.
Bytes ReadGallery(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Bytes gallery;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("zero ", 0) == 0) {
      // Appends N blank entries of 256 bytes without spelling them out: "zero 3" adds 768 zero
      // bytes.
      gallery.resize(gallery.size() + 256 * std::stoul(line.substr(5)), 0);
    } else if (!line.empty()) {
      const auto entry = TemplateBuffer(line);
      gallery.insert(gallery.end(), entry.begin(), entry.end());
    }
  }
  return gallery;
}

// Turns the count of differences into the exit status: 2 differences in 50 rows print 48 of 50 and
// return 1.
int Report(int differ, std::size_t total) {
  std::cout << "summary: " << total - differ << " of " << total << " rows agree\n";
  return differ == 0 ? 0 : 1;
}

// Runs the searches through the public calls and compares the returned number with the expected
// one. Cells 0 to 7 are probe, gallery file, entry count, level, rotation, expected result, which
// calls to test, and a label for the output.
int CheckGalleries(const std::string& input) {
  // Gallery names are resolved against the table's own directory, so the tool can be started from
  // anywhere.
  const std::filesystem::path base = std::filesystem::path(input).parent_path();
  const auto rows = ReadRows(input);
  int differ = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const auto& row = rows[n];
    const auto probe = TemplateBuffer(row.at(0));
    const Bytes gallery = ReadGallery(base / row.at(1));
    const auto count = static_cast<uint32_t>(std::stoul(row.at(2)));
    const auto level = static_cast<int32_t>(std::stol(row.at(3)));
    const auto max_rotation = static_cast<int32_t>(std::stol(row.at(4)));
    const int expected = std::stoi(row.at(5));
    const std::string& exports = row.at(6);
    // An empty vector may give a null data pointer; the probe's address stands in so that the
    // calls receive a valid pointer even then.
    const uint8_t* entries = gallery.empty() ? probe.data() : gallery.data();
    // "N" limits the row to OruMatchN and "NEx" to OruMatchNEx; any other text tests both.
    if (exports != "N") {
      const int got = OruMatchNEx(probe.data(), entries, count, level, max_rotation);
      if (got != expected) {
        ++differ;
        // n + 2 turns the row index into a line number: one for the header, one for counting from
        // 1.
        std::cout << "line " << n + 2 << " " << row.at(7) << ": OruMatchNEx " << got
                  << ", expected " << expected << '\n';
      }
    }
    if (exports != "NEx") {
      const int got = OruMatchN(probe.data(), entries, count, level, max_rotation);
      if (got != expected) {
        ++differ;
        std::cout << "line " << n + 2 << " " << row.at(7) << ": OruMatchN " << got << ", expected "
                  << expected << '\n';
      }
    }
  }
  return Report(differ, rows.size());
}

int CheckPackets(const std::string& input) {
  const auto rows = ReadRows(input);
  int differ = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const auto first = TemplateBuffer(rows[n].at(0));
    const auto second = TemplateBuffer(rows[n].at(1));
    std::array<uint8_t, 702> packet{};
    const uint16_t length = OruPackFeature(first.data(), second.data(), packet.data());
    // Compares just the `length` bytes the call reports, so a wrong length shows up as a
    // difference too, as does any wrong byte.
    if (ToHex(packet.data(), length) != rows[n].at(2)) {
      ++differ;
      std::cout << "line " << n + 2 << " " << rows[n].at(3) << ": packet differs\n";
    }
  }
  return Report(differ, rows.size());
}

// Checks three things per row: the result code and what was left in each of the two output
// buffers. A failed call that still wrote to a buffer is therefore noticed.
int CheckUnpacking(const std::string& input) {
  const auto rows = ReadRows(input);
  int differ = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const auto& row = rows[n];
    // Zeroed, so a packet cut short in the table is followed by zeros up to 702 bytes.
    std::array<uint8_t, 702> packet{};
    const Bytes bytes = FromHex(row.at(0));
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    std::array<uint8_t, 256> first, second;
    // Both buffers are filled before the call; without this the comparison with `fill` below would
    // read indeterminate bytes.
    first.fill(kUntouched);
    second.fill(kUntouched);
    const int result = OruUnpackFeature(packet.data(), first.data(), second.data());
    // A buffer still holding the fill byte was left untouched, shown as "-" in the table.
    const std::array<uint8_t, 256> fill = [] {
      std::array<uint8_t, 256> bytes;
      bytes.fill(kUntouched);
      return bytes;
    }();
    // The whole buffer is compared, so a single changed byte makes all 256 appear as hex instead
    // of "-".
    const std::string first_hex = first == fill ? "-" : ToHex(first.data(), first.size());
    const std::string second_hex = second == fill ? "-" : ToHex(second.data(), second.size());
    if (result != std::stoi(row.at(1)) || first_hex != row.at(2) || second_hex != row.at(3)) {
      ++differ;
      std::cout << "line " << n + 2 << " " << row.at(4) << ": result " << result << '\n';
    }
  }
  return Report(differ, rows.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name, so args[0] is the command. The size tests below come first in
  // each condition, which keeps args[0] from being read when there are no arguments.
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "scores") return WriteScores(args[1], args[2]);
    if (args.size() == 2 && args[0] == "galleries") return CheckGalleries(args[1]);
    if (args.size() == 2 && args[0] == "packets") return CheckPackets(args[1]);
    if (args.size() == 2 && args[0] == "unpack") return CheckUnpacking(args[1]);
  } catch (const std::exception& error) {
    std::cerr << "score_table: " << error.what() << '\n';
    // Kept apart from status 1, which means that results disagreed: 2 means the run could not be
    // completed, for example because of an unreadable table or a missing cell. Wrong usage returns
    // 2 as well.
    return 2;
  }
  std::cerr << "usage: score_table scores SCORES.tsv OUT.tsv | galleries GALLERIES.tsv |"
               " packets PACKETS.tsv | unpack PACKETS_CORRUPT.tsv\n";
  return 2;
}
