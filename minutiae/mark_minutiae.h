// Draws minutiae into an output image: a small ring around each and a short tail along its
// direction, value 2 for ridge endings and 3 for bifurcations.
#pragma once

#include <cstdint>
#include <span>

#include "base/image_geometry.h"
#include "base/minutia_list.h"

namespace oru::minutiae {

inline constexpr uint8_t kEndingMark = 2;
inline constexpr uint8_t kBifurcationMark = 3;

// Draws the entries of `list`, as turned for the template, in the image's own frame. Later entries
// overwrite earlier ones; pixels beyond the image are dropped.
void MarkMinutiae(std::span<uint8_t, kImageBytes> image, const MinutiaList& list);

}  // namespace oru::minutiae
