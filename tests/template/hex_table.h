// Reading the tab-separated golden tables (one header line, hex byte strings) for tests.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace oru::testing {

using Row = std::vector<std::string>;

inline std::vector<Row> ReadTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Row cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

// A 256-byte template buffer holding the given bytes, the rest 0.
inline std::array<uint8_t, 256> TemplateFromHex(const std::string& hex) {
  std::array<uint8_t, 256> buffer{};
  const std::vector<uint8_t> bytes = FromHex(hex);
  for (std::size_t k = 0; k < bytes.size() && k < buffer.size(); ++k) buffer[k] = bytes[k];
  return buffer;
}

}  // namespace oru::testing
