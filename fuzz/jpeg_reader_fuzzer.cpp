// Arbitrary files through the tool's JPEG reader, resampled as a 250 ppi image would be.
#include "fuzz/image_reader_fuzzing.h"
#include "tools/oru/resample.h"
#include "tools/oru/tiff_jpeg_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  oru::fuzzing::ReadImageFile(data, size, [](const oru::tool::InputFile& file) {
    return oru::tool::ResampleToFrameResolution(oru::tool::ReadJpeg(file), 250, file.path());
  });
  return 0;
}
