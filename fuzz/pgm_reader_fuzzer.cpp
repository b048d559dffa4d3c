// Arbitrary files through the tool's PGM reader.
#include "fuzz/image_reader_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  oru::fuzzing::ReadImageFile(
      data, size, [](const oru::tool::InputFile& file) { return oru::tool::ReadPgm(file); });
  return 0;
}
