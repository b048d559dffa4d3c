// Two arbitrary templates packed and unpacked again must come back unchanged in bytes 0..168.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "api/OruScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 256> first{}, second{};
  std::copy_n(data, std::min<size_t>(size, 169), first.begin());
  if (size > 169) std::copy_n(data + 169, std::min<size_t>(size - 169, 169), second.begin());
  std::array<uint8_t, 702> packet{};
  const uint16_t length = OruPackFeature(first.data(), second.data(), packet.data());
  std::array<uint8_t, 256> first_out, second_out;
  if (length < 360 || length > 702 ||
      OruUnpackFeature(packet.data(), first_out.data(), second_out.data()) != 0 ||
      !std::equal(first.begin(), first.begin() + 169, first_out.begin()) ||
      !std::equal(second.begin(), second.begin() + 169, second_out.begin())) {
    std::abort();
  }
  return 0;
}
