// Arbitrary bytes as a packet, at the start of a 702-byte allocation whose other bytes are 0: a
// read past 702 bytes is caught. A valid packet must unpack again after repacking.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/OruScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(702, 0);
  std::copy_n(data, std::min<size_t>(size, packet.size()), packet.begin());
  std::array<uint8_t, 256> first, second;
  first.fill(0xA5);
  second.fill(0xA5);
  // An empty input still needs a readable byte: the first test reads the start byte.
  const uint8_t empty = 0;
  const int result =
      OruUnpackFeature(packet.empty() ? &empty : packet.data(), first.data(), second.data());
  if (result == 0) {
    std::array<uint8_t, 702> repacked{};
    const uint16_t length = OruPackFeature(first.data(), second.data(), repacked.data());
    // A valid packet may carry an unescaped 0xC0 in its payload or header bytes 2..5 that are not
    // zero; repacking normalises both, so only the templates (bytes 0..168) must survive.
    std::array<uint8_t, 256> first_again, second_again;
    if (OruUnpackFeature(repacked.data(), first_again.data(), second_again.data()) != 0 ||
        length < 360 || !std::equal(first.begin(), first.begin() + 169, first_again.begin()) ||
        !std::equal(second.begin(), second.begin() + 169, second_again.begin())) {
      std::abort();
    }
  } else if (result != -1) {
    std::abort();
  }
  return 0;
}
