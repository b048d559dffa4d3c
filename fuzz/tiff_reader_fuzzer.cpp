// Arbitrary files through the tool's TIFF reader, resampled as a 1000 ppi image would be.
#include "fuzz/image_reader_fuzzing.h"
#include "tools/oru/resample.h"
#include "tools/oru/tiff_jpeg_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  oru::fuzzing::ReadImageFile(data, size, [](const oru::tool::InputFile& file) {
    return oru::tool::ResampleToFrameResolution(oru::tool::ReadTiff(file), 1000, file.path());
  });
  return 0;
}
