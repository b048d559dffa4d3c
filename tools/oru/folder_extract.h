// extract DIR -o OUTDIR: every image of a folder extracted on all allowed CPUs.
#pragma once

#include <string>

#include "tools/oru/resample.h"

namespace oru::tool {

struct FolderExtractOptions {
  std::string folder;
  std::string output;
  int scale = 100;
  int threads = 0;
  int resolution = kFrameResolution;
  bool force = false;
  bool json = false;
  bool quiet = false;
};

// Writes OUTDIR/NAME.tpl for every image NAME.ext of the folder (not its subfolders). Every
// output name is checked and every image extracted before the first file is written, so a bad
// image or an existing file leaves the output folder as it was.
void RunFolderExtract(const FolderExtractOptions& options);

}  // namespace oru::tool
