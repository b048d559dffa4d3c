// The tool's image readers over arbitrary files. Each input is written to an in-memory file and
// read back through its path, so the checks on the file (regular, sizes from stat, bounded reads)
// run as they do for the tool. A read either gives an image within the readers' limits or fails
// with one line that names the file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/oru/image_io.h"

namespace oru::fuzzing {

inline void Fail(const char* what) {
  std::fprintf(stderr, "image reader: %s\n", what);
  std::abort();
}

template <typename Reader>
void ReadImageFile(const uint8_t* data, std::size_t size, Reader read) {
  static const int descriptor = memfd_create("image", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  if (descriptor < 0 || ftruncate(descriptor, 0) != 0) Fail("no in-memory file");
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
    if (written <= 0) Fail("in-memory file not written");
    done += static_cast<std::size_t>(written);
  }
  tool::GrayImage image;
  try {
    image = read(tool::InputFile(path));
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    if (message.rfind(path + ": ", 0) != 0 || message.size() == path.size() + 2) {
      Fail("an error that does not name the file and a reason");
    }
    if (message.find('\n') != std::string::npos) Fail("an error of more than one line");
    return;
  }
  if (image.width < 1 || image.height < 1 || image.width > 16384 || image.height > 16384 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    Fail("an image outside the readers' limits");
  }
  const tool::Frame frame = tool::CentreOnCanvas(image);
  if (frame.size() != kImageBytes) Fail("a frame of the wrong size");
}

}  // namespace oru::fuzzing
