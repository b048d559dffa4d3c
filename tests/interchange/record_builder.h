// Writing finger minutiae records field by field for tests, independent of the export, and
// random templates built through template assembly.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "base/minutia_list.h"
#include "base/template_sizes.h"
#include "interchange/record_format.h"
#include "template/feature_template.h"

namespace oru::interchange::testing {

// Both record formats, for tests that run over each.
inline constexpr RecordFormat kFormats[] = {RecordFormat::kIso19794, RecordFormat::kAnsi378};

struct RecordMinutia {
  unsigned type;  // 0 other, 1 ending, 2 bifurcation, 3 reserved
  unsigned x;
  unsigned y;
  uint8_t angle;
  uint8_t quality = 0;
};

struct RecordView {
  uint8_t finger_position = 0;
  uint8_t view_and_impression = 0;
  uint8_t finger_quality = 0;
  std::vector<RecordMinutia> minutiae;
  std::vector<uint8_t> extended;  // the extended data block, without its length
};

inline RecordView MakeView(std::vector<RecordMinutia> minutiae, std::vector<uint8_t> extended = {},
                           uint8_t finger_position = 0) {
  RecordView view;
  view.finger_position = finger_position;
  view.minutiae = std::move(minutiae);
  view.extended = std::move(extended);
  return view;
}

struct RecordLayout {
  RecordFormat format = RecordFormat::kIso19794;
  bool four_byte_ansi_length = false;
  uint16_t product_owner = 0;
  uint16_t product_type = 0;
  uint16_t capture_equipment = 0;
  uint16_t width = 256;
  uint16_t height = 296;
  uint16_t x_resolution = 197;
  uint16_t y_resolution = 197;
  std::vector<RecordView> views;
};

inline void Put16(std::vector<uint8_t>& bytes, unsigned value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

inline void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  Put16(bytes, value >> 16);
  Put16(bytes, value & 0xFFFF);
}

// Offset of the record-length field and of the field after it.
inline constexpr std::size_t kLengthOffset = 8;

inline std::size_t HeaderBytes(const RecordLayout& layout) {
  if (layout.format == RecordFormat::kIso19794) return 24;
  return layout.four_byte_ansi_length ? 30 : 26;
}

inline std::vector<uint8_t> BuildRecord(const RecordLayout& layout) {
  std::vector<uint8_t> body;
  Put16(body, layout.capture_equipment);
  Put16(body, layout.width);
  Put16(body, layout.height);
  Put16(body, layout.x_resolution);
  Put16(body, layout.y_resolution);
  body.push_back(static_cast<uint8_t>(layout.views.size()));
  body.push_back(0);
  for (const RecordView& view : layout.views) {
    body.push_back(view.finger_position);
    body.push_back(view.view_and_impression);
    body.push_back(view.finger_quality);
    body.push_back(static_cast<uint8_t>(view.minutiae.size()));
    for (const RecordMinutia& m : view.minutiae) {
      Put16(body, (m.type << 14) | m.x);
      Put16(body, m.y);
      body.push_back(m.angle);
      body.push_back(m.quality);
    }
    Put16(body, static_cast<unsigned>(view.extended.size()));
    body.insert(body.end(), view.extended.begin(), view.extended.end());
  }
  std::vector<uint8_t> record{'F', 'M', 'R', 0, ' ', '2', '0', 0};
  const auto length = static_cast<uint32_t>(HeaderBytes(layout) - 12 + body.size());
  if (layout.format == RecordFormat::kIso19794) {
    Put32(record, length);
  } else {
    if (layout.four_byte_ansi_length) {
      Put16(record, 0);
      Put32(record, length);
    } else {
      Put16(record, length);
    }
    Put16(record, layout.product_owner);
    Put16(record, layout.product_type);
  }
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

using Template = std::array<uint8_t, kTemplateBufferBytes>;

inline std::span<const uint8_t, kTemplateBytes> Bytes(const Template& feature) {
  return std::span<const uint8_t, kTemplateBytes>(feature.data(), kTemplateBytes);
}

inline Template AssembleMinutiae(const std::vector<Minutia>& minutiae) {
  MinutiaList list{};
  list.count = static_cast<uint16_t>(minutiae.size());
  std::copy(minutiae.begin(), minutiae.end(), list.entries.begin());
  Template feature{};
  templates::AssembleTemplate(list, std::span<uint8_t, kTemplateBytes>(feature.data(), 255));
  return feature;
}

// `count` minutiae at least 10 pixels apart inside the matcher's region (rows 0..279), any
// direction 1..360 and kind.
inline std::vector<Minutia> RandomMinutiae(std::mt19937& random, int count) {
  std::vector<Minutia> minutiae;
  while (static_cast<int>(minutiae.size()) < count) {
    const Minutia candidate{
        static_cast<int16_t>(20 + random() % 250), static_cast<int16_t>(20 + random() % 216),
        static_cast<int16_t>(1 + random() % 2), static_cast<int16_t>(1 + random() % 360)};
    const bool crowded = std::any_of(minutiae.begin(), minutiae.end(), [&](const Minutia& m) {
      return std::abs(m.row - candidate.row) < 10 && std::abs(m.column - candidate.column) < 10;
    });
    if (!crowded) minutiae.push_back(candidate);
  }
  return minutiae;
}

}  // namespace oru::interchange::testing
