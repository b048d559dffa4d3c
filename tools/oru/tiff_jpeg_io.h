// TIFF (libtiff) and JPEG (libjpeg-turbo) images read as 8-bit gray, for the tool only.
#pragma once

#include "tools/oru/file_io.h"
#include "tools/oru/image_io.h"

namespace oru::tool {

// True for .tif, .tiff, .jpg and .jpeg (`extension` in lower case, with its dot).
bool IsTiffOrJpegExtension(const std::string& extension);
// ReadTiff or ReadJpeg, as `extension` names the file's type, in buffer order (row 0 at the
// bottom; both formats store the top row first, and so do the two readers return it).
GrayImage ReadTiffOrJpeg(const InputFile& file, const std::string& extension);

// The first image of a TIFF file: 8-bit gray (black or white as zero) or 8-bit RGB, in strips,
// any compression libtiff decodes. RGB becomes gray with the Rec. 709 weights libpng uses
// (0.2126, 0.7152, 0.0722) on the stored values. Anything else (16-bit or 1-bit samples,
// palette, CMYK, YCbCr, separate colour planes, tiles) is refused; throws std::runtime_error
// with a one-line reason.
GrayImage ReadTiff(const InputFile& file);

// A baseline or progressive JPEG, gray or colour (its own luma is the gray), 8-bit. CMYK and
// YCCK are refused, and so is a file the decoder finds damaged, even where it would go on.
GrayImage ReadJpeg(const InputFile& file);

}  // namespace oru::tool
