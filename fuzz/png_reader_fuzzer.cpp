// Arbitrary files through the tool's PNG reader. Every complete chunk gets its CRC recomputed
// before the read, so mutations reach the decoder instead of failing the checksum.
#include <zlib.h>

#include <vector>

#include "base/byte_order.h"
#include "fuzz/image_reader_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> file(data, data + size);
  constexpr std::size_t kSignatureBytes = 8;
  for (std::size_t chunk = kSignatureBytes; chunk + 12 <= file.size();) {
    const uint32_t length = oru::LoadBe32(&file[chunk]);
    if (length > file.size() - chunk - 12) break;
    // The CRC covers the chunk's type and data.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, &file[chunk + 4], static_cast<uInt>(length + 4)));
    oru::StoreBe32(&file[chunk + 8 + length], crc);
    chunk += 12 + length;
  }
  oru::fuzzing::ReadImageFile(file.data(), file.size(), [](const oru::tool::InputFile& input) {
    return oru::tool::ReadPng(input);
  });
  return 0;
}
